#!/usr/bin/env bash
# The engine as another project uses it: installs the development component
# of this build into a temporary prefix, checks what it holds, builds the
# consumer project against it and checks that its conversions are byte for
# byte the cadmere program's, alone and two at once on two threads.
# Environment (set by CMakeLists.txt): CADMERE, CADMERE_BUILD, CADMERE_SOURCE,
# CMAKE, CXX, CADMERE_CONSUMER_FLAGS, CADMERE_GENERATOR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${CADMERE:?}" "${CADMERE_BUILD:?}" "${CADMERE_SOURCE:?}"
export CMAKE=${CMAKE:-cmake}
work=$(mktemp -d /tmp/cadmere-consumer.XXXXXX)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
check() {  # WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok - $what"
  else
    failed=$((failed + 1))
    echo "FAILED - $what"
  fi
}

configure=(-DCMAKE_CXX_COMPILER="${CXX:-c++}" -DCMAKE_CXX_FLAGS="${CADMERE_CONSUMER_FLAGS:-}")
[ -n "${CADMERE_GENERATOR:-}" ] && configure+=(-G "$CADMERE_GENERATOR")
"$here/build_consumer.sh" "$CADMERE_BUILD" "$work/prefix" "$work/consumer" "${configure[@]}"
consumer=$work/consumer/cadmere_consumer

version=$(sed -n 's/^project(Cadmere VERSION \([0-9.]*\).*/\1/p' "$CADMERE_SOURCE/CMakeLists.txt")

# --- What the components install ---------------------------------------------
package_dir=$(sed -n 's/^Cadmere_DIR:PATH=//p' "$work/consumer/CMakeCache.txt")
libdir=${package_dir%/cmake/Cadmere}
libdir=${libdir#"$work/prefix/"}
check "find_package took Cadmere from the prefix ($package_dir)" \
  test "$package_dir" = "$work/prefix/$libdir/cmake/Cadmere"
(cd "$work/prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) >"$work/installed"
LC_ALL=C sort >"$work/wanted" <<LIST
include/cadmere/cadmere.h
include/cadmere/picture_times.h
include/cadmere/stream.h
$libdir/cmake/Cadmere/CadmereConfig.cmake
$libdir/cmake/Cadmere/CadmereConfigVersion.cmake
$libdir/cmake/Cadmere/CadmereTargets.cmake
$libdir/libcadmere.a
$libdir/libcadmere.so
$libdir/libcadmere.so.0
$libdir/libcadmere.so.$version.0
$libdir/pkgconfig/cadmere.pc
share/doc/libcadmere-dev/copyright
share/doc/libcadmere0/copyright
LIST
# The per-configuration part of the exported targets is named after the
# build type.
installed_listed() { grep -v "^$libdir/cmake/Cadmere/CadmereTargets-.*\.cmake\$" "$work/installed" | diff - "$work/wanted"; }
check "the components hold the public headers, the libraries, the CMake package and cadmere.pc, nothing else" \
  installed_listed
check "the exported targets say where the library is for the build type" \
  grep -q "^$libdir/cmake/Cadmere/CadmereTargets-.*\.cmake\$" "$work/installed"
check "the package version is the project's ($version)" \
  grep -q "PACKAGE_VERSION \"$version\"" "$work/prefix/$libdir/cmake/Cadmere/CadmereConfigVersion.cmake"
check "the library's VersionString is the program's" test "$("$consumer" version)" = "$("$CADMERE" --version)"

# --- The shared library ---------------------------------------------------------
lib=$work/prefix/$libdir/libcadmere.so.$version.0
check "the shared library's SONAME is libcadmere.so.0" \
  sh -c "readelf -d '$lib' | grep -q 'Library soname: \[libcadmere.so.0\]'"
check "the CMake package's Cadmere::cadmere is the shared library" \
  sh -c "readelf -d '$consumer' | grep -q 'Shared library: \[libcadmere.so.0\]'"
# Only the public API: functions and classes of namespace cadmere (names
# beginning with a capital) and the run-time type information of the
# classes a program derives from, all of version CADMERE_0.
nm -DC --defined-only "$lib" | sed 's/^[0-9a-f]* [A-Za-z] //' >"$work/exported"
exported_api_only() {
  local api='^(cadmere::[A-Z]|(vtable|typeinfo|typeinfo name) for cadmere::(Frontend|StreamOutput)@)'
  ! grep -v -E "$api" "$work/exported" |
    grep -vx 'CADMERE_0' | grep . &&
    ! grep -v '@@CADMERE_0$' "$work/exported" | grep -vx 'CADMERE_0' | grep . &&
    grep -q '^cadmere::StreamConverter::Push(' "$work/exported" && grep -q '^cadmere::Convert(' "$work/exported"
}
check "the shared library exports the public API alone ($(wc -l <"$work/exported") symbols)" exported_api_only
# A program built with pkg-config alone, run against the installed library.
export PKG_CONFIG_PATH=$work/prefix/$libdir/pkgconfig
pc_flags=$(pkg-config --cflags --libs cadmere)
check "pkg-config says the prefix's version ($version)" test "$(pkg-config --modversion cadmere)" = "$version"
# shellcheck disable=SC2086
check "a program builds with pkg-config --cflags --libs cadmere" \
  "${CXX:-c++}" -std=c++20 ${CADMERE_CONSUMER_FLAGS:-} -o "$work/pc_consumer" "$here/project/main.cpp" \
  $pc_flags -pthread
pc_consumer() { LD_LIBRARY_PATH=$work/prefix/$libdir "$work/pc_consumer" "$@"; }

# --- Conversions --------------------------------------------------------------
fixtures=("$CADMERE_SOURCE/tests/fixtures/high.264" "$CADMERE_SOURCE/tests/fixtures/hrd_vbr.264"
  "$CADMERE_SOURCE/samples/sample.264")
mkdir -p "$work/cli" "$work/lib" "$work/default" "$work/pair1" "$work/pair2"
for f in "${fixtures[@]}"; do
  [ -s "$f" ] || { echo "check.sh: fixture $f is missing" >&2; exit 1; }
  name=$(basename "$f" .264)
  cp "$f" "$work/cli/$name.264"
  "$CADMERE" --no-prompt -q "$work/cli/$name.264"
  check "$name: the consumer converts it (explicit output)" "$consumer" convert "$f" "$work/lib/$name.out.264"
  check "$name: into the cadmere program's output" cmp "$work/lib/$name.out.264" "$work/cli/$name.pulldown.264"
  check "$name: the program built with pkg-config converts it" pc_consumer convert "$f" "$work/lib/$name.pc.264"
  check "$name: into the cadmere program's output" cmp "$work/lib/$name.pc.264" "$work/cli/$name.pulldown.264"
  cp "$f" "$work/default/$name.264"
  check "$name: the consumer converts it (default output name)" "$consumer" convert "$work/default/$name.264"
  check "$name: into the cadmere program's output" cmp "$work/default/$name.pulldown.264" "$work/cli/$name.pulldown.264"
  check "$name: the consumer pushes it unit by unit through the engine without files" \
    "$consumer" stream "$f" "$work/lib/$name.stream.264"
  check "$name: into the cadmere program's output" cmp "$work/lib/$name.stream.264" "$work/cli/$name.pulldown.264"
done
# One stream that gets synthesized picture-timing messages and one whose own
# are rewritten, then the larger sample beside the second.
check "high and hrd_vbr on two threads at once give their outputs made alone" \
  "$consumer" threads "${fixtures[0]}" "${fixtures[1]}" "$work/pair1"
check "the threads' output of high is the cadmere program's" \
  cmp "$work/pair1/1-high.threads.264" "$work/cli/high.pulldown.264"
check "sample and hrd_vbr on two threads at once give their outputs made alone" \
  "$consumer" threads "${fixtures[2]}" "${fixtures[1]}" "$work/pair2"
check "the threads' output of hrd_vbr is the cadmere program's" \
  cmp "$work/pair2/2-hrd_vbr.threads.264" "$work/cli/hrd_vbr.pulldown.264"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
