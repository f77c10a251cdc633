#!/usr/bin/env bash
# Two conversions at once under ThreadSanitizer: the engine and the consumer
# program of tests/consumer are built with -fsanitize=thread, the engine's
# libraries (the consumer links the shared one) are installed into a
# temporary prefix as another project would use them, and the
# consumer's threads mode converts pairs of streams on two threads at once
# (each output checked against its conversion alone). Any report fails.
set -euo pipefail
root=${CADMERE_ROOT:?}
"$root/scripts/deps.sh" cmake g++ make libtsan2
build="$root/build-tsan"
flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -DCADMERE_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j 8 --target cadmere_engine cadmere_shared >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/tests/consumer/build_consumer.sh" "$build" "$work/prefix" "$work/consumer" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags"
consumer=$work/consumer/cadmere_consumer

export TSAN_OPTIONS=halt_on_error=1
status=0
pair=0
# A stream that gets synthesized picture-timing messages beside one whose own
# are rewritten, then the larger sample beside the second.
for inputs in "tests/fixtures/high.264 tests/fixtures/hrd_vbr.264" "samples/sample.264 tests/fixtures/hrd_vbr.264"; do
  read -r a b <<<"$inputs"
  pair=$((pair + 1))
  mkdir -p "$work/pair$pair"
  if "$consumer" threads "$root/$a" "$root/$b" "$work/pair$pair"; then
    echo "ok - $(basename "$a") and $(basename "$b") on two threads: no ThreadSanitizer report, outputs as alone"
  else
    echo "FAILED - $(basename "$a") and $(basename "$b") on two threads"
    status=1
  fi
done
exit $status
