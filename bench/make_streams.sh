#!/usr/bin/env bash
# Makes (once) the benchmark inputs in the cache directory DIR:
#   large.264  at least 1 GiB, several 23.976 encodes concatenated
#   small.264  the first of those encodes, at least 100 MB
# Each encode is x264 at a high bit rate on a noisy 720p test pattern, with
# its own noise seed and coding options, so the joins are full stream
# restarts (new SPS, PPS and IDR picture). Inputs already made are kept.
set -euo pipefail
dir=${1:?usage: make_streams.sh DIR}
mkdir -p "$dir"

# Bump when the recipe below changes: older inputs are then made again.
recipe=3
small_min=100000000
large_min=1073741824
frames=110

if [ -f "$dir/large.264" ] && [ -f "$dir/small.264" ] && [ "$(cat "$dir/recipe" 2>/dev/null)" = "$recipe" ]; then
  exit 0
fi
rm -f "$dir"/seg-*.264 "$dir/large.264" "$dir/small.264" "$dir/recipe"

# Coding options per encode, taken in turn: plain P frames, B frames with
# several slices, B pyramids, CAVLC intra refresh, and so on.
options=(
  "--crf 10"
  "--crf 12 --bframes 3 --slices 4"
  "--crf 11 --bframes 2 --b-pyramid normal"
  "--crf 10 --keyint 24"
  "--crf 13 --bframes 3 --slices 2 --keyint 48"
  "--crf 10 --bframes 1"
)

encode() {  # index output
  local i=$1 out=$2
  local opts=${options[$(( (i - 1) % ${#options[@]} ))]}
  # shellcheck disable=SC2086
  ffmpeg -nostdin -v error -f lavfi \
      -i "testsrc2=size=1280x720:rate=24000/1001,noise=alls=60:allf=t:all_seed=$((1000 + i))" \
      -frames:v "$frames" -pix_fmt yuv420p -f yuv4mpegpipe - |
    x264 --quiet --no-progress --demuxer y4m --fps 24000/1001 --preset ultrafast \
      $opts -o "$out" - 2>/dev/null
}

echo "Making the benchmark inputs in $dir (once)..." >&2
total=0
i=0
: >"$dir/large.tmp"
while [ "$total" -lt "$large_min" ]; do
  i=$((i + 1))
  [ "$i" -le 40 ] || { echo "make_streams.sh: encodes too small to reach 1 GiB" >&2; exit 1; }
  seg="$dir/seg-$i.264"
  encode "$i" "$seg"
  size=$(stat -c %s "$seg")
  if [ "$i" -eq 1 ]; then
    [ "$size" -ge "$small_min" ] || { echo "make_streams.sh: first encode under 100 MB" >&2; exit 1; }
    cp "$seg" "$dir/small.264"
  fi
  cat "$seg" >>"$dir/large.tmp"
  rm -f "$seg"
  total=$((total + size))
  echo "  encode $i: $size bytes, $total in all" >&2
done
mv "$dir/large.tmp" "$dir/large.264"
echo "$recipe" >"$dir/recipe"
