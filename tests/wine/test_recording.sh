#!/bin/bash
# Backups through real COM under Wine, with the virtual recorder as
# WNASPI32.DLL: a folder and a file burnt to a CD-R, a second burn appended
# as a new session, the same list written into an ISO image file and that
# image burnt to a DVD+RW. The disc image and the image file are then read
# back at each session's start block by xorriso and isoinfo and every file
# compared with its source.
. "$(dirname "$0")/lib.sh"
wine_test_begin

recorder_test_begin xorriso isoinfo

# Sources: a folder with a subfolder, a large file, a one-byte file, an
# empty one, a name with blanks; a report file beside it. (Names stay
# ASCII here: Wine maps non-ASCII Unix file names only under an installed
# UTF-8 locale of the language; the native tests cover Cyrillic names.)
src="$TEST_DIR/src"
make_sources "$src" 7 \
  "DATA/base.1cd:$((3 * 1048576 + 77))" \
  "DATA/Buhgalteria/Zhurnal operatsiy.txt:54321" \
  "DATA/Buhgalteria/one.bin:1" \
  "DATA/empty.dat:0" \
  "Report 2005.txt:4000" \
  "SECOND/New data.txt:123456"

# scene MEDIUM: a fresh recorder folder with a blank disc, drive letter E.
scene() { vrec_scene "$1" 1 E; }

run() { run_source_scenario "$1"; }

# session_start N: the first block of session N on the recorder's disc.
session_start() {
  python3 - "$disc/state.txt" "$1" <<'PY'
import sys
n, want = 0, int(sys.argv[2])
for line in open(sys.argv[1]):
    line = line.strip()
    if line.startswith("session ="):
        n += 1
        first = True
    elif line.startswith("track =") and n == want and first:
        print(line.split()[2])
        break
PY
}

# --- a CD-R: first burn and an appended second one ---
scene cd-r
cat >"$TEST_DIR/cd.v7s" <<'V7S'
call InitializeASPI -> expect 1
call CheckDrives 0 -> save line
call BurnDisc "${src}\DATA,${src}\Report 2005.txt" "BACKUP" $line "Max" -> expect empty
get IsBurnNow -> expect 1
wait FileInProcess != "" timeout 60000 every 20
wait FileInProcess == "" timeout 300000
get IsBurnNow -> expect 0
get IsFinalizingTrackNow -> expect 0
call ShowReport -> expect like "Записано файлов: 7 шт\.\r\n[0-9:]+ --  Запись завершена - без ошибок\.\r\n$"
get SessionsCount -> expect 1
call BurnDisc "${src}\SECOND" "SECOND" $line "Max" -> expect empty
wait FileInProcess != "" timeout 60000 every 20
wait FileInProcess == "" timeout 300000
call ShowReport -> expect like "Запись завершена - без ошибок\.\r\n$"
get SessionsCount -> expect 2
expect no box
V7S
run cd
start2=$(session_start 2)
[ -n "$start2" ] || die "no second session on the disc"
log "second session at block $start2"
python3 "$readback" "$disc/disc.img" 0 "$src/DATA" "$src/Report 2005.txt" >&2
check_eq "first session read back" 0 $?
python3 "$readback" "$disc/disc.img" "$start2" "$src/SECOND" >&2
check_eq "second session read back" 0 $?

# --- an ISO image file, then that image burnt to a DVD+RW ---
scene dvd+rw
cat >"$TEST_DIR/iso.v7s" <<'V7S'
call InitializeASPI -> expect 1
call CheckDrives 0 -> save line
call CreateISO "${src}\DATA,${src}\Report 2005.txt" "${work}\backup.iso" -> expect empty
wait IsCreateISONow == 0 timeout 120000
sleep 2000
call ShowReport -> expect like "Записано файлов: 7 шт\.\r\n[0-9:]+ --  Запись завершена - без ошибок\.\r\n$"
# The file exists now: answering No leaves it alone.
box answer no
call CreateISO "${src}\SECOND" "${work}\backup.iso" -> expect empty
expect box caption "Arkadisk:1С - Внимание!" text "Выбранный файл существует. Перезаписать?" icon warning buttons yesno
call BurnISO "${work}\backup.iso" "BACKUP" $line "Max" -> expect empty
get IsSaveISONow -> expect 1
wait FileInProcess != "" timeout 60000 every 20
wait FileInProcess == "" timeout 300000
call ShowReport -> expect like "Начата операция записи образа ISO\.\r\n[0-9:]+ --  Запись завершена - без ошибок\.\r\n$"
expect no box
V7S
run iso
python3 "$readback" "$TEST_DIR/backup.iso" 0 "$src/DATA" "$src/Report 2005.txt" >&2
check_eq "image file read back" 0 $?
python3 "$readback" "$disc/disc.img" 0 "$src/DATA" "$src/Report 2005.txt" >&2
check_eq "burnt image read back" 0 $?

# --- an abort mid-burn: the log ends with errors, no session is closed ---
scene cd-r
"$vrec" "$disc" set knob.pace 300
cat >"$TEST_DIR/abort.v7s" <<'V7S'
call InitializeASPI -> expect 1
call CheckDrives 0 -> save line
call BurnDisc "${src}\DATA" "BACKUP" $line "Max" -> expect empty
wait FileInProcess != "" timeout 60000 every 20
sleep 1500
call AbortOperation 0 -> expect "Произведено прерывание текущей операции с компакт-диском;"
wait FileInProcess == "" timeout 300000
call ShowReport -> expect like "Запись завершена - с ошибками\.\r\n$"
get IsBurnNow -> expect 0
get IsFinalizingTrackNow -> expect 0
expect no box
V7S
run abort
closes=$(grep -c "CLOSE TRACK" "$disc/commands.log" || true)
check_eq "no close after the abort" 0 "$closes"

wine_test_end
