#!/usr/bin/env bash
# Installs the engine's library and development files (the components
# "library": the shared library; "development": public headers, the static
# library, the shared library's link, the CMake package, cadmere.pc) from a built Cadmere build
# folder into PREFIX, then configures and builds the consumer project
# (project/) against that prefix alone in CONSUMER_BUILD. Arguments after the
# third go to the consumer's configure step.
# Usage: build_consumer.sh BUILD PREFIX CONSUMER_BUILD [cmake arguments...]
# Environment: CMAKE, the cmake program (default: cmake on the PATH).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: build_consumer.sh BUILD PREFIX CONSUMER_BUILD [cmake arguments...]}
prefix=${2:?}
out=${3:?}
shift 3
cmake=${CMAKE:-cmake}
for component in library development; do
  "$cmake" --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done
"$cmake" -S "$here/project" -B "$out" -DCMAKE_PREFIX_PATH="$prefix" "$@" >/dev/null
"$cmake" --build "$out" >/dev/null
