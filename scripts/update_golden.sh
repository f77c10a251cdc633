#!/usr/bin/env bash
# Writes tests/golden/outputs.md5: the md5 of the output of the command-line
# program for every fixture stream (tests/fixtures, samples), which the
# golden test compares byte for byte. Run it only when a change is meant to
# alter outputs, and check the changed lines in the diff.
# CADMERE=PROGRAM takes that program instead of building one (in build-golden).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" cmake g++ make coreutils
if [ -n "${CADMERE:-}" ]; then
  program=$CADMERE
else
  cmake -S "$root" -B "$root/build-golden" -DCADMERE_TESTS=OFF >/dev/null
  cmake --build "$root/build-golden" -j "$(nproc)" --target cadmere >/dev/null
  program="$root/build-golden/cadmere"
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
list="$root/tests/golden/outputs.md5"
{
  echo "# md5 of the conversion output of each fixture stream (no-output: the run"
  echo "# made no output file). Written by scripts/update_golden.sh; checked by"
  echo "# tests/golden/golden_test.cpp."
  cd "$root"
  find tests/fixtures samples -type f \( -name '*.264' -o -name '*.h264' \) ! -name '*.pulldown.264' 2>/dev/null |
    LC_ALL=C sort | while read -r stream; do
      input="$tmp/$(basename "$stream")"
      output="${input%.*}.pulldown.264"
      cp "$stream" "$input"
      rm -f "$output"
      # Refused streams end with an error; their (partial) output counts all the same.
      "$program" -q --no-prompt "$input" </dev/null >/dev/null 2>&1 || true
      if [ -f "$output" ]; then
        sum=$(md5sum <"$output" | cut -d' ' -f1)
      else
        sum=no-output
      fi
      rm -f "$input" "$output"
      echo "$sum  $stream"
    done
} >"$list.tmp"
mv "$list.tmp" "$list"
echo "Wrote $list ($(grep -vc '^#' "$list") streams)" >&2
