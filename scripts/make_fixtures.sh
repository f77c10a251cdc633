#!/usr/bin/env bash
# Makes the fixture streams of tests/fixtures/: x264 encodes of the testsrc2
# pattern (the table tests/fixtures/x264_streams.txt), streams put together
# from such encodes byte by byte, streams whose sequence parameter sets are
# rewritten bit by bit (scripts/sps_rewrite.py) and field-coded streams
# written bit by bit (scripts/field_stream.py), for what x264 cannot be told
# to write. The pattern is drawn directly in each pixel format (no
# scaler in between), and x264 runs on one thread, so the output is the same
# on every run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" ffmpeg x264 python3
out="$root/tests/fixtures"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# encode OUTPUT SIZE FRAMES PIX_FMT FPS X264_OPTION...
encode() {
  local output=$1 size=$2 frames=$3 pix_fmt=$4 fps=$5
  shift 5
  ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=$size:rate=$fps,format=$pix_fmt" -frames:v "$frames" \
    -pix_fmt "$pix_fmt" -strict -1 -f yuv4mpegpipe - |
    x264 --quiet --no-progress --threads 1 --demuxer y4m --fps "$fps" "$@" -o "$output" - 2>/dev/null
}

ntsc_film=24000/1001

# The plain encodes.
while IFS='|' read -r name size frames pix_fmt options; do
  case "$name" in '' | '#'*) continue ;; esac
  # shellcheck disable=SC2086
  encode "$out/$name.264" "$size" "$frames" "$pix_fmt" "$ntsc_film" $options
done <"$out/x264_streams.txt"

# Two encodes of different picture sizes, one after the other.
encode "$tmp/a.264" 160x120 12 yuv420p "$ntsc_film" --crf 40 --keyint 12
encode "$tmp/b.264" 128x96 12 yuv420p "$ntsc_film" --crf 40 --keyint 12
cat "$tmp/a.264" "$tmp/b.264" >"$out/concat.264"

# A stream cut in the middle of a GOP: its bytes from the start code of the
# fifth non-IDR picture's slice on, so that it starts with non-IDR slices
# and without parameter sets (x264 repeats them before the next IDR); and
# the same cut behind the first SPS and PPS of the encode.
encode "$tmp/gop.264" 160x120 30 yuv420p "$ntsc_film" --crf 40 --bframes 3 --keyint 12
python3 - "$tmp/gop.264" "$out/midgop.264" "$out/midgop_headers.264" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
pos, seen = 0, 0
while True:
    pos = data.index(b"\x00\x00\x01", pos) + 3
    if data[pos] & 0x1F == 1:
        seen += 1
        if seen == 5:
            break
start = pos - 3
if start > 0 and data[start - 1] == 0:
    start -= 1
open(sys.argv[2], "wb").write(data[start:])
# The same cut behind the encode's first SPS and PPS: its first pictures are
# analysed, and their picture order counts do not start at 0.
headers = data[:data.index(b"\x00\x00\x01\x06")].rstrip(b"\x00")
open(sys.argv[3], "wb").write(headers + data[start:])
EOF

# Field-coded streams, written bit by bit (x264 codes interlaced video as
# frames): top field first, bottom field first, and a mix with a lone bottom
# field and frame pictures; each with a second IDR picture.
python3 "$root/scripts/field_stream.py" "$out/field_tb.264" 'tb,tb,tb,tb,!tb,tb,tb,tb'
python3 "$root/scripts/field_stream.py" "$out/field_bt.264" 'bt,bt,bt,bt,!bt,bt,bt,bt'
python3 "$root/scripts/field_stream.py" "$out/field_mixed.264" 'tb,bt,b,f,tb,!bt,f,tb'

# Order counts that start again in mid-stream at a
# memory_management_control_operation 5, written bit by bit.
python3 "$root/scripts/mmco5_stream.py" "$out/mmco5.264"

# Streams that must be refused.
encode "$out/fps25.264" 64x64 6 yuv420p 25 --crf 40
encode "$out/fps2997.264" 64x64 6 yuv420p 30000/1001 --crf 40
encode "$tmp/film.264" 64x64 6 yuv420p "$ntsc_film" --crf 40
encode "$tmp/pal.264" 64x64 6 yuv420p 25 --crf 40
cat "$tmp/film.264" "$tmp/pal.264" >"$out/then25.264"
python3 "$root/scripts/sps_rewrite.py" no-fixed-rate "$tmp/film.264" "$out/no_fixed_rate.264"
# 25 fps not marked fixed, as FFmpeg's libx264 writes it.
python3 "$root/scripts/sps_rewrite.py" no-fixed-rate "$out/fps25.264" "$out/open25.264"
python3 "$root/scripts/sps_rewrite.py" no-vui "$tmp/film.264" "$out/no_vui.264"
python3 "$root/scripts/sps_rewrite.py" no-timing "$tmp/film.264" "$out/no_timing.264"

# Scaling matrices in the SPS (x264 sends its own in the PPS): every list
# flat, so the pictures are those of the encode; 8 lists, and 12 for 4:4:4.
python3 "$root/scripts/sps_rewrite.py" flat-scaling "$out/high.264" "$out/sps_scaling.264"
python3 "$root/scripts/sps_rewrite.py" flat-scaling "$out/yuv444.264" "$out/sps_scaling444.264"

# Accepted, but num_units_in_tick moved onto a byte boundary: 1001 written
# there needs an emulation_prevention_three_byte the input did not have.
encode "$tmp/tick.264" 160x120 24 yuv420p "$ntsc_film" --crf 40 --keyint 12
python3 "$root/scripts/sps_rewrite.py" aligned-tick "$tmp/tick.264" "$out/aligned_tick.264"
# And the other way round: an escape in the input that 1001 does not need.
python3 "$root/scripts/sps_rewrite.py" unaligned-tick "$tmp/tick.264" "$out/unaligned_tick.264"

# Film and video in one stream, flagged: 3:2 over 24 pictures, two fields a
# picture over 15, 3:2 over 24 again, at 59.94 fields a second (x264's own
# 3:2 flags of a stream without B-frames, rewritten picture by picture by
# scripts/hybrid_flags.py).
encode "$tmp/flagged63.264" 64x48 63 yuv420p "$ntsc_film" --crf 40 --bframes 0 --keyint 24 --pulldown 32
python3 "$root/scripts/hybrid_flags.py" "$tmp/flagged63.264" "$out/hybrid_flags.264" 24x5463,15x3,24x5463

ls -l "$out"/*.264 >&2
