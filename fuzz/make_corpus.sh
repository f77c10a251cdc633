#!/usr/bin/env bash
# Builds the seed corpora of the fuzz targets from the fixture streams (and
# the samples), plus a few streams encoded here with HRD parameters and
# picture-timing SEI when x264 and ffmpeg are installed.
# Usage: fuzz/make_corpus.sh OUTDIR   (creates OUTDIR/<target>/ for each target)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: make_corpus.sh OUTDIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

streams=()
for f in "$root"/tests/fixtures/*.264 "$root"/samples/*.264; do
  [ -f "$f" ] && streams+=("$f")
done

if command -v x264 >/dev/null && command -v ffmpeg >/dev/null; then
  encode() {  # name frames x264-options...
    local name=$1 frames=$2
    shift 2
    ffmpeg -v error -f lavfi -i "testsrc2=size=64x48:rate=24000/1001" -frames:v "$frames" -pix_fmt yuv420p \
      -f yuv4mpegpipe - | x264 --quiet --demuxer y4m --fps 24000/1001 "$@" -o "$work/$name.264" - 2>/dev/null
    streams+=("$work/$name.264")
  }
  encode hrd 8 --crf 40 --bframes 2 --nal-hrd vbr --vbv-maxrate 300 --vbv-bufsize 300 --keyint 4
  encode picstruct 6 --crf 40 --pic-struct --keyint 4
  encode interlaced 6 --crf 40 --tff --keyint 4
  encode cavlc 6 --crf 40 --no-cabac --bframes 1 --keyint 3
  # Flagged by x264, every picture an IDR picture, for --undo and --check.
  encode intra_triple 6 --crf 40 --keyint 1 --pulldown triple
  encode euro 26 --crf 40 --keyint 8 --pulldown euro
fi

if [ ${#streams[@]} -eq 0 ]; then
  echo "make_corpus.sh: no streams found (tests/fixtures, samples, x264)" >&2
  exit 1
fi

python3 - "$out" "${streams[@]}" <<'PY'
import hashlib, os, sys

out, streams = sys.argv[1], sys.argv[2:]
targets = ["conversion", "annexb", "sps", "pps", "slice", "sei", "timestamps"]
for t in targets:
    os.makedirs(os.path.join(out, t), exist_ok=True)

def save(target, data):
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(data)

def units(stream):
    """The units of an Annex B stream, start codes and trailing zeros gone."""
    starts, i = [], 0
    while True:
        i = stream.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    for k, s in enumerate(starts):
        e = starts[k + 1] - 3 if k + 1 < len(starts) else len(stream)
        u = stream[s:e]
        if k + 1 < len(starts):
            u = u.rstrip(b"\x00")
        if u:
            yield u

def unescape(u):
    res, zeros, i = bytearray(u[:1]), 0, 1
    while i < len(u):
        b = u[i]
        if zeros == 2 and b == 3:
            zeros, i = 0, i + 1
            continue
        res.append(b)
        zeros = zeros + 1 if b == 0 else 0
        i += 1
    return bytes(res)

def unit_list(us):
    return b"".join(len(u).to_bytes(2, "big") + u for u in us)

for path in streams:
    data = open(path, "rb").read()
    save("conversion", data[:65536])
    save("annexb", data[:16384])
    rbsps = [unescape(u) for u in units(data)]
    kept_slice, kept_sei = [], []
    for u in rbsps:
        t = u[0] & 0x1F
        if t == 7:
            save("sps", u[1:])
        elif t == 8:
            save("pps", u[1:])
        if t in (1, 5, 7, 8) and len(kept_slice) < 40:
            kept_slice.append(u[:48] if t in (1, 5) else u)
        if t in (1, 5, 6, 7, 8) and len(kept_sei) < 40:
            kept_sei.append(u[:48] if t in (1, 5) else u)
    if kept_slice:
        save("slice", unit_list(kept_slice))
    if kept_sei:
        save("sei", unit_list(kept_sei))

# Timestamps files: film, video, both, whole milliseconds and decimals,
# comments, a long picture, and what is refused.
film = [round(k * 1001 / 24) for k in range(12)]
video = [round(film[-1] + 1001 / 24 + k * 1001 / 30) for k in range(8)]
for times in (film, video, film + video, [0, 33, 100, 133], [0, 17, 33], [0, 42, 41]):
    save("timestamps", ("# timestamp format v2\n" + "".join(f"{t}\n" for t in times)).encode())
save("timestamps", b"# timecode format v2\n# from x264\n0.000000\n41.708333\n\n83.416667\r\n1.25e2\n")
save("timestamps", b"# timecode format v1\nassume 23.976\n")

for t in targets:
    print(f"{t}: {len(os.listdir(os.path.join(out, t)))} seeds")
PY
