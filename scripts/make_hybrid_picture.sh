#!/usr/bin/env bash
# Draws docs/hybrid.svg and docs/hybrid.png: film changing to video in one
# stream, each picture on the field nearest its time.
# Usage: scripts/make_hybrid_picture.sh [OUTPUT_DIR]   (default: docs/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/docs}
"$root/scripts/deps.sh" librsvg2-bin fonts-dejavu-core
mkdir -p "$out"

# Film, then video: four pictures of 23.976 film and four of 29.97 video at
# their times in whole milliseconds, and the fields the engine's schedule
# gives them (the same times are a case of tests/engine/field_schedule_test.cpp).
x0=40 slot=56 fw=50
letters=(A B C D E F G H)
times=(0 42 83 125 167 200 234 267)
starts=(0 3 5 8 10 12 14 16 18)
structs=(5 4 6 3 3 3 3 3)
colours=("#3b6fc4" "#d9822b" "#3f9e4d" "#8a4fb0" "#3b6fc4" "#d9822b" "#3f9e4d" "#8a4fb0")
width=$((2 * x0 + 18 * slot))
svg="$out/hybrid.svg"
{
  echo "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"$width\" height=\"470\" viewBox=\"0 0 $width 470\">"
  echo "<rect x=\"0\" y=\"0\" width=\"$width\" height=\"470\" fill=\"#ffffff\"/>"
  echo "<text x=\"$((width / 2))\" y=\"34\" font-family=\"DejaVu Sans\" font-size=\"22\" font-weight=\"bold\" text-anchor=\"middle\" fill=\"#111111\">Film, then video, in one stream: a field for every timestamp</text>"
  # Brackets over the film and the video.
  fx=$x0 fx2=$((x0 + 10 * slot - (slot - fw)))
  vx=$((x0 + 10 * slot)) vx2=$((x0 + 18 * slot - (slot - fw)))
  echo "<path d=\"M $fx 70 L $fx 60 L $fx2 60 L $fx2 70\" fill=\"none\" stroke=\"#444444\" stroke-width=\"2\"/>"
  echo "<text x=\"$(((fx + fx2) / 2))\" y=\"54\" font-family=\"DejaVu Sans\" font-size=\"15\" text-anchor=\"middle\" fill=\"#222222\">film, 23.976 a second: 3:2</text>"
  echo "<path d=\"M $vx 70 L $vx 60 L $vx2 60 L $vx2 70\" fill=\"none\" stroke=\"#444444\" stroke-width=\"2\"/>"
  echo "<text x=\"$(((vx + vx2) / 2))\" y=\"54\" font-family=\"DejaVu Sans\" font-size=\"15\" text-anchor=\"middle\" fill=\"#222222\">video, 29.97 a second: two fields each</text>"
  for f in 0 1 2 3 4 5 6 7; do
    s=${starts[$f]} n=$((starts[f + 1] - starts[f]))
    px=$((x0 + s * slot))
    pw=$((n * slot - (slot - fw)))
    c=${colours[$f]}
    echo "<rect x=\"$px\" y=\"80\" width=\"$pw\" height=\"70\" rx=\"8\" fill=\"$c\" stroke=\"#222222\" stroke-width=\"2\"/>"
    echo "<text x=\"$((px + pw / 2))\" y=\"112\" font-family=\"DejaVu Sans\" font-size=\"26\" font-weight=\"bold\" text-anchor=\"middle\" fill=\"#ffffff\">${letters[$f]}</text>"
    echo "<text x=\"$((px + pw / 2))\" y=\"138\" font-family=\"DejaVu Sans\" font-size=\"13\" text-anchor=\"middle\" fill=\"#ffffff\">pic_struct ${structs[$f]}</text>"
    # Where the picture's time falls, against the fields below.
    tx=$((x0 + fw / 2 + times[f] * 60 * slot / 1001))
    echo "<line x1=\"$tx\" y1=\"166\" x2=\"$tx\" y2=\"206\" stroke=\"#aa2222\" stroke-width=\"2\"/>"
    echo "<polygon points=\"$((tx - 6)),204 $((tx + 6)),204 $tx,214\" fill=\"#aa2222\"/>"
    echo "<text x=\"$tx\" y=\"182\" font-family=\"DejaVu Sans\" font-size=\"12\" text-anchor=\"middle\" fill=\"#aa2222\"><tspan x=\"$((tx + 4))\" text-anchor=\"start\">${times[$f]} ms</tspan></text>"
    for ((i = 0; i < n; i++)); do
      k=$((s + i))
      x=$((x0 + k * slot))
      first=$((k % 2))
      word=t
      [ "$first" -eq 1 ] && word=b
      echo "<rect x=\"$x\" y=\"222\" width=\"$fw\" height=\"84\" fill=\"#ffffff\" stroke=\"#222222\" stroke-width=\"2\"/>"
      for ((row = first; row < 14; row += 2)); do
        echo "<rect x=\"$((x + 1))\" y=\"$((222 + 1 + row * 6))\" width=\"$((fw - 2))\" height=\"6\" fill=\"$c\"/>"
      done
      echo "<rect x=\"$((x + 7))\" y=\"244\" width=\"$((fw - 14))\" height=\"40\" rx=\"5\" fill=\"#ffffff\" stroke=\"$c\" stroke-width=\"1\"/>"
      echo "<text x=\"$((x + fw / 2))\" y=\"263\" font-family=\"DejaVu Sans\" font-size=\"16\" font-weight=\"bold\" text-anchor=\"middle\" fill=\"#111111\">${letters[$f]}</text>"
      echo "<text x=\"$((x + fw / 2))\" y=\"279\" font-family=\"DejaVu Sans\" font-size=\"12\" text-anchor=\"middle\" fill=\"#111111\">$word</text>"
      echo "<text x=\"$((x + fw / 2))\" y=\"326\" font-family=\"DejaVu Sans\" font-size=\"11\" text-anchor=\"middle\" fill=\"#444444\">$(((k * 1001 + 30) / 60))</text>"
    done
  done
  cat <<'TAIL'
<text x="40" y="346" font-family="DejaVu Sans" font-size="12" fill="#444444">ms</text>
<text x="40" y="380" font-family="DejaVu Sans" font-size="15" fill="#333333">Top: each picture's time (red) and the pic_struct it gets. Middle: the fields shown, 59.94 a second, t top and b bottom.</text>
<text x="40" y="406" font-family="DejaVu Sans" font-size="15" fill="#333333">Each picture starts on the field nearest its time; B and D fall within a millisecond of halfway and take the later field,</text>
<text x="40" y="432" font-family="DejaVu Sans" font-size="15" fill="#333333">so the film keeps 3, 2, 3, 2 fields. The video then takes two fields a picture, and the parity never breaks.</text>
</svg>
TAIL
} >"$svg"
rsvg-convert --background-color=white -o "$out/hybrid.png" "$svg"
echo "Wrote $svg and $out/hybrid.png" >&2
