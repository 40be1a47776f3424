#!/bin/bash
# The script's drive and disc queries through real COM under Wine, with the
# virtual recorder as WNASPI32.DLL: the transport is loaded once and
# unloaded, the drive is listed and described, and the disc properties and
# the session report read right for every medium and for an empty or open
# drive (Russian regional settings: comma decimals, grouped thousands).
. "$(dirname "$0")/lib.sh"
wine_test_begin

vrec="${ARKBURN_NATIVE_BUILD_DIR:-}/tools/vrec/vrec"
[ -x "$vrec" ] || skip "the native vrec command is not built ($vrec)"
require_win_artifact WNASPI32.DLL >/dev/null || exit $?
install_component
# Wine has a built-in wnaspi32 of its own; the recorder's must win.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;wnaspi32=n"

template="$TEST_DIR/queries.v7s.in"
cat >"$template" <<'V7S'
# One drive, the recorder at ASPI 0:1:0 with the drive letter E.
call InitializeASPI -> expect 1
call ИнициализироватьASPI -> expect empty
call DrivesCount -> expect 1
call CheckDrives 0 -> expect like "^0:1:0,E: ARKVREC DVD-RW VR-1650  1\.00$" save line
get CurrentDevice -> expect $line
call IsWorkDrive $line -> expect 1
call DriveInfo 0 -> expect "Информация ""Arkadisk:1С"" устройство:"
call DriveInfo 2 -> expect like "^Максимальная скорость записи:= [0-9]+ KB/s$"
call DriveInfo 12 -> expect "Запись CD-R:=  Поддерживается"
call DriveInfo 21 -> expect "Значение параметра не может быть больше 20"
call SpeedsCount -> save speeds
call WriteSpeed empty 1 -> expect "Max" param 0 expect $speeds
call CheckSpeeds 0 -> expect "Max"
# The disc.
get DiscType -> expect like "@TYPE@"
get DiscStatus -> expect like "@STATUS@"
get SessionsCount -> expect @SESSIONS@
get DiscUsedSpace -> expect like "@USED@"
get DiscFreeSpace -> expect like "@FREE@"
get DiscTotalSpace -> expect like "@TOTAL@"
call CheckSessions 0 -> expect like "@S0@"
call CheckSessions 1 -> expect like "@S1@"
call CheckSessions 2 -> expect "Буква компакт-диска:= E:\"
call CheckSessions 3 -> expect "Значение параметра не может быть больше 2"
call DeInitializeASPI -> expect 0
expect no box
V7S

NOT_FINAL='^Диск не финализирован$'
FINAL='^Диск финализирован$'
NO_SESSIONS='^Количество дисковых сессий = 0\.$'
NOT_FINAL_LINE='^Диск не финализирован\.$'
FINAL_LINE='^Диск финализирован\.$'
ZERO='^0,00 MB$'
CD='^702,83 MB$'
DVD_MINUS='^4[^0-9]{1,3}489,25 MB$'
DVD_PLUS='^4[^0-9]{1,3}482,63 MB$'

# state_edit FROM TO: replaces lines of the folder's state.txt.
state_edit() {
  python3 - "$disc/state.txt" "$1" "$2" <<'PY' || die "state edit failed"
import sys
path, old, new = sys.argv[1], sys.argv[2].replace("\\n", "\n"), sys.argv[3].replace("\\n", "\n")
text = open(path).read()
if old not in text:
    sys.exit("no such lines: " + old)
open(path, "w").write(text.replace(old, new))
PY
}

# scene NAME MEDIUM: a fresh recorder folder with a blank disc of MEDIUM
# (or none), the drive letter E and no becoming-ready phase.
scene() {
  disc="$TEST_DIR/vrec-$1"
  rm -rf "$disc"
  "$vrec" "$disc" new "$2" "${@:3}" >/dev/null || die "vrec new $2 failed"
  "$vrec" "$disc" set drive.letter E
  "$vrec" "$disc" set knob.ready_polls_after_load 0
  "$vrec" "$disc" load >/dev/null
  # No BECOMING READY phase left from putting the disc in.
  sed -i 's/^becoming_ready = [0-9]*$/becoming_ready = 0/' "$disc/state.txt"
}

# expect_disc NAME TYPE STATUS SESSIONS USED FREE TOTAL S0 S1: the scenario
# with these expectations (regular expressions but SESSIONS) passes against
# the folder's disc.
expect_disc() {
  local name=$1 rc=0 scenario="$TEST_DIR/$1.v7s"
  python3 - "$template" "$scenario" "$2" "$3" "$4" "$5" "$6" "$7" "$8" "$9" <<'PY' || die "no scenario for $name"
import sys
template, out = sys.argv[1], sys.argv[2]
text = open(template, encoding="utf-8").read()
for key, value in zip(["TYPE", "STATUS", "SESSIONS", "USED", "FREE", "TOTAL", "S0", "S1"], sys.argv[3:]):
    text = text.replace("@" + key + "@", value)
open(out, "w", encoding="utf-8").write(text)
PY
  vrec_use "$disc"
  run_v7host 300 "$scenario" >"$TEST_DIR/$name.txt" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    grep -E -A1 '^(FAIL|ERROR)' "$TEST_DIR/$name.txt" >&2 || cat "$TEST_DIR/$name.txt" >&2
  fi
  check_eq "$name" 0 "$rc"
}

scene blank-cd-r cd-r
expect_disc "blank CD-R" '^CD-R$' "$NOT_FINAL" 0 "$ZERO" "$CD" "$CD" "$NO_SESSIONS" "$NOT_FINAL_LINE"

scene appendable-cd-r cd-r
state_edit 'session = open\ntrack = 0 0 0 open\n' \
  'session = closed\ntrack = 0 10000 0 closed\nsession = closed\ntrack = 21400 20000 0 closed\nsession = open\ntrack = 48300 0 0 open\n'
expect_disc "CD-R with two closed sessions and an open third" '^CD-R$' "$NOT_FINAL" 2 '^94,34 MB$' '^608,49 MB$' \
  "$CD" '^001\s+0\s+20 Mb$' '^002\s+21400\s+39 Mb$'

image="$TEST_DIR/data.img"
truncate -s $((4096 * 2048)) "$image"
scene finalized-cd-r cd-r "$image"
expect_disc "finalized CD-R" '^CD-R$' "$FINAL" 1 '^8,00 MB$' "$ZERO" '^8,00 MB$' '^001\s+0\s+8 Mb$' "$FINAL_LINE"

scene blank-dvd-plus-rw dvd+rw
expect_disc "blank DVD+RW" '^DVD\+RW$' "$NOT_FINAL" 0 "$ZERO" "$DVD_PLUS" "$DVD_PLUS" "$NO_SESSIONS" "$NOT_FINAL_LINE"

# A formatted DVD+RW holding a 640-block ISO 9660 volume.
scene written-dvd-plus-rw dvd+rw
state_edit 'disc.formatted = 0\ndisc.formatted_blocks = 0\n' 'disc.formatted = 1\ndisc.formatted_blocks = 2295104\n'
python3 - "$disc/disc.img" <<'PY' || die "could not write the volume descriptor"
import struct, sys
pvd = bytearray(2048)
pvd[0] = 1
pvd[1:6] = b"CD001"
pvd[6] = 1
pvd[80:88] = struct.pack("<I", 640) + struct.pack(">I", 640)
with open(sys.argv[1], "r+b" if __import__("os").path.exists(sys.argv[1]) else "wb") as f:
    f.seek(16 * 2048)
    f.write(pvd)
    f.write(bytes([255]) + b"CD001" + bytes([1]) + bytes(2041))
    f.truncate(640 * 2048)
PY
expect_disc "written DVD+RW" '^DVD\+RW$' "$FINAL" 1 '^1,25 MB$' '^4[^0-9]{1,3}481,38 MB$' "$DVD_PLUS" \
  '^001\s+0\s+4483 Mb$' "$FINAL_LINE"

scene blank-dvd-r dvd-r
expect_disc "blank DVD-R" '^DVD-R$' "$NOT_FINAL" 0 "$ZERO" "$DVD_MINUS" "$DVD_MINUS" "$NO_SESSIONS" "$NOT_FINAL_LINE"

scene dvd-rw-seq dvd-rw-seq
expect_disc "blank DVD-RW, sequential recording" '^DVD-RW$' "$NOT_FINAL" 0 "$ZERO" "$DVD_MINUS" "$DVD_MINUS" \
  "$NO_SESSIONS" "$NOT_FINAL_LINE"

scene dvd-rw-ro dvd-rw-ro
# (On overwritable media SessionsCount counts the backups' volumes: none on a blank disc.)
expect_disc "DVD-RW, restricted overwrite" '^DVD-RW$' "$FINAL" 0 "$ZERO" "$DVD_MINUS" "$DVD_MINUS" \
  '^001\s+0\s+4489 Mb$' "$FINAL_LINE"

scene dvd-ram dvd-ram
expect_disc "DVD-RAM" '^DVD-RAM$' "$FINAL" 0 "$ZERO" '^4[^0-9]{1,3}368,56 MB$' '^4[^0-9]{1,3}368,56 MB$' \
  '^001\s+0\s+4369 Mb$' "$FINAL_LINE"

# No disc, and a disc behind an open tray: neutral answers and the
# two-line session error.
ERR0='^Ошибка\. Определение дисковых сессий завершилось $'
ERR1='^неудачно\. Возможно в приводе отсутствует диск\.$'
scene no-disc none
expect_disc "no disc" '^Неопределен$' '^Статус диска не определен$' 0 "$ZERO" "$ZERO" "$ZERO" "$ERR0" "$ERR1"
scene open-tray cd-r
"$vrec" "$disc" eject >/dev/null
expect_disc "open tray" '^Неопределен$' '^Статус диска не определен$' 0 "$ZERO" "$ZERO" "$ZERO" "$ERR0" "$ERR1"

wine_test_end
