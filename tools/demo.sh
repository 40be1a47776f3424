#!/bin/bash
# The main job on the embedded default, the virtual recorder: builds the
# native tree and the recorder, sets up a blank CD-R in a recorder folder
# and runs the demo scenarios through the stand-in host, printing what a
# 1C script would see.
#
#   tools/demo.sh [BUILD_ROOT]          (default: ./build)
#   tools/demo.sh --wine [BUILD_ROOT]   the same through real COM under Wine
#                                       (builds the Windows tree too)
#
# The recorder folder is BUILD_ROOT/demo/vrec; tools/vrec/README.md tells
# how to set up other discs in it.
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
wine_mode=0
if [ "${1:-}" = "--wine" ]; then
  wine_mode=1
  shift
fi
root=${1:-$PWD/build}
mkdir -p "$root"
root=$(cd "$root" && pwd)
jobs=${ARKBURN_JOBS:-4}
native="$root/native"
win="$root/win"
demo="$root/demo"

echo "=== build (native)"
cmake -S "$src" -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The recorder tool sets up the disc; the native host runs the scenarios
# unless they go through Wine.
targets=(vrec)
[ "$wine_mode" = 1 ] || targets+=(v7host-native)
cmake --build "$native" -j"$jobs" --target "${targets[@]}"
vrec=$(find "$native" -name vrec -type f -perm -u+x -not -path '*/CMakeFiles/*' | head -n 1)
host="$native/tools/v7host/v7host-native"
[ -n "$vrec" ] || { echo "the virtual recorder tool (vrec) was not built" >&2; exit 1; }

echo "=== a blank CD-R in the virtual recorder"
rm -rf "$demo"
mkdir -p "$demo/vrec"
"$vrec" "$demo/vrec" new cd-r
"$vrec" "$demo/vrec" show

if [ "$wine_mode" = 1 ]; then
  echo "=== build (windows)"
  cmake -S "$src" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$win" -j"$jobs"
fi

rc=0
for scenario in "$src"/tools/demo/*.v7s; do
  name=$(basename "$scenario" .v7s)
  echo "=== $name"
  if [ "$wine_mode" = 1 ]; then
    # The Wine run gets the demo's recorder folder itself.
    ARKBURN_WIN_BUILD_DIR="$win" ARKBURN_WINE_WORK="$demo/wine" ARKBURN_TEST_NAME="demo_$name" \
      ARKBURN_VREC_DIR="$demo/vrec" ARKBURN_SHOW_TRANSCRIPT=1 \
      bash "$src/tests/wine/scenario.sh" "$scenario" 2>"$demo/$name.out" || rc=$?
  else
    "$host" --vrec "$demo/vrec" "$scenario" >"$demo/$name.out" 2>&1 || rc=$?
  fi
  # What the script learnt; the whole transcript is in the file.
  sed -n 's/^| //p; /^FAIL/,+1p; /^ERROR/p; /^RESULT/p' "$demo/$name.out"
  echo "(transcript: $demo/$name.out)"
done
exit "$rc"
