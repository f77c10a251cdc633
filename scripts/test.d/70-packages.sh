#!/usr/bin/env bash
# The packages: builds the Debian packages, unpacks the program's into a
# temporary root and converts the bundled sample with the program installed
# there; checks the library's and the development package's contents and
# builds a program against them with pkg-config; checks that the
# manual page, --help and --version agree with the program and the build's
# version; builds the Windows zip from the MinGW build and lists what it holds.
set -euo pipefail
root=${CADMERE_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
"$root/scripts/deps.sh" cmake g++ make dpkg-dev groff-base ffmpeg file pkg-config libgstreamer1.0-dev \
  libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-bad libavformat-dev libavcodec-dev \
  libavutil-dev

fail() { echo "70-packages: $*" >&2; exit 1; }

version=$(sed -n 's/^project(Cadmere VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no version found in project() of CMakeLists.txt"

work=$(mktemp -d)
cleanup() {
  [ -d "$work/wine" ] && WINEPREFIX="$work/wine" wineserver -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# --- The Debian package -------------------------------------------------------
build=$root/build-pkg
cmake -S "$root" -B "$build" -DCADMERE_TESTS=OFF -DCADMERE_GSTREAMER=ON >/dev/null
cmake --build "$build" -j 8 >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >"$work/cpack-deb.log" 2>&1) || { cat "$work/cpack-deb.log" >&2; fail "cpack -G DEB failed"; }
deb=$(ls "$build"/cadmere_*.deb)
echo "built $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = cadmere ] || fail "package name is not cadmere"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), build says $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
dep_names=$(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g' | grep -v '^$' | sort -u)
for dep in $dep_names; do
  case $dep in
    libc6 | libstdc++6 | libgcc-s1) ;;
    # FFmpeg's libraries, through which the program reads and writes containers.
    libavformat[0-9]* | libavcodec[0-9]* | libavutil[0-9]*) ;;
    *) fail "dependency beyond the C++ runtime and FFmpeg's libraries: $dep" ;;
  esac
done
grep -qx 'libstdc++6' <<<"$dep_names" || fail "libstdc++6 missing from Depends"

dpkg -x "$deb" "$work/root"
prog=$work/root/usr/bin/cadmere
man=$work/root/usr/share/man/man1/cadmere.1
for f in "$prog" "$man" "$work/root/usr/share/doc/cadmere/copyright"; do
  [ -e "$f" ] || fail "not in the package: ${f#"$work"/root}"
done
grep -q '^MIT License' "$work/root/usr/share/doc/cadmere/copyright" || fail "the package's copyright file is not the MIT licence"

# The installed program converts the sample.
sample=$root/samples/sample.264
[ -s "$sample" ] || fail "the bundled sample $sample is missing (scripts/make_sample.sh makes it)"
cp "$sample" "$work/sample.264"
"$prog" "$work/sample.264" 2>"$work/log" || { cat "$work/log" >&2; fail "the installed program failed on the sample"; }
cat "$work/log"
grep -qx 'Done!' "$work/log" || fail "the installed program did not say Done!"
[ -s "$work/sample.pulldown.264" ] || fail "no output file sample.pulldown.264"
# Display order starts 5 4 6 3: top_field_first 1 0 0 1, repeat_pict 1 0 1 0.
cadence=$(ffprobe -v error -select_streams v -show_frames -show_entries frame=top_field_first,repeat_pict \
  -of csv=p=0 "$work/sample.pulldown.264" | grep . | cut -d, -f1,2 | head -8 | tr '\n' ' ')
[ "$cadence" = "1,1 0,0 0,1 1,0 1,1 0,0 0,1 1,0 " ] || fail "the output's fields read '$cadence'"
echo "installed program converted the sample; top_field_first,repeat_pict: $cadence"

# --- The library and its development package --------------------------------
libdeb=$(ls "$build"/libcadmere[0-9]*_*.deb)
devdeb=$(ls "$build"/libcadmere-dev_*.deb)
libpkg=$(dpkg-deb -f "$libdeb" Package)
echo "built $(basename "$libdeb") and $(basename "$devdeb")"
[ "$(dpkg-deb -f "$libdeb" Section)" = libs ] || fail "$libpkg is not in section libs"
[ "$(dpkg-deb -f "$devdeb" Depends)" = "$libpkg (= $version)" ] ||
  fail "libcadmere-dev depends on '$(dpkg-deb -f "$devdeb" Depends)', not $libpkg (= $version)"
dpkg -x "$libdeb" "$work/lib"
dpkg -x "$devdeb" "$work/lib"
so=$(cd "$work/lib" && find . -name 'libcadmere.so.*.*' | sed 's|^\./||')
[ -n "$so" ] || fail "$libpkg holds no libcadmere.so.N.N"
soname=$(readelf -d "$work/lib/$so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "lib${soname#lib}" = "$soname" ] && [ "${soname%.so.*}" = libcadmere ] || fail "the library's SONAME is '$soname'"
[ "$libpkg" = "libcadmere${soname#libcadmere.so.}" ] || fail "the package $libpkg is not named after the SONAME $soname"
dpkg-deb -c "$libdeb" >"$work/lib.list"
dpkg-deb -c "$devdeb" >"$work/dev.list"
grep -q "/${soname} -> " "$work/lib.list" || fail "$libpkg has no link $soname"
grep -q '/libcadmere.so ->' "$work/lib.list" && fail "$libpkg holds the development link libcadmere.so"
grep -q "/libcadmere.so -> $soname" "$work/dev.list" || fail "libcadmere-dev has no link libcadmere.so -> $soname"
dpkg-deb -e "$libdeb" "$work/libctl"
grep -q "^libcadmere ${soname#libcadmere.so.} $libpkg" "$work/libctl/shlibs" || fail "$libpkg has no shlibs entry"
# A program built against the unpacked packages with pkg-config converts
# the sample as the program does.
pc=$(cd "$work/lib" && find . -name cadmere.pc | sed 's|^\./||')
[ -n "$pc" ] || fail "libcadmere-dev holds no cadmere.pc"
cat >"$work/pc.cpp" <<'CPP'
#include <cadmere/cadmere.h>
int main(int argc, char** argv) {
  cadmere::Options options;
  options.output = argv[2];
  cadmere::Frontend frontend;
  return argc == 3 && cadmere::Convert(argv[1], options, frontend).status == cadmere::Status::Done ? 0 : 1;
}
CPP
# shellcheck disable=SC2046
g++ -std=c++17 -o "$work/pc" "$work/pc.cpp" $(PKG_CONFIG_PATH=$work/lib/${pc%/cadmere.pc} pkg-config --cflags --libs cadmere)
LD_LIBRARY_PATH=$work/lib/$(dirname "$so") "$work/pc" "$root/samples/sample.264" "$work/pc.264" ||
  fail "the program built with pkg-config against the packages did not convert the sample"
cmp -s "$work/pc.264" "$work/sample.pulldown.264" || fail "the library's conversion of the sample is not the program's"
echo "$soname in $libpkg; a program built with pkg-config against libcadmere-dev converts the sample"

# The element's package: the plugin where GStreamer looks, on the library's
# package, found by gst-inspect-1.0 and converting the sample as the program
# does.
gstdeb=$(ls "$build"/gstreamer1.0-cadmere_*.deb)
case $(dpkg-deb -f "$gstdeb" Depends) in
  "$libpkg (= $version), libgstreamer1.0-0"*) ;;
  *) fail "gstreamer1.0-cadmere depends on '$(dpkg-deb -f "$gstdeb" Depends)'" ;;
esac
dpkg -x "$gstdeb" "$work/lib"
plugin=$(cd "$work/lib" && find . -path '*/gstreamer-1.0/libgstcadmere.so' | sed 's|^\./||')
[ "$(dirname "$plugin")" = "$(dirname "$so")/gstreamer-1.0" ] ||
  fail "the plugin is at '$plugin', not beside the library"
export GST_PLUGIN_PATH=$work/lib/$(dirname "$plugin") GST_REGISTRY=$work/registry.bin
gst-inspect-1.0 cadmerepulldown >"$work/inspect.txt" 2>&1 ||
  { cat "$work/inspect.txt" >&2; fail "gst-inspect-1.0 finds no cadmerepulldown"; }
gst-launch-1.0 -q filesrc location="$sample" ! h264parse ! cadmerepulldown ! mpegtsmux ! \
  filesink location="$work/sample.ts" ||
  fail "the packaged element failed on the sample"
[ -s "$work/sample.ts" ] || fail "the packaged element wrote no MPEG-TS"
unset GST_PLUGIN_PATH GST_REGISTRY
echo "gstreamer1.0-cadmere: $plugin, documented by gst-inspect-1.0, converts the sample into MPEG-TS"

# --- Version, options and manual page agree -----------------------------------
[ "$("$prog" --version)" = "Cadmere $version" ] || fail "--version says '$("$prog" --version)', build says $version"
grep -q "^\.TH CADMERE 1 .*\"Cadmere $version\"" "$man" || fail "the installed manual page does not carry version $version"
warnings=$(groff -man -Tutf8 -ww -z "$root/docs/cadmere.1" 2>&1)
[ -z "$warnings" ] || fail "groff warns about docs/cadmere.1: $warnings"

help_options=$("$prog" --help | sed -n '/^Options:/,/^$/p' | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)
man_options=$(sed -n '/^\.SH OPTIONS/,/^\.SH [^O]/p' "$root/docs/cadmere.1" | grep -A1 '^\.TP' | grep '^\.B' |
  sed 's/\\-/-/g' | grep -oE '(^|[ "])--?[a-z][a-z-]*' | tr -d ' "' | sort -u)
[ -n "$help_options" ] || fail "no options found in --help"
if [ "$help_options" != "$man_options" ]; then
  diff <(echo "$help_options") <(echo "$man_options") >&2 || true
  fail "the options of --help (<) and of the manual page (>) differ"
fi
# An option that takes a value is given one of the kind its line in --help
# names ("-o, --output FILE", "--fps RATE").
usage_options=$("$prog" --help | sed -n '/^Options:/,/^$/p')
for opt in $help_options; do
  line=$(grep -E -- "^ +($opt[ ,]|-[a-z], $opt( |\$))" <<<"$usage_options" | head -1)
  case $(sed -E 's/^ +(-[a-z], )?--?[a-z][a-z-]*( ([A-Z]+))?.*/\3/' <<<"$line") in
    FILE) value=(x.264) ;;
    DIR) value=(.) ;;
    NAME) value=(32) ;;
    CADENCE) value=(32) ;;
    RATE) value=(24000/1001) ;;
    "") value=() ;;
    *) fail "--help names a value of $opt that this check does not know: $line" ;;
  esac
  "$prog" "$opt" "${value[@]}" --help >/dev/null 2>&1 || fail "the program does not accept its documented option $opt"
done
if "$prog" --no-such-option >/dev/null 2>&1; then fail "an unknown option was accepted"; fi
echo "options agree: $(echo $help_options)"

# --- The README's pictures ----------------------------------------------------
# Every picture the README shows exists, and the cadence picture is what the
# project's script draws.
for picture in $(grep -oE '\]\(docs/[^)]+\)' "$root/README.md" | sed 's/^](//; s/)$//'); do
  [ -s "$root/$picture" ] || fail "the README shows $picture, which does not exist"
done
"$root/scripts/make_docs_pictures.sh" "$work/pictures" 2>/dev/null
cmp -s "$work/pictures/cadence.svg" "$root/docs/cadence.svg" ||
  fail "docs/cadence.svg is not what scripts/make_docs_pictures.sh draws; run the script"
[ "$(file -b "$root/docs/cadence.png" | cut -d, -f2)" = "$(file -b "$work/pictures/cadence.png" | cut -d, -f2)" ] ||
  fail "docs/cadence.png does not have the size scripts/make_docs_pictures.sh gives it; run the script"
echo "the README's pictures exist; docs/cadence.svg is the script's"

# --- The Windows zip ----------------------------------------------------------
# The MinGW build of stage 40 (the preset mingw-w64, build-mingw), made here
# the same way when it is not there.
win=${CADMERE_WIN_BUILD:-$root/build-mingw}
"$root/scripts/deps.sh" g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
[ -f "$root/cmake/mingw-w64-x86_64.cmake" ] || fail "no toolchain file cmake/mingw-w64-x86_64.cmake for the MinGW build"
cmake --preset mingw-w64 -S "$root" -B "$win" >/dev/null
cmake --build "$win" -j "$(nproc)" >"$work/build-win.log" 2>&1 || { tail -30 "$work/build-win.log" >&2; fail "the MinGW build failed"; }
rm -f "$win"/Cadmere-*-win64.zip
(cd "$win" && cpack -G ZIP >"$work/cpack-zip.log" 2>&1) || { cat "$work/cpack-zip.log" >&2; fail "cpack -G ZIP failed"; }
zip=$win/Cadmere-$version-win64.zip
[ -f "$zip" ] || fail "cpack made no $(basename "$zip")"
echo "built $(basename "$zip"), holding:"
cmake -E tar tf "$zip" | tee "$work/zip.txt"
top=Cadmere-$version-win64
for f in cadmere.exe cadmere-cli.exe README.txt LICENSE.txt; do
  grep -qx "$top/$f" "$work/zip.txt" || fail "$f is not in the zip"
done

# Each program must run from the unzipped folder alone: every DLL it imports is
# part of Windows or lies beside it in the zip.
(cd "$work" && cmake -E tar xf "$zip")
for exe in cadmere.exe cadmere-cli.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$work/$top/$exe" | sed -n 's/^\s*DLL Name: //p')
  for dll in $dlls; do
    lower=${dll,,}
    case $lower in
      kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | comdlg32.dll | shell32.dll | advapi32.dll | \
        msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll | ole32.dll | shlwapi.dll | uxtheme.dll | ws2_32.dll) ;;
      *) [ -f "$work/$top/$dll" ] || fail "$exe needs $dll, which is neither part of Windows nor in the zip" ;;
    esac
  done
  echo "$exe imports: $(echo $dlls)"
done
# The dialog's version resource says the build's version.
for key in FileVersion ProductVersion; do
  value=$(strings -el -n 3 "$work/$top/cadmere.exe" | grep -A1 -x "$key" | sed -n 2p)
  [ "$value" = "$version" ] || fail "cadmere.exe's $key is '$value', build says $version"
done
# The command-line program from the zip runs and converts the sample.
"$root/scripts/deps.sh" wine wine64
export WINEPREFIX="$work/wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cli_version=$(wine "$work/$top/cadmere-cli.exe" --version 2>/dev/null | tr -d '\r')
[ "$cli_version" = "Cadmere $version" ] || fail "the zip's cadmere-cli.exe --version says '$cli_version'"
cp "$sample" "$work/$top/sample.264"
(cd "$work/$top" && wine cadmere-cli.exe sample.264 2>"$work/wine.log" >/dev/null) || { cat "$work/wine.log" >&2; fail "the zip's cadmere-cli.exe failed on the sample"; }
tr -d '\r' <"$work/wine.log" | grep -qx 'Done!' || { cat "$work/wine.log" >&2; fail "the zip's cadmere-cli.exe did not say Done!"; }
cmp -s "$work/$top/sample.pulldown.264" "$work/sample.pulldown.264" || fail "the zip's cadmere-cli.exe wrote another output than the Debian package's program"
echo "the zip's cadmere-cli.exe says $cli_version and converts the sample as the native program does"
grep -q $'\r$' "$work/$top/README.txt" || fail "README.txt in the zip does not have Windows line ends"
grep -q 'MIT License' "$work/$top/LICENSE.txt" || fail "LICENSE.txt in the zip is not the licence"
echo "70-packages: all checks passed"
