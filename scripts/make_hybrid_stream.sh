#!/usr/bin/env bash
# Makes a stream of film and video in one: FILM pictures of 23.976 film,
# VIDEO pictures of 29.97 video, FILM_AFTER pictures of film again (96, 90
# and 96 unless given), as a timestamps v2 file of whole milliseconds (as
# containers and mkvextract give them) and x264 encodes of the testsrc2
# pattern at those times (x264 --tcfile-in): an elementary stream, the same
# in Matroska, the times x264 wrote (--tcfile-out), and the stream again
# with HRD parameters and their buffer delays (--nal-hrd vbr).
#   make_hybrid_stream.sh OUTDIR [FILM VIDEO FILM_AFTER]
# OUTDIR gets hybrid.timestamps.txt, hybrid.264, hybrid.mkv,
# hybrid.x264-timestamps.txt and hybrid-hrd.264.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" ffmpeg x264 python3
out=${1:?usage: make_hybrid_stream.sh OUTDIR [FILM VIDEO FILM_AFTER]}
film=${2:-96} video=${3:-90} film_after=${4:-96}
mkdir -p "$out"
python3 - "$out/hybrid.timestamps.txt" "$film" "$video" "$film_after" <<'PY'
import sys
from fractions import Fraction
path, counts = sys.argv[1], [int(n) for n in sys.argv[2:]]
# A picture of film lasts 1001/24 ms, of video 1001/30 ms; each time is
# rounded to the millisecond, as a container's are.
times, at = [], Fraction(0)
for n, length in zip(counts, (Fraction(1001, 24), Fraction(1001, 30), Fraction(1001, 24))):
    for _ in range(n):
        times.append(int(at + Fraction(1, 2)))
        at += length
with open(path, "w") as f:
    f.write("# timestamp format v2\n" + "".join(f"{t}\n" for t in times))
PY
pictures=$((film + video + film_after))
encode() {
  ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=160x120:rate=24000/1001,format=yuv420p" -frames:v "$pictures" \
    -f yuv4mpegpipe - |
    x264 --quiet --no-progress --threads 1 --demuxer y4m --crf 40 --keyint 48 --tcfile-in "$out/hybrid.timestamps.txt" \
      "$@" - 2>/dev/null
}
encode --tcfile-out "$out/hybrid.x264-timestamps.txt" -o "$out/hybrid.264"
encode -o "$out/hybrid.mkv"
encode --nal-hrd vbr --vbv-maxrate 1000 --vbv-bufsize 1000 -o "$out/hybrid-hrd.264"
