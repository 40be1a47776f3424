#!/bin/bash
# The main job on the embedded default, the virtual recorder: builds the
# native tree and the recorder, sets up a blank CD-R in a recorder folder
# and runs the demo scenarios through the stand-in host, printing what a
# 1C script would see: the drive and the disc, then a folder backed up to
# the disc and into an ISO image file with the progress as the script polls
# it and the operation report. Both results are then read back with
# xorriso and isoinfo and every file is compared with its source.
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
vrec=$(find "$native/" -name vrec -type f -perm -u+x -not -path '*/CMakeFiles/*' | head -n 1)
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
  win=$(readlink -f "$win")  # the tests' helpers search below it
fi

# run_scenario NAME FILE: runs one scenario through the host (or COM under
# Wine) and prints what the script learnt; the whole transcript is kept.
rc=0
run_scenario() {
  local name=$1 scenario=$2
  echo "=== $name"
  if [ "$wine_mode" = 1 ]; then
    # The Wine run gets the demo's recorder folder itself.
    ARKBURN_WIN_BUILD_DIR="$win" ARKBURN_WINE_WORK="$demo/wine" ARKBURN_TEST_NAME="demo_$name" \
      ARKBURN_VREC_DIR="$demo/vrec" ARKBURN_SHOW_TRANSCRIPT=1 \
      bash "$src/tests/wine/scenario.sh" "$scenario" 2>"$demo/$name.out" || rc=$?
  else
    "$host" --vrec "$demo/vrec" "$scenario" >"$demo/$name.out" 2>&1 || rc=$?
  fi
  # What the script learnt, and the progress it polled.
  sed -n 's/^| //p; s/^ *Позиция = \([0-9]*\) ([A-Za-z_0-9]*) at \([0-9]*\) ms$/    Позиция \1 % at \2 ms/p;
          /^FAIL/,+1p; /^ERROR/p; /^RESULT/p' "$demo/$name.out"
  echo "(transcript: $demo/$name.out)"
}

run_scenario drive "$src/tools/demo/drive.v7s"

# The folder to back up: an accounting base as 1C keeps it, about 30 MB.
data="$demo/1C_Base"
python3 - "$data" "$wine_mode" <<'PY'
import os, random, sys
root, wine = sys.argv[1], sys.argv[2] == "1"
rng = random.Random(2005)
def put(rel, size):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(rng.randbytes(size))
put("1Cv7.MD", 8000000)
put("1SBKTTL.DBF", 14000000)
put("1SJOURN.DBF", 6000000)
put("1SENTRY.CDX", 350000)
put("USERDEF/users.usr", 2048)
put("ExtForms/Отчёт по складу.ert" if not wine else "ExtForms/Sklad report.ert", 77000)
put("ExtForms/empty.txt", 0)
put("SYSLOG/1cv7.mlg", 4321)
put("NEW_STRU/readme.txt", 1)
PY
iso="$demo/backup.iso"
rm -f "$iso"
# The scenario with the paths in the system form the component takes
# (a drive letter and backslashes: Z: under Wine, C: for the POSIX root).
python3 - "$src/tools/demo/backup.v7s.in" "$demo/backup.v7s" "$data" "$iso" "$wine_mode" <<'PY'
import sys
template, out, data, iso, wine = sys.argv[1:6]
drive = "Z:" if wine == "1" else "C:"
system = lambda p: drive + p.replace("/", "\\")
text = open(template, encoding="utf-8").read()
text = text.replace("@DATA@", system(data)).replace("@ISO@", system(iso))
open(out, "w", encoding="utf-8").write(text)
PY
# A paced drive, so the progress can be watched (about 23x CD).
"$vrec" "$demo/vrec" set knob.pace 4000
run_scenario backup "$demo/backup.v7s"

echo "=== the results read back by xorriso and isoinfo"
"$vrec" "$demo/vrec" show | sed -n '/^status/,/^speeds/p' | grep -v '^speeds'
python3 "$src/tools/demo/readback.py" "$demo/vrec/disc.img" 0 "$data" || rc=1
ls -l "$iso" 2>/dev/null | awk '{print "image file: " $NF ", " $5 " bytes"}'
python3 "$src/tools/demo/readback.py" "$iso" 0 "$data" || rc=1
exit "$rc"
