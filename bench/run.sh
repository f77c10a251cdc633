#!/usr/bin/env bash
# The whole-file benchmark: builds a Release cadmere, makes (once) the inputs
# in the cache directory (bench/make_streams.sh: a 23.976 input of at least
# 1 GiB, one of about 100 MB, and a near-lossless one of at least 1 GiB), and
# reports for each input, each as the median of alternating runs on the
# page-cached files:
#   - cadmere's time over the I/O floor (cat the input twice to /dev/null,
#     then cat it into a file), measured in the same rounds;
#   - the time of an ffmpeg remux that rewrites every SPS, over cadmere's;
#   - cadmere's peak resident memory;
# the same for the two large inputs with every step held to two cores
# (taskset -c 0,1); how time and memory grow from the small input to the
# large one; then runs the micro-benchmarks of the hot paths.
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

"$root/scripts/deps.sh" cmake g++ make googletest libgtest-dev libbenchmark-dev x264 ffmpeg time coreutils util-linux

build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCADMERE_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target cadmere cadmere_bench >/dev/null
cadmere="$build/cadmere"

cache=${CADMERE_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/cadmere-bench}
"$root/bench/make_streams.sh" "$cache"
rounds=${CADMERE_BENCH_ROUNDS:-5}
[ "$rounds" -ge 3 ] || { echo "CADMERE_BENCH_ROUNDS must be at least 3" >&2; exit 2; }
[ "$(nproc)" -ge 2 ] || { echo "bench/run.sh needs at least two cores" >&2; exit 2; }

work="$cache/run"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
inputs=(small large dense)
# Inputs as links in the work directory, so that every output of the run
# lands there: cadmere writes beside its input.
for s in "${inputs[@]}"; do ln -s "$cache/$s.264" "$work/$s.264"; done

# What is measured: each input, and the large ones again on two cores.
cases=(small large dense large2 dense2)
input_of() { echo "${1%2}"; }
run_as() {  # case command...: the command, held to cores 0 and 1 for a two-core case
  local c=$1
  shift
  if [ "${c%2}" != "$c" ]; then taskset -c 0,1 "$@"; else "$@"; fi
}

now_ns() { date +%s%N; }
settle() { rm -f "$work"/*.out "$work"/*.pulldown.264; sync; }

# Each step appends its time in seconds to $work/NAME.times.
record() {  # name start_ns end_ns
  awk -v s="$2" -v e="$3" 'BEGIN { printf "%.4f\n", (e - s) / 1e9 }' >>"$work/$1.times"
}

# The output is written by cat, not cp: cp can copy inside the kernel, so
# the bytes never pass through a process as they do through cadmere.
step_floor() {  # case
  local in t0 t1
  in="$cache/$(input_of "$1").264"
  settle
  t0=$(now_ns)
  run_as "$1" cat "$in" >/dev/null
  run_as "$1" cat "$in" >/dev/null
  run_as "$1" cat "$in" >"$work/cat.out"
  t1=$(now_ns)
  record "floor-$1" "$t0" "$t1"
}

step_cadmere() {  # case
  local in t0 t1
  in=$(input_of "$1").264
  settle
  t0=$(now_ns)
  run_as "$1" /usr/bin/time -v -o "$work/rss" "$cadmere" -q --no-prompt "$work/$in" ||
    { echo "cadmere failed on $in" >&2; exit 1; }
  t1=$(now_ns)
  record "cadmere-$1" "$t0" "$t1"
  awk -F: '/Maximum resident set size/ { print $2 + 0 }' "$work/rss" >>"$work/rss-$1.kb"
}

# --check reads the input once and writes nothing.
step_check() {  # case
  local in t0 t1
  in=$(input_of "$1").264
  settle
  t0=$(now_ns)
  run_as "$1" "$cadmere" --check "$work/$in" >/dev/null || true
  t1=$(now_ns)
  record "check-$1" "$t0" "$t1"
}

step_ffmpeg() {  # case
  local in t0 t1
  in=$(input_of "$1").264
  settle
  t0=$(now_ns)
  run_as "$1" ffmpeg -nostdin -v error -y -i "$cache/$in" -c copy \
    -bsf:v h264_metadata=tick_rate=60000/1001:fixed_frame_rate_flag=1 -f h264 "$work/ffmpeg.out" ||
    { echo "ffmpeg failed on $in" >&2; exit 1; }
  t1=$(now_ns)
  record "ffmpeg-$1" "$t0" "$t1"
}

# Into the page cache.
for s in "${inputs[@]}"; do cat "$cache/$s.264" >/dev/null; done

steps=(floor cadmere ffmpeg check)
echo "Benchmark: $rounds rounds over $(for s in "${inputs[@]}"; do echo "$s.264"; done | paste -sd' ')..." >&2
for ((r = 0; r < rounds; r++)); do
  for c in "${cases[@]}"; do
    # The order of the steps turns each round.
    for ((k = 0; k < ${#steps[@]}; k++)); do
      "step_${steps[$(( (r + k) % ${#steps[@]} ))]}" "$c"
    done
  done
  echo "  round $((r + 1)) done" >&2
done
settle

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

for c in "${cases[@]}"; do
  for s in floor cadmere ffmpeg check; do
    declare "t_${s}_${c}=$(median "$work/$s-$c.times")"
  done
  declare "rss_${c}=$(median "$work/rss-$c.kb")"
done
for s in "${inputs[@]}"; do declare "bytes_${s}=$(stat -c %s "$cache/$s.264")"; done

# A table row: the label, then one cell per case.
val() { local n="$1_$2"; echo "${!n}"; }  # prefix case
cell_bytes() { val bytes "$(input_of "$1")"; }
cell_floor() { ratio "$(val t_cadmere "$1")" "$(val t_floor "$1")"; }
cell_ffmpeg() { ratio "$(val t_ffmpeg "$1")" "$(val t_cadmere "$1")"; }
cell_check() { ratio "$(val t_check "$1")" "$(val t_cadmere "$1")"; }
cell_rss() { echo "$(mib "$(val rss "$1")") MiB"; }
cell_seconds() { echo "$(val t_floor "$1") / $(val t_cadmere "$1") / $(val t_ffmpeg "$1")"; }
row() {  # label cell-function
  local line="| $1 |" c
  for c in "${cases[@]}"; do line+=" $("$2" "$c") |"; done
  echo "$line"
}

size_ratio=$(ratio "$bytes_large" "$bytes_small")
report=$(
  cat <<EOF
| measure | 100 MB input | 1 GB input | 1 GB near-lossless | 1 GB, 2 cores | 1 GB near-lossless, 2 cores |
|---|---|---|---|---|---|
$(row "input bytes" cell_bytes)
$(row "cadmere time / I/O floor" cell_floor)
$(row "ffmpeg remux time / cadmere time" cell_ffmpeg)
$(row "cadmere --check time / cadmere time" cell_check)
$(row "cadmere peak resident memory" cell_rss)
$(row "median seconds: floor / cadmere / ffmpeg" cell_seconds)

Growth from the small input to the large one ($size_ratio times the bytes):
cadmere time $(ratio "$t_cadmere_large" "$t_cadmere_small") times, peak memory $(ratio "$rss_large" "$rss_small") times
(time per byte, large over small: $(awk -v a="$t_cadmere_large" -v b="$t_cadmere_small" -v s="$size_ratio" 'BEGIN { printf "%.2f", a / b / s }')).

Medians of $rounds alternating rounds; $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), $(uname -sr), files page-cached on $(df -T "$cache" | awk 'NR == 2 { print $2 }').
I/O floor: cat the input twice to /dev/null, then cat it into a file; "2 cores": every step under taskset -c 0,1.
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
