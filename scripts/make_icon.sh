#!/usr/bin/env bash
# Draws the dialog's icon: renders src/ui/cadmere.svg with ImageMagick at
# 16, 32 and 48 pixels (4, 8 and 32 bits per pixel each) and at 128 pixels
# (32 bits), and packs the ten images into src/ui/cadmere.ico.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" imagemagick python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 16 32 48 128; do
  convert -background none -density 300 "$root/src/ui/cadmere.svg" -resize "${size}x${size}" \
    -depth 8 "RGBA:$work/rgba-$size"
  for colors in 15 255; do
    # Palette images: opaque pixels quantised without dithering; the
    # transparent ones come from the mask of the full-colour image.
    convert -background none -density 300 "$root/src/ui/cadmere.svg" -resize "${size}x${size}" \
      -background black -alpha remove -dither None -colors "$colors" -depth 8 "RGB:$work/rgb-$size-$colors"
  done
done

python3 - "$work" "$root/src/ui/cadmere.ico" <<'PY'
import struct, sys
work, out = sys.argv[1], sys.argv[2]

def rows_bottom_up(size, row_bytes_of):
    return b"".join(row_bytes_of(y) for y in reversed(range(size)))

def pad4(b):
    return b + b"\0" * (-len(b) % 4)

def and_mask(size, opaque):
    def row(y):
        bits = bytearray((size + 7) // 8)
        for x in range(size):
            if not opaque[y * size + x]:
                bits[x // 8] |= 0x80 >> (x % 8)
        return pad4(bytes(bits))
    return rows_bottom_up(size, row)

def header(size, bpp, colors):
    return struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, 0, 0, 0, colors, 0)

def image(size, bpp):
    rgba = open(f"{work}/rgba-{size}", "rb").read()
    opaque = [rgba[i * 4 + 3] >= 128 for i in range(size * size)]
    if bpp == 32:
        def row(y):
            r = bytearray()
            for x in range(size):
                p = rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]
                r += bytes((p[2], p[1], p[0], p[3]))
            return bytes(r)
        return header(size, 32, 0) + rows_bottom_up(size, row) + and_mask(size, opaque)
    rgb = open(f"{work}/rgb-{size}-{15 if bpp == 4 else 255}", "rb").read()
    pixels = [rgb[i * 3:i * 3 + 3] if opaque[i] else b"\0\0\0" for i in range(size * size)]
    palette = [b"\0\0\0"] + sorted(set(pixels) - {b"\0\0\0"})
    count = 1 << bpp
    assert len(palette) <= count, (size, bpp, len(palette))
    index = {c: i for i, c in enumerate(palette)}
    palette_bytes = b"".join(bytes((c[2], c[1], c[0], 0)) for c in palette) + b"\0" * 4 * (count - len(palette))
    def row(y):
        idx = [index[pixels[y * size + x]] for x in range(size)]
        if bpp == 8:
            return pad4(bytes(idx))
        return pad4(bytes((idx[x] << 4) | (idx[x + 1] if x + 1 < size else 0) for x in range(0, size, 2)))
    return header(size, bpp, count) + palette_bytes + rows_bottom_up(size, row) + and_mask(size, opaque)

entries = [(s, b) for s in (16, 32, 48) for b in (4, 8, 32)] + [(128, 32)]
images = [image(s, b) for s, b in entries]
offset = 6 + 16 * len(entries)
directory = b""
for (s, b), data in zip(entries, images):
    colors = 16 if b == 4 else 0
    directory += struct.pack("<BBBBHHII", s, s, colors, 0, 1, b, len(data), offset)
    offset += len(data)
with open(out, "wb") as f:
    f.write(struct.pack("<HHH", 0, 1, len(entries)) + directory + b"".join(images))
PY
echo "wrote $root/src/ui/cadmere.ico"
