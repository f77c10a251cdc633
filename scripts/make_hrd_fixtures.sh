#!/usr/bin/env bash
# Makes the fixture streams with HRD parameters and picture-timing SEI in
# tests/fixtures/hrd_*.264: x264 encodes of test patterns at 23.976 fps with
# --nal-hrd vbr and --nal-hrd cbr (filler data: the cbr encode takes the
# testsrc pattern, which x264 codes below the rate), the same encodes
# with x264's own --pulldown 32 (the reference for the rewritten delays), a
# stream whose SEI units each carry several messages together (spliced from
# the vbr encode), and an interlaced encode that sets pic_struct itself.
# One thread per encode keeps the output deterministic.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" ffmpeg x264 python3
out="$root/tests/fixtures"
mkdir -p "$out"

# encode OUTPUT PATTERN FRAMES X264_OPTION...
encode() {
  local output=$1 pattern=$2 frames=$3
  shift 3
  ffmpeg -v error -nostdin -f lavfi -i "$pattern=size=320x240:rate=24000/1001" -frames:v "$frames" \
    -pix_fmt yuv420p -f yuv4mpegpipe - |
    x264 --quiet --no-progress --threads 1 --demuxer y4m --fps 24000/1001 "$@" -o "$output" - 2>/dev/null
}

gop="--b-adapt 0 --keyint 24 --min-keyint 24 --no-scenecut"
# shellcheck disable=SC2086
{
  vbr="--nal-hrd vbr --bitrate 32 --vbv-maxrate 32 --vbv-bufsize 64 --bframes 2 $gop"
  cbr="--nal-hrd cbr --bitrate 96 --vbv-maxrate 96 --vbv-bufsize 192 --bframes 3 --b-pyramid normal $gop"
  encode "$out/hrd_vbr.264" testsrc2 50 $vbr
  encode "$out/hrd_vbr_pulldown.264" testsrc2 50 $vbr --pulldown 32
  encode "$out/hrd_cbr.264" testsrc 50 $cbr
  encode "$out/hrd_cbr_pulldown.264" testsrc 50 $cbr --pulldown 32
  encode "$out/hrd_interlaced.264" testsrc2 8 --interlaced --crf 40 --keyint 8
}

# From the vbr encode: hrd_mixed_sei.264 with one SEI unit per access unit
# (the SEI units that x264 writes one message each merged into one, and a
# user-data message after the picture-timing message, the first one 300
# bytes long so that its size is coded FF 2D); hrd_uneven_delays.264 whose
# eleventh picture-timing message says a dpb_output_delay 2 ticks too long,
# so that the delays follow no constant output offset.
PYTHONPATH="$root/scripts" python3 - "$out/hrd_vbr.264" "$out/hrd_mixed_sei.264" "$out/hrd_uneven_delays.264" <<'PY'
import sys

from h264bits import escape, sei_number, sei_rbsp_messages, unescape, unit_spans

data = open(sys.argv[1], "rb").read()
units = [data[s:e] for s, e in unit_spans(data)]

uuid = bytes.fromhex("6361646d6572652d7465737464617461")
result, pending, picture = bytearray(), [], 0
for unit in units:
    if unit[0] & 0x1F == 6:
        pending += sei_rbsp_messages(unescape(unit)[1:])
        continue
    if pending:
        text = b"cadmere fixture, picture %d" % picture
        if picture == 0:
            text = text.ljust(300 - len(uuid), b".")
        pending.append((5, uuid + text))
        rbsp = b"".join(sei_number(t) + sei_number(len(p)) + p for t, p in pending) + b"\x80"
        result += b"\x00\x00\x00\x01" + escape(b"\x06" + rbsp)
        pending = []
        picture += 1
    result += b"\x00\x00\x00\x01" + unit
open(sys.argv[2], "wb").write(result)

# cpb_removal_delay 10 bits and dpb_output_delay 7 bits, as x264's SPS says.
result, timing = bytearray(), 0
for unit in units:
    rbsp = unescape(unit)
    if rbsp[0] & 0x1F == 6 and rbsp[1] == 1:
        if timing == 10:
            size = rbsp[2]
            v = int.from_bytes(rbsp[3:3 + size], "big")
            shift = size * 8 - 17
            dpb = (v >> shift) & 0x7F
            v = (v & ~(0x7F << shift)) | (((dpb + 2) & 0x7F) << shift)
            rbsp = rbsp[:3] + v.to_bytes(size, "big") + rbsp[3 + size:]
            unit = escape(rbsp)
        timing += 1
    result += b"\x00\x00\x00\x01" + unit
open(sys.argv[3], "wb").write(result)
PY
ls -l "$out"/hrd_*.264
