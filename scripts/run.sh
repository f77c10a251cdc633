#!/usr/bin/env bash
# Builds Cadmere if needed and converts FILE (the bundled sample by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" cmake g++ make
if [ ! -x "$root/build/cadmere" ] || [ -n "$(find "$root/src" -newer "$root/build/cadmere" -print -quit)" ]; then
  cmake -S "$root" -B "$root/build" -DCADMERE_TESTS=OFF >/dev/null
  cmake --build "$root/build" -j "$(nproc)" --target cadmere >/dev/null
fi
if [ $# -eq 0 ]; then
  sample="$root/samples/sample.264"
  out="${TMPDIR:-/tmp}/cadmere-sample"
  mkdir -p "$out"
  cp "$sample" "$out/sample.264"
  # The sample's own copy: its earlier output is replaced.
  set -- -y "$out/sample.264"
  echo "Converting the bundled sample into $out/sample.pulldown.264" >&2
fi
exec "$root/build/cadmere" "$@"
