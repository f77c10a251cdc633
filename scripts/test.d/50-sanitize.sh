#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (any finding fails the test it happens in), then valgrind's memcheck over
# real conversions by the native build: no invalid access, no leak.
set -euo pipefail
root=${CADMERE_ROOT:?}
"$root/scripts/deps.sh" cmake g++ make googletest libgtest-dev python3 util-linux valgrind \
  pkg-config libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
build="$root/build-asan"
# -O1 and line tables: what the sanitizers want to report a fault at its
# line, built in half the time of -O2 with full debug information.
cmake -S "$root" -B "$build" -DCADMERE_SANITIZE=ON -DCADMERE_TESTS=ON -DCADMERE_GSTREAMER=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" >/dev/null
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The end-to-end tests take what the peers found of files byte for byte the
# same as the native build's tests read (tests/e2e/peer_cache.py): the
# sanitizers watch this build's programs, FFmpeg's verdict on the same bytes
# is known.
export CADMERE_E2E_CACHE=${CADMERE_E2E_CACHE-$root/build/e2e-cache}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

native="$root/build/cadmere"
if [ ! -x "$native" ]; then
  echo "50-sanitize.sh: $native is missing (10-native.sh builds it)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A stream that gets synthesized picture-timing units, and one whose own
# picture-timing messages are rewritten.
for name in bpyramid hrd_vbr; do
  cp "$root/tests/fixtures/$name.264" "$work/"
  valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes \
    "$native" --no-prompt -q "$work/$name.264"
  [ -s "$work/$name.pulldown.264" ] || { echo "50-sanitize.sh: no output for $name" >&2; exit 1; }
  echo "valgrind memcheck: $name.264 converted, no errors"
done
