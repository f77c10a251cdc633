#!/usr/bin/env bash
# Draws the pictures of the documentation: docs/cadence.svg and docs/cadence.png,
# four film frames A B C D shown as ten fields by the pic_struct cadence 5 4 6 3;
# and docs/dialog.png, the dialog with its options during a conversion, as
# the Windows stage builds it and shows it under Wine.
# Usage: scripts/make_docs_pictures.sh [OUTPUT_DIR]   (default: docs/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/docs}
"$root/scripts/deps.sh" librsvg2-bin fonts-dejavu-core
mkdir -p "$out"
# Film changing to video in one stream: docs/hybrid.svg and docs/hybrid.png.
bash "$root/scripts/make_hybrid_picture.sh" "$out"

# One field slot is 90 pixels wide; the fields start at x0.
x0=40 slot=90 fw=82
letters=(A B C D)
colours=("#3b6fc4" "#d9822b" "#3f9e4d" "#8a4fb0")
lights=("#c9d8f2" "#f6dcc2" "#c8e8cd" "#e2d0ee")
structs=(5 4 6 3)
# Fields of each frame in the order shown: t = top, b = bottom.
orders=("tbt" "bt" "btb" "tb")
names=("top, bottom, top again" "bottom, top" "bottom, top, bottom again" "top, bottom")

svg="$out/cadence.svg"
{
  cat <<'HEAD'
<svg xmlns="http://www.w3.org/2000/svg" width="980" height="550" viewBox="0 0 980 550">
<rect x="0" y="0" width="980" height="550" fill="#ffffff"/>
<text x="490" y="34" font-family="DejaVu Sans" font-size="22" font-weight="bold" text-anchor="middle" fill="#111111">3:2 pulldown: four film frames are shown as ten fields</text>
<text x="40" y="72" font-family="DejaVu Sans" font-size="15" font-weight="normal" fill="#333333">Film frames in display order, 23.976 per second, each with the pic_struct that Cadmere gives it</text>
HEAD
  slot_index=0
  for f in 0 1 2 3; do
    order=${orders[$f]}
    n=${#order}
    fx=$((x0 + slot_index * slot))
    width=$((n * slot - (slot - fw)))
    c=${colours[$f]}
    l=${lights[$f]}
    # The film frame, as wide as the fields it gives.
    echo "<rect x=\"$fx\" y=\"86\" width=\"$width\" height=\"74\" rx=\"8\" fill=\"$c\" stroke=\"#222222\" stroke-width=\"2\"/>"
    echo "<text x=\"$((fx + width / 2))\" y=\"125\" font-family=\"DejaVu Sans\" font-size=\"30\" font-weight=\"bold\" text-anchor=\"middle\" fill=\"#ffffff\">${letters[$f]}</text>"
    echo "<text x=\"$((fx + width / 2))\" y=\"150\" font-family=\"DejaVu Sans\" font-size=\"14\" font-weight=\"normal\" text-anchor=\"middle\" fill=\"#ffffff\">pic_struct ${structs[$f]}</text>"
    echo "<text x=\"$((fx + width / 2))\" y=\"180\" font-family=\"DejaVu Sans\" font-size=\"13\" font-weight=\"normal\" text-anchor=\"middle\" fill=\"#222222\">$n fields: ${names[$f]}</text>"
    for ((i = 0; i < n; i++)); do
      p=${order:$i:1}
      x=$((x0 + slot_index * slot))
      cx=$((x + fw / 2))
      # Arrow from the frame down to the field.
      echo "<line x1=\"$cx\" y1=\"190\" x2=\"$cx\" y2=\"256\" stroke=\"#555555\" stroke-width=\"2\"/>"
      echo "<polygon points=\"$((cx - 6)),254 $((cx + 6)),254 $cx,264\" fill=\"#555555\"/>"
      # The field: a box whose lines of this parity carry the frame's colour.
      echo "<rect x=\"$x\" y=\"268\" width=\"$fw\" height=\"96\" fill=\"#ffffff\" stroke=\"#222222\" stroke-width=\"2\"/>"
      first=0
      [ "$p" = b ] && first=1
      for ((row = first; row < 16; row += 2)); do
        echo "<rect x=\"$((x + 1))\" y=\"$((268 + 1 + row * 6))\" width=\"$((fw - 2))\" height=\"6\" fill=\"$c\"/>"
      done
      word=top
      [ "$p" = b ] && word=bottom
      echo "<rect x=\"$((x + 8))\" y=\"290\" width=\"$((fw - 16))\" height=\"52\" rx=\"5\" fill=\"$l\" stroke=\"$c\" stroke-width=\"1\"/>"
      echo "<text x=\"$cx\" y=\"315\" font-family=\"DejaVu Sans\" font-size=\"20\" font-weight=\"bold\" text-anchor=\"middle\" fill=\"#111111\">${letters[$f]}</text>"
      echo "<text x=\"$cx\" y=\"334\" font-family=\"DejaVu Sans\" font-size=\"13\" font-weight=\"normal\" text-anchor=\"middle\" fill=\"#111111\">$word</text>"
      if [ "$i" -eq 2 ]; then
        echo "<text x=\"$cx\" y=\"382\" font-family=\"DejaVu Sans\" font-size=\"12\" font-weight=\"normal\" text-anchor=\"middle\" fill=\"#aa2222\">repeated</text>"
      fi
      slot_index=$((slot_index + 1))
    done
  done
  # Pairs of fields: the five interlaced frames of 29.97 video.
  for v in 0 1 2 3 4; do
    x=$((x0 + 2 * v * slot))
    x2=$((x + slot + fw))
    echo "<path d=\"M $x 398 L $x 408 L $x2 408 L $x2 398\" fill=\"none\" stroke=\"#444444\" stroke-width=\"2\"/>"
    echo "<text x=\"$(((x + x2) / 2))\" y=\"428\" font-family=\"DejaVu Sans\" font-size=\"13\" font-weight=\"normal\" text-anchor=\"middle\" fill=\"#222222\">video frame $((v + 1))</text>"
  done
  cat <<'TAIL'
<text x="40" y="462" font-family="DejaVu Sans" font-size="15" font-weight="normal" fill="#333333">Middle row: the fields the display shows, 59.94 per second; their parity runs top, bottom, top, bottom throughout.</text>
<text x="490" y="500" font-family="DejaVu Sans" font-size="15" font-weight="normal" text-anchor="middle" fill="#222222">4 film frames = 10 fields = 5 frames of 29.97 video, in about 1/6 of a second (4 / 23.976 = 10 / 59.94)</text>
<text x="490" y="526" font-family="DejaVu Sans" font-size="15" font-weight="normal" text-anchor="middle" fill="#222222">The cadence 5, 4, 6, 3 then starts again with the next four frames.</text>
</svg>
TAIL
} >"$svg"

rsvg-convert --background-color=white -o "$out/cadence.png" "$svg"
echo "Wrote $svg and $out/cadence.png" >&2

CADMERE_ROOT=$root CADMERE_UI_SCENARIOS=none CADMERE_SCREENSHOT="$(cd "$out" && pwd)/dialog.png" \
  bash "$root/scripts/test.d/40-windows.sh"
echo "Wrote $out/dialog.png" >&2
