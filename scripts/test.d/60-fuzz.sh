#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and fuzzes each a little from the seed
# corpora: every seed run first, then CADMERE_FUZZ_SECONDS of fuzzing per
# target (default 15), as many targets at once as there are cores. Any crash,
# hang, leak or sanitizer report fails, as does a target that did not get
# through its seeds.
set -euo pipefail
root=${CADMERE_ROOT:?}
"$root/scripts/deps.sh" clang cmake make python3 x264 ffmpeg
version=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
"$root/scripts/deps.sh" "libclang-rt-$version-dev"
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCADMERE_FUZZ=ON -DCADMERE_TESTS=OFF >/dev/null
targets=(fuzz_conversion fuzz_annexb fuzz_sps fuzz_pps fuzz_slice fuzz_sei fuzz_timestamps)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/fuzz/make_corpus.sh" "$work/seeds"
seconds=${CADMERE_FUZZ_SECONDS:-15}

fuzz_one() {  # target
  local t=$1 name=${1#fuzz_} extra=()
  case $name in
    conversion) extra=(-max_len=65536) ;;
    annexb) extra=(-max_len=16384) ;;
  esac
  mkdir -p "$work/corpus/$name" "$work/findings/$name"
  if "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -dict="$root/fuzz/annexb.dict" -artifact_prefix="$work/findings/$name/" "${extra[@]}" \
      "$work/corpus/$name" "$work/seeds/$name" >"$work/$name.log" 2>&1; then
    # libFuzzer runs every seed before it fuzzes, whatever the time given,
    # and says INITED when it is through them.
    if ! grep -qE '^#[0-9]+[[:space:]]+INITED' "$work/$name.log"; then
      echo "$name: did not run its seeds through"
      tail -n 20 "$work/$name.log"
      return 1
    fi
    echo "$name: $(grep -E '^#[0-9]+.*DONE' "$work/$name.log" | tail -1)"
  else
    echo "$name: FINDING"
    return 1
  fi
}
export -f fuzz_one
export build root work seconds
cores=$(nproc)
parallel=$(( cores < ${#targets[@]} ? cores : ${#targets[@]} ))
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'fuzz_one {}' || status=1
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  if [ -n "$(ls -A "$work/findings/$name" 2>/dev/null)" ]; then
    status=1
    echo "=== $name: $(ls "$work/findings/$name")"
    tail -n 60 "$work/$name.log"
  fi
done
[ $status -eq 0 ] && echo "fuzzing: no finding in ${#targets[@]} targets" || echo "fuzzing: FINDINGS (see above)"
exit $status
