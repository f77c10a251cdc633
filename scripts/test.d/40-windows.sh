#!/usr/bin/env bash
# The Windows programs: cross-builds cadmere.exe (the dialog) and
# cadmere-cli.exe with MinGW-w64, then, under Wine on a virtual X display of
# its own, drives the dialog with tests/ui's driver and runs the command-line
# checks against cadmere-cli.exe.
#
# CADMERE_SCREENSHOT=FILE also takes a picture of the dialog mid-conversion.
# CADMERE_UI_SCENARIOS="convert batch ..." runs only those scenarios of the
# driver (tests/ui/ui_driver.cpp names them); CADMERE_UI_SCENARIOS=none runs
# none of them, nor the command-line checks, and with CADMERE_SCREENSHOT only
# takes the picture (scripts/make_docs_pictures.sh does so).
# CADMERE_WIN_BUILD and CADMERE_NATIVE_BUILD name other build folders than
# build-mingw and build.
set -euo pipefail
root=${CADMERE_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
"$root/scripts/deps.sh" cmake make g++-mingw-w64-x86-64-posix wine wine64 fonts-wine xvfb imagemagick \
  libxrender1 libxrandr2 libxi6 libxcursor1 libxinerama1 libxcomposite1 x264 ffmpeg python3

# --- build -----------------------------------------------------------------
win_build=${CADMERE_WIN_BUILD:-$root/build-mingw}
cmake --preset mingw-w64 -S "$root" -B "$win_build" >/dev/null
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cmake --build "$win_build" -j "$jobs"
# The native program whose output the Windows programs must match (built by
# the native stage; built here when missing).
native_build=${CADMERE_NATIVE_BUILD:-$root/build}
native="$native_build/cadmere"
if [ ! -x "$native" ]; then
  cmake -S "$root" -B "$native_build" >/dev/null
  cmake --build "$native_build" -j "$jobs" --target cadmere
fi

# --- a display and a Wine prefix of our own ---------------------------------
tmp=$(mktemp -d /tmp/cadmere-win.XXXXXX)
xvfb_pid=""
export WINEPREFIX="$tmp/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine turns Unix names and arguments into UTF-16 by the locale's character
# set; the Windows side keeps its single-byte ANSI code page, which holds no
# Cyrillic, so the Cyrillic names below reach the programs only through the
# wide-character API.
export LC_ALL=C.UTF-8
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { cat "$tmp/xvfb.log"; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/display")"
echo "Xvfb on $DISPLAY, Wine prefix $WINEPREFIX"

timeout 300 wineboot -i >"$tmp/wineboot.log" 2>&1
# One Wine desktop window, drawn by Wine itself as Windows draws its
# desktop, captions and frames included.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
wineserver -w

# --- input streams -----------------------------------------------------------
work="$tmp/work"
mkdir -p "$work"
make_stream() {  # OUT RATE FRAMES
  ffmpeg -v error -f lavfi -i "testsrc2=size=320x240:rate=$2" -frames:v "$3" -pix_fmt yuv420p \
    -f yuv4mpegpipe - | x264 --quiet --demuxer y4m --fps "$2" --keyint 24 -o "$1" - 2>/dev/null
}
if [ -f "$root/samples/sample.264" ]; then
  cp "$root/samples/sample.264" "$work/sample.264"
else
  make_stream "$work/sample.264" 24000/1001 48
fi
if [ -f "$root/tests/fixtures/fps25.264" ]; then
  cp "$root/tests/fixtures/fps25.264" "$work/refused.264"
else
  make_stream "$work/refused.264" 25 24
fi
# Long enough that Abort lands in the middle of a pass.
: >"$work/big.264"
while [ "$(stat -c %s "$work/big.264")" -lt 20000000 ]; do cat "$work/sample.264" >>"$work/big.264"; done
# The sample followed by three units of the reserved types 23, 22 and 23, of
# lengths 20, 21 and 22 bytes: two distinct warning texts (one for each type,
# whatever the length), the first one twice.
python3 - "$work/sample.264" "$work/undef.264" "$work/undef.types" <<'PY'
import sys
sample, out, types = sys.argv[1:]
unit = lambda t, n: b"\0\0\0\1" + bytes([t]) + b"\x55" * (n - 1)
open(out, "wb").write(open(sample, "rb").read() + unit(23, 20) + unit(22, 21) + unit(23, 22))
open(types, "w").write("23 22\n")
PY
# For the options row: a stream whose VUI has no timing, one at 29.97 for
# --pulldown double, and the converted sample to undo.
cp "$root/tests/fixtures/no_timing.264" "$work/no_timing.264"
cp "$root/tests/fixtures/open25.264" "$work/open25.264"
make_stream "$work/video2997.264" 30000/1001 48
native_ref() {  # INPUT REF ARGS...: the native program's output for INPUT under ARGS, kept as REF
  local in=$1 ref=$2
  shift 2
  "$native" --no-prompt -q "$@" -o "$ref" "$in" 2>/dev/null
}
for name in sample big undef; do native_ref "$work/$name.264" "$work/$name.ref"; done
native_ref "$work/no_timing.264" "$work/no_timing.ref" --fps 24000/1001
native_ref "$work/video2997.264" "$work/double.ref" --pulldown double
native_ref "$work/sample.ref" "$work/sample.film.ref" --undo

# --- the dialog ----------------------------------------------------------------
status=0
win() { winepath -w "$1" 2>/dev/null; }
driver=(timeout 900 wine "$win_build/cadmere_ui_driver.exe" "$(win "$win_build/cadmere.exe")" "$(win "$work")")
scenarios=${CADMERE_UI_SCENARIOS:-}
set_dpi() {  # DOTS-PER-INCH: the screen's resolution as Wine's programs see it, from their next start
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wineserver -k
}
if [ "$scenarios" != none ]; then
  # shellcheck disable=SC2086 # a list of names
  "${driver[@]}" $scenarios 2>"$tmp/driver.err" | tr -d '\r' || status=1
  if [ -z "$scenarios" ]; then
    # Texts fit their controls at any resolution: again at 144 dpi, where
    # the dialog's font is one and a half times as large.
    echo "# at 144 dpi"
    set_dpi 144
    "${driver[@]}" template labels 2>>"$tmp/driver.err" | tr -d '\r' || status=1
    set_dpi 96
  fi
  [ "$status" -eq 0 ] || { echo "--- driver stderr"; tail -n 40 "$tmp/driver.err"; }
fi

if [ -n "${CADMERE_SCREENSHOT:-}" ]; then
  rm -f "$work/shot.ready" "$work/shot.taken"
  "${driver[@]}" screenshot 2>>"$tmp/driver.err" | tr -d '\r' >"$tmp/shot.log" &
  shot_pid=$!
  for _ in $(seq 600); do [ -s "$work/shot.ready" ] && break; sleep 0.1; done
  import -window root "$tmp/screen.png"
  touch "$work/shot.taken"
  # The dialog with a margin of the desktop around it.
  read -r x y w h < <(tr -d '\r' <"$work/shot.ready") || true
  m=24
  convert "$tmp/screen.png" -crop "$((w + 2 * m))x$((h + 2 * m))+$((x - m))+$((y - m))" +repage \
    "$CADMERE_SCREENSHOT"
  wait "$shot_pid" || status=1
  cat "$tmp/shot.log"
  echo "screenshot: $CADMERE_SCREENSHOT"
fi

[ "$scenarios" != none ] || exit $status

# --- the command line under Wine -------------------------------------------------
cli="$win_build/cadmere-cli.exe"
passed=0
failed=0
check() {  # WHAT CONDITION...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok - cli: $what"
  else
    failed=$((failed + 1))
    echo "FAILED - cli: $what"
  fi
}
run_cli() {  # EXPECTED-CODE ARGS...: runs cadmere-cli.exe, keeps its output in $tmp/cli.out
  local want=$1 code=0
  shift
  wine "$cli" "$@" >"$tmp/cli.out" 2>"$tmp/cli.err" </dev/null || code=$?
  [ "$code" -eq "$want" ] || { echo "exit code $code, wanted $want"; cat "$tmp/cli.err"; return 1; }
}
cli_dir="$tmp/cli"
mkdir -p "$cli_dir"
cp "$work/sample.264" "$cli_dir/sample.264"
check "converts the sample (exit 0)" run_cli 0 --no-prompt "$(win "$cli_dir/sample.264")"
check "the output is byte for byte the native program's" cmp "$cli_dir/sample.pulldown.264" "$work/sample.ref"
: >"$cli_dir/empty.264"
check "an empty file is refused (exit 1)" run_cli 1 --no-prompt "$(win "$cli_dir/empty.264")"
check "as empty" grep -q "No H.264 video found in the file (it is empty)" "$tmp/cli.err"
check "with no output" test ! -e "$cli_dir/empty.pulldown.264"
check "a missing file ends with exit code 1" run_cli 1 --no-prompt "$(win "$cli_dir/missing.264")"
check "and says \"Cannot open input file\"" grep -q "Cannot open input file" "$tmp/cli.err"
check "no file at all is a usage error (exit 2)" run_cli 2
check "--version prints the version" run_cli 0 --version
version=$(sed -n 's/^project(Cadmere VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
check "as \"Cadmere $version\"" grep -qx "Cadmere $version" <(tr -d '\r' <"$tmp/cli.out")
cp "$work/refused.264" "$cli_dir/refused.264"
check "a 25 fps stream is refused (exit 1)" run_cli 1 --no-prompt "$(win "$cli_dir/refused.264")"
mkdir -p "$cli_dir/Фильм"
cp "$work/sample.264" "$cli_dir/Фильм/проба.264"
check "converts Фильм/проба.264 (exit 0)" run_cli 0 --no-prompt "$(win "$cli_dir/Фильм/проба.264")"
check "into Фильм/проба.pulldown.264, byte for byte the native program's" \
  cmp "$cli_dir/Фильм/проба.pulldown.264" "$work/sample.ref"
rm -f "$cli_dir/sample.pulldown.264" "$cli_dir/Фильм/проба.pulldown.264"
check "two files, the second named in Cyrillic (exit 0)" \
  run_cli 0 "$(win "$cli_dir/sample.264")" "$(win "$cli_dir/Фильм/проба.264")"
check "both converted" cmp "$cli_dir/Фильм/проба.pulldown.264" "$work/sample.ref"
check "the first too" cmp "$cli_dir/sample.pulldown.264" "$work/sample.ref"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit $status
