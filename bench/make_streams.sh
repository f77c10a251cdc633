#!/usr/bin/env bash
# Makes (once) the benchmark inputs in the cache directory DIR:
#   large.264  at least 1 GiB, several 23.976 encodes concatenated
#   small.264  the first of those encodes, at least 100 MB
#   dense.264  at least 1 GiB of near-lossless encodes (x264 --qp 8),
#              about 6 % zero bytes and 5,000 zero pairs per MB
# Each encode is x264 on a noisy 720p test pattern, with its own noise seed
# and coding options, so the joins are full stream restarts (new SPS, PPS
# and IDR picture). Inputs already made are kept.
set -euo pipefail
dir=${1:?usage: make_streams.sh DIR}
mkdir -p "$dir"

min_large=1073741824
frames=110

# One encode: index, output, noise strength, x264 options.
encode() {
  local i=$1 out=$2 noise=$3 opts=$4
  # shellcheck disable=SC2086
  ffmpeg -nostdin -v error -f lavfi \
      -i "testsrc2=size=1280x720:rate=24000/1001,noise=alls=$noise:allf=t:all_seed=$((1000 + i))" \
      -frames:v "$frames" -pix_fmt yuv420p -f yuv4mpegpipe - |
    x264 --quiet --no-progress --demuxer y4m --fps 24000/1001 --preset ultrafast \
      $opts -o "$out" - 2>/dev/null
}

# Concatenates encodes into NAME.264 until it holds at least 1 GiB; the
# options are taken in turn. With a SMALL name the first encode (at least
# 100 MB) is kept as SMALL.264 too. RECIPE is written to the file
# RECIPE_FILE, and an input whose recipe file says the same is not made again.
make_input() {  # name small recipe_file recipe noise options...
  local name=$1 small=$2 recipe_file="$dir/$3" recipe=$4 noise=$5
  shift 5
  local options=("$@")
  if [ -f "$dir/$name.264" ] && { [ -z "$small" ] || [ -f "$dir/$small.264" ]; } &&
      [ "$(cat "$recipe_file" 2>/dev/null)" = "$recipe" ]; then
    return 0
  fi
  rm -f "$dir/$name".seg-*.264 "$dir/$name.264" "$recipe_file"
  [ -z "$small" ] || rm -f "$dir/$small.264"
  echo "Making the benchmark input $name.264 in $dir (once)..." >&2
  local total=0 i=0 seg size
  : >"$dir/$name.tmp"
  while [ "$total" -lt "$min_large" ]; do
    i=$((i + 1))
    [ "$i" -le 40 ] || { echo "make_streams.sh: encodes too small to reach 1 GiB" >&2; exit 1; }
    seg="$dir/$name.seg-$i.264"
    encode "$i" "$seg" "$noise" "${options[$(( (i - 1) % ${#options[@]} ))]}"
    size=$(stat -c %s "$seg")
    if [ "$i" -eq 1 ] && [ -n "$small" ]; then
      [ "$size" -ge 100000000 ] || { echo "make_streams.sh: first encode under 100 MB" >&2; exit 1; }
      cp "$seg" "$dir/$small.264"
    fi
    cat "$seg" >>"$dir/$name.tmp"
    rm -f "$seg"
    total=$((total + size))
    echo "  encode $i: $size bytes, $total in all" >&2
  done
  mv "$dir/$name.tmp" "$dir/$name.264"
  echo "$recipe" >"$recipe_file"
}

# Bump a recipe when its input's options change: the input is then made
# again. The first input's recipe file is plainly "recipe", the name that
# existing caches carry, so that they stay valid.
#
# High bit rate coded data: zero bytes are rare (about one in 300), so the
# scans mostly run free. Plain P frames, B frames with several slices, B
# pyramids, CAVLC intra refresh, and so on.
make_input large small recipe 3 60 \
  "--crf 10" \
  "--crf 12 --bframes 3 --slices 4" \
  "--crf 11 --bframes 2 --b-pyramid normal" \
  "--crf 10 --keyint 24" \
  "--crf 13 --bframes 3 --slices 2 --keyint 48" \
  "--crf 10 --bframes 1"

# Near-lossless coded data: the tiny quantiser leaves long CAVLC codes full
# of zero bits, and zero pairs come every 200 bytes or so, but hardly any of
# them is followed by a byte below 4.
make_input dense "" dense.recipe 1 30 \
  "--qp 8" \
  "--qp 8 --keyint 24" \
  "--qp 8 --slices 4"
