#!/bin/bash
# Makes the product's own CD and its download: the start window, the
# component, the manual, the licence and the examples, as an ISO image
# written by the product's own image writer (tools/mkimage) and as a zip of
# the same files.
#
#   tools/make-cd.sh [BUILD_ROOT]            builds what it needs (BUILD_ROOT/win,
#                                            BUILD_ROOT/native), then writes
#                                            BUILD_ROOT/cd/arkburn-cd.iso and
#                                            BUILD_ROOT/cd/arkburn.zip
#   tools/make-cd.sh --assemble WIN NATIVE OUT   only assembles, from built trees
#
# The disc's layout is the one the start window opens:
#   autorun.inf, autorun.exe
#   ExternalComponent\arkburn.dll, ExternalComponent\AKDS_1C manuals.chm
#   License\license.txt (Windows-1251, CRLF, as Notepad reads it)
#   Examples\*.1s (the manual's example modules)
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

find_built() {  # find_built TREE NAME
  local found
  found=$(find "$1" -name "$2" -type f -not -path '*/CMakeFiles/*' 2>/dev/null | head -n 1)
  [ -n "$found" ] || { echo "make-cd: $2 is not built in $1" >&2; exit 1; }
  printf '%s\n' "$found"
}

# dos_text IN OUT: a text file in Windows-1251 with CRLF line ends.
dos_text() { iconv -f UTF-8 -t CP1251 "$1" | sed 's/\r*$/\r/' >"$2"; }

assemble() {  # assemble WIN NATIVE OUT
  local win=$1 native=$2 out=$3
  local stage="$out/stage"
  rm -rf "$stage"
  mkdir -p "$stage/ExternalComponent" "$stage/License" "$stage/Examples"
  cp "$(find_built "$win" autorun.exe)" "$stage/autorun.exe"
  cp "$(find_built "$win" arkburn.dll)" "$stage/ExternalComponent/arkburn.dll"
  cp "$(find_built "$native/docs" 'AKDS_1C manuals.chm')" "$stage/ExternalComponent/AKDS_1C manuals.chm"
  dos_text "$src/docs/ru/license.txt" "$stage/License/license.txt"
  for example in "$src"/docs/ru/examples/*.1s; do
    dos_text "$example" "$stage/Examples/$(basename "$example")"
  done
  printf '[autorun]\r\nopen=autorun.exe\r\nicon=autorun.exe,0\r\nlabel=Arkadisk\r\n' >"$stage/autorun.inf"
  rm -f "$out/arkburn-cd.iso" "$out/arkburn.zip"
  "$(find_built "$native" mkimage)" "$stage"/autorun.inf "$stage"/autorun.exe "$stage"/ExternalComponent \
    "$stage"/License "$stage"/Examples -o "$out/arkburn-cd.iso" -V ARKBURN >/dev/null
  (cd "$stage" && zip -q -r -X "$out/arkburn.zip" .)
  echo "make-cd: $out/arkburn-cd.iso and $out/arkburn.zip"
}

if [ "${1:-}" = "--assemble" ]; then
  [ $# -eq 4 ] || { echo "usage: make-cd.sh --assemble WIN NATIVE OUT" >&2; exit 2; }
  mkdir -p "$4"
  assemble "$(cd "$2" && pwd)" "$(cd "$3" && pwd)" "$(cd "$4" && pwd)"
  exit 0
fi

root=${1:-$PWD/build}
mkdir -p "$root"
root=$(cd "$root" && pwd)
jobs=${ARKBURN_JOBS:-4}
cmake -S "$src" -B "$root/win" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/win" -j"$jobs" --target arkburn autorun
cmake -S "$src" -B "$root/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/native" -j"$jobs" --target mkimage manual_chm
mkdir -p "$root/cd"
assemble "$root/win" "$root/native" "$root/cd"
