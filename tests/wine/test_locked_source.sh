#!/bin/bash
# A source file that another program holds open without sharing it (as a
# running program keeps its database locked), through real COM under Wine
# with the virtual recorder as WNASPI32.DLL: BurnDisc and CreateISO of the
# folder refuse the file when they list it, with the system's reason, write
# the rest and end with errors; once the file is free again the same burn
# succeeds and reads back.
. "$(dirname "$0")/lib.sh"
wine_test_begin

recorder_test_begin xorriso isoinfo
holder=$(require_win_artifact hold_file.exe) || exit $?

src="$TEST_DIR/src"
make_sources "$src" 11 "DATA/a_first.bin:300000" "DATA/base.dbf:500000" "DATA/z_last.txt:7000"

scene() { vrec_scene "$1" 0; }

run() { run_source_scenario "$1" 300; }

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
call ShowReport -> expect like "Не добавлено к записи: ""[^""]*base\.dbf"" \(файл не открывается для чтения: [^)]+\)\."
wait IsBurnNow == 0 timeout 120000
wait IsFinalizingTrackNow == 0 timeout 120000
sleep 1500
call ShowReport -> expect like "Записано файлов: 3 шт\.\r\n[0-9:]+ --  Не добавлено к записи файлов и папок: 1 шт\.\r\n[0-9:]+ --  Запись завершена - с ошибками\.\r\n$"
call CreateISO "${src}\DATA" "${work}\locked.iso" -> expect empty
wait IsCreateISONow == 0 timeout 120000
sleep 1500
call ShowReport -> expect like "Начало записи образа ISO\.\.\.\r\n[0-9:]+ --  Записано файлов: 3 шт\.\r\n[0-9:]+ --  Не добавлено к записи файлов и папок: 1 шт\.\r\n[0-9:]+ --  Запись завершена - с ошибками\.\r\n$"
get IsBurnNow -> expect 0
get IsCreateISONow -> expect 0
expect no box
V7S
run locked
listing=$(isoinfo -i "$TEST_DIR/locked.iso" -J -f 2>&1)
check_eq "the image holds the files that could be read" 1 "$(echo "$listing" | grep -c '^/DATA/z_last.txt;1$')"
check_eq "the image holds no locked file" 0 "$(echo "$listing" | grep -c 'base.dbf')"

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
