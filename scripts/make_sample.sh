#!/usr/bin/env bash
# Makes the bundled sample samples/sample.264: four seconds of the testsrc2
# pattern at 23.976 frames per second, encoded by x264 (one thread, so the
# output is deterministic).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" ffmpeg x264
mkdir -p "$root/samples"
ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=320x240:rate=24000/1001,format=yuv420p -frames:v 96 \
  -pix_fmt yuv420p -f yuv4mpegpipe - |
  x264 --quiet --no-progress --threads 1 --demuxer y4m --fps 24000/1001 --crf 28 --keyint 48 \
    -o "$root/samples/sample.264" - 2>/dev/null
ls -l "$root/samples/sample.264" >&2
