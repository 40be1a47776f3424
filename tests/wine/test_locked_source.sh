#!/bin/bash
# A source file that another program holds open without sharing it (as a
# running program keeps its database locked), through real COM under Wine
# with the virtual recorder as WNASPI32.DLL: BurnDisc and CreateISO of the
# folder end with errors in the log, the image file is not left behind,
# and once the file is free again the same burn succeeds and reads back.
. "$(dirname "$0")/lib.sh"
wine_test_begin

vrec="${ARKBURN_NATIVE_BUILD_DIR:-}/tools/vrec/vrec"
[ -x "$vrec" ] || skip "the native vrec command is not built ($vrec)"
command -v xorriso >/dev/null || skip "xorriso is not installed"
command -v isoinfo >/dev/null || skip "isoinfo is not installed"
require_win_artifact WNASPI32.DLL >/dev/null || exit $?
holder=$(require_win_artifact hold_file.exe) || exit $?
install_component
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;wnaspi32=n"
readback="$ARKBURN_SOURCE_DIR/tools/demo/readback.py"

src="$TEST_DIR/src"
python3 - "$src" <<'PY' || die "could not make the sources"
import os, random, sys
root = sys.argv[1]
rng = random.Random(11)
def put(rel, size):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(size)))
put("DATA/a_first.bin", 300000)
put("DATA/base.dbf", 500000)
put("DATA/z_last.txt", 7000)
PY

scene() {
  disc="$TEST_DIR/vrec-$1"
  rm -rf "$disc"
  "$vrec" "$disc" new "$1" >/dev/null || die "vrec new $1 failed"
  "$vrec" "$disc" set knob.ready_polls_after_load 0
  "$vrec" "$disc" set knob.long_op_polls 0
  "$vrec" "$disc" load >/dev/null
  sed -i 's/^becoming_ready = [0-9]*$/becoming_ready = 0/' "$disc/state.txt"
  vrec_use "$disc"
}

run() {
  local rc=0
  run_v7host 300 "$TEST_DIR/$1.v7s" --var src="$(win_path "$src")" --var work="$(win_path "$TEST_DIR")" \
    >"$TEST_DIR/$1.txt" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || cat "$TEST_DIR/$1.txt" >&2
  check_eq "scenario $1" 0 "$rc"
}

# The file locked by another process of the same Wine prefix.
rm -f "$TEST_DIR/ready"
wine "$holder" "$(win_path "$src/DATA/base.dbf")" 240 "$(win_path "$TEST_DIR/ready")" &
holder_pid=$!
for _ in $(seq 1 300); do
  [ -e "$TEST_DIR/ready" ] && break
  kill -0 "$holder_pid" 2>/dev/null || break
  sleep 0.2
done
[ -e "$TEST_DIR/ready" ] || die "hold_file did not take the file"

scene dvd+rw
cat >"$TEST_DIR/locked.v7s" <<'V7S'
call InitializeASPI -> expect 1
call CheckDrives 0 -> save line
call BurnDisc "${src}\DATA" "LOCKED" $line "Max" -> expect empty
wait IsBurnNow == 0 timeout 120000
sleep 1500
call ShowReport -> expect like "Записано файлов: 4 шт\.\r\n[0-9:]+ --  Запись завершена - с ошибками\.\r\n$"
call CreateISO "${src}\DATA" "${work}\locked.iso" -> expect empty
wait IsCreateISONow == 0 timeout 120000
sleep 1500
call ShowReport -> expect like "Начало записи образа ISO\.\.\.\r\n[0-9:]+ --  Записано файлов: 4 шт\.\r\n[0-9:]+ --  Запись завершена - с ошибками\.\r\n$"
get IsBurnNow -> expect 0
get IsCreateISONow -> expect 0
expect no box
V7S
run locked
check_not "no image file of a locked source is left behind" test -e "$TEST_DIR/locked.iso"

kill "$holder_pid" 2>/dev/null
wait "$holder_pid" 2>/dev/null

# Free again: the same burn succeeds and every file reads back.
scene dvd+rw
cat >"$TEST_DIR/free.v7s" <<'V7S'
call InitializeASPI -> expect 1
call CheckDrives 0 -> save line
call BurnDisc "${src}\DATA" "FREE" $line "Max" -> expect empty
wait IsBurnNow == 0 timeout 120000
wait IsFinalizingTrackNow == 0 timeout 120000
sleep 1500
call ShowReport -> expect like "Записано файлов: 4 шт\.\r\n[0-9:]+ --  Запись завершена - без ошибок\.\r\n$"
expect no box
V7S
run free
python3 "$readback" "$disc/disc.img" 0 "$src/DATA" >&2
check_eq "the burn of the freed file read back" 0 $?

wine_test_end
