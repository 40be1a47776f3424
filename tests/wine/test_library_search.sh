#!/bin/bash
# Where the component looks for WNASPI32.DLL: by full path in its own
# folder, the host program's folder and the system folder. A library of
# that name left in the current folder (in 1C often the infobase folder on
# a share every user may write to) or in a folder along PATH is never
# loaded: the stand-in planted there leaves a mark when it is. The
# recorder's WNASPI32.DLL beside the component, or beside the host program
# alone, is still the one that answers.
. "$(dirname "$0")/lib.sh"
wine_test_begin

planted=$(require_win_artifact planted_library.dll) || exit $?
recorder_test_begin
vrec_scene dvd+r

# No WNASPI32.DLL in the system folder, as on most Windows computers: the
# prefix's placeholder for Wine's own goes (a link to the pristine one).
# With it there, Wine's loader takes a bare or ".\" name for the system
# folder's file and never looks in the current folder.
rm -f "$(drive_c)/windows/system32/wnaspi32.dll"

# The infobase folder the host runs in, and a folder along PATH, each with a planted library.
infobase="$TEST_DIR/infobase"
onpath="$TEST_DIR/onpath"
mkdir -p "$infobase" "$onpath"
cp "$planted" "$infobase/WNASPI32.DLL"
cp "$planted" "$onpath/WNASPI32.DLL"
export WINEPATH
WINEPATH=$(win_path "$onpath")

cat >"$TEST_DIR/recorder.v7s" <<'V7S'
call InitializeASPI -> expect 1
call DrivesCount -> expect 1
call CheckDrives 0 -> expect like "^0:1:0,.*ARKVREC"
call DeInitializeASPI -> expect 0
expect no box
V7S

# Without the recorder's library anywhere the component looks (and Wine
# told to take only a library file, never its own wnaspi32): no library
# loads, only the planted ones would have.
cat >"$TEST_DIR/nothing.v7s" <<'V7S'
call InitializeASPI -> expect 0
expect box text "Ошибка выполнения метода InitializeASPI / ИнициализироватьASPI"
call DrivesCount -> expect 0
expect no box
V7S

# run_in_infobase NAME [HOST]: the scenario NAME.v7s through COM, the host
# program (default: the one in the component's folder) started with the
# infobase folder as its current folder.
run_in_infobase() {
  local name=$1 host=${2:-$COMPONENT_WINDIR\\v7host.exe} rc=0
  (cd "$infobase" &&
    timeout --kill-after=10 300 env LC_ALL="$ARKBURN_WINE_LOCALE" \
      wine "$host" --dll "$COMPONENT_WINDIR\\arkburn.dll" "$(win_path "$TEST_DIR/$name.v7s")") \
    >"$TEST_DIR/$name.txt" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || tr -d '\r' <"$TEST_DIR/$name.txt" >&2
  return "$rc"
}

no_mark() {
  check_not "$1: the library in the current folder was not loaded" test -e "$infobase/PLANTED.LOADED"
  check_not "$1: the library along PATH was not loaded" test -e "$onpath/PLANTED.LOADED"
}

# 1. The recorder's library beside the component and the host program.
rc=0
run_in_infobase recorder || rc=$?
check_eq "the recorder's library in the component's folder answers" 0 "$rc"
no_mark "beside the component"

# 2. The host program in a folder of its own with the recorder's library
#    beside it, the component's folder without one.
hostdir="$(drive_c)/host"
mkdir -p "$hostdir"
cp "$COMPONENT_DIR/v7host.exe" "$hostdir/"
mv "$COMPONENT_DIR/WNASPI32.DLL" "$hostdir/WNASPI32.DLL"
rc=0
run_in_infobase recorder 'C:\host\v7host.exe' || rc=$?
check_eq "the recorder's library in the host program's folder answers" 0 "$rc"
no_mark "beside the host program"

# 3. No library of the recorder's at all: the planted ones stay unloaded.
rm -f "$hostdir/WNASPI32.DLL"
rc=0
run_in_infobase nothing || rc=$?
check_eq "no library beside the component or the host: no drive" 0 "$rc"
no_mark "no library of the recorder's"

wine_test_end
