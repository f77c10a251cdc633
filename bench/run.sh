#!/usr/bin/env bash
# The whole-file benchmark: builds a Release cadmere, makes (once) a 23.976
# input of at least 1 GiB and one of about 100 MB in the cache directory, and
# reports, each as the median of alternating runs on the page-cached files:
#   - cadmere's time over the I/O floor (cat the input twice to /dev/null,
#     then cp it), measured in the same rounds;
#   - the time of an ffmpeg remux that rewrites every SPS, over cadmere's;
#   - cadmere's peak resident memory;
#   - how time and memory grow from the small input to the large one;
# then runs the micro-benchmarks of the hot paths.
#
# Environment: CADMERE_BENCH_CACHE (default ${XDG_CACHE_HOME:-~/.cache}/cadmere-bench),
# CADMERE_BENCH_ROUNDS (default 5), CADMERE_BENCH_NO_MICRO=1 to skip the
# micro-benchmarks. Option -o FILE also writes the report (Markdown) to FILE.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
report_file=""
while getopts "o:" opt; do
  case $opt in
    o) report_file=$OPTARG ;;
    *) echo "usage: bench/run.sh [-o REPORT.md]" >&2; exit 2 ;;
  esac
done

"$root/scripts/deps.sh" cmake g++ make googletest libgtest-dev libbenchmark-dev x264 ffmpeg time coreutils

build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCADMERE_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target cadmere cadmere_bench >/dev/null
cadmere="$build/cadmere"

cache=${CADMERE_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/cadmere-bench}
"$root/bench/make_streams.sh" "$cache"
rounds=${CADMERE_BENCH_ROUNDS:-5}
[ "$rounds" -ge 3 ] || { echo "CADMERE_BENCH_ROUNDS must be at least 3" >&2; exit 2; }

work="$cache/run"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
# Inputs as links in the work directory, so that every output of the run
# lands there: cadmere writes beside its input.
for s in small large; do ln -s "$cache/$s.264" "$work/$s.264"; done

now_ns() { date +%s%N; }
settle() { rm -f "$work"/*.out "$work"/*.pulldown.264; sync; }

# Each step appends its time in seconds to $work/NAME.times.
record() {  # name start_ns end_ns
  awk -v s="$2" -v e="$3" 'BEGIN { printf "%.4f\n", (e - s) / 1e9 }' >>"$work/$1.times"
}

step_floor() {  # size
  local in="$cache/$1.264" t0 t1
  settle
  t0=$(now_ns)
  cat "$in" >/dev/null
  cat "$in" >/dev/null
  cp "$in" "$work/cp.out"
  t1=$(now_ns)
  record "floor-$1" "$t0" "$t1"
}

step_cadmere() {  # size
  local t0 t1
  settle
  t0=$(now_ns)
  /usr/bin/time -v -o "$work/rss" "$cadmere" -q --no-prompt "$work/$1.264" ||
    { echo "cadmere failed on $1.264" >&2; exit 1; }
  t1=$(now_ns)
  record "cadmere-$1" "$t0" "$t1"
  awk -F: '/Maximum resident set size/ { print $2 + 0 }' "$work/rss" >>"$work/rss-$1.kb"
}

step_ffmpeg() {  # size
  local t0 t1
  settle
  t0=$(now_ns)
  ffmpeg -nostdin -v error -y -i "$cache/$1.264" -c copy \
    -bsf:v h264_metadata=tick_rate=60000/1001:fixed_frame_rate_flag=1 -f h264 "$work/ffmpeg.out" ||
    { echo "ffmpeg failed on $1.264" >&2; exit 1; }
  t1=$(now_ns)
  record "ffmpeg-$1" "$t0" "$t1"
}

# Into the page cache.
cat "$cache/small.264" "$cache/large.264" >/dev/null

steps=(floor cadmere ffmpeg)
echo "Benchmark: $rounds rounds over $(stat -c %s "$cache/small.264") and $(stat -c %s "$cache/large.264") bytes..." >&2
for ((r = 0; r < rounds; r++)); do
  for size in small large; do
    # The order of the three steps turns each round.
    for ((k = 0; k < 3; k++)); do
      "step_${steps[$(( (r + k) % 3 ))]}" "$size"
    done
  done
  echo "  round $((r + 1)) done" >&2
done
settle

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

small_bytes=$(stat -c %s "$cache/small.264")
large_bytes=$(stat -c %s "$cache/large.264")
for size in small large; do
  for s in floor cadmere ffmpeg; do
    declare "t_${s}_${size}=$(median "$work/$s-$size.times")"
  done
  declare "rss_${size}=$(median "$work/rss-$size.kb")"
done

size_ratio=$(ratio "$large_bytes" "$small_bytes")
report=$(
  cat <<EOF
| measure | 100 MB input | 1 GB input |
|---|---|---|
| input bytes | $small_bytes | $large_bytes |
| cadmere time / I/O floor | $(ratio "$t_cadmere_small" "$t_floor_small") | $(ratio "$t_cadmere_large" "$t_floor_large") |
| ffmpeg remux time / cadmere time | $(ratio "$t_ffmpeg_small" "$t_cadmere_small") | $(ratio "$t_ffmpeg_large" "$t_cadmere_large") |
| cadmere peak resident memory | $(mib "$rss_small") MiB | $(mib "$rss_large") MiB |
| median seconds: floor / cadmere / ffmpeg | $t_floor_small / $t_cadmere_small / $t_ffmpeg_small | $t_floor_large / $t_cadmere_large / $t_ffmpeg_large |

Growth from the small input to the large one ($size_ratio times the bytes):
cadmere time $(ratio "$t_cadmere_large" "$t_cadmere_small") times, peak memory $(ratio "$rss_large" "$rss_small") times
(time per byte, large over small: $(awk -v a="$t_cadmere_large" -v b="$t_cadmere_small" -v s="$size_ratio" 'BEGIN { printf "%.2f", a / b / s }')).

Medians of $rounds alternating rounds; $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), $(uname -sr), files page-cached on $(df -T "$cache" | awk 'NR == 2 { print $2 }').
EOF
)
echo
echo "$report"
[ -z "$report_file" ] || echo "$report" >"$report_file"

if [ -z "${CADMERE_BENCH_NO_MICRO:-}" ]; then
  echo
  echo "Micro-benchmarks of the hot paths:"
  "$build/bench/cadmere_bench" --benchmark_min_time=0.2
fi
