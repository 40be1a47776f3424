#!/bin/bash
# Source folders that fight back, through real COM under Wine with the
# virtual recorder as WNASPI32.DLL: a folder with two links to itself and
# one to its parent. BurnDisc and CreateISO come back, name every link they
# leave out with its reason, write the rest (read back by isoinfo) and end
# with errors that say what was left out; the CD-R's session is closed.
# (Folder rights: Wine runs as the test's user; as root every folder may
# be read, so those cases run natively as nobody, native_source_faults_unprivileged.)
. "$(dirname "$0")/lib.sh"
wine_test_begin

recorder_test_begin isoinfo

src="$TEST_DIR/src"
make_sources "$src" 14 "DATA/a_first.bin:70000" "DATA/sub/b.bin:3000"
ln -s . "$src/DATA/x"
ln -s . "$src/DATA/y"
ln -s .. "$src/DATA/sub/up"

vrec_scene cd-r
cat >"$TEST_DIR/loop.v7s" <<'V7S'
call InitializeASPI -> expect 1
call CheckDrives 0 -> save line
call BurnDisc "${src}\DATA" "LOOP" $line "Max" -> expect empty
call ShowReport -> expect like "Не добавлено к записи: ""[^""]*DATA\\x"" \(папка является ссылкой или точкой соединения\)\."
call ShowReport -> expect like "Не добавлено к записи: ""[^""]*DATA\\y"" \(папка является ссылкой или точкой соединения\)\."
call ShowReport -> expect like "Не добавлено к записи: ""[^""]*sub\\up"" \(папка является ссылкой или точкой соединения\)\."
wait IsBurnNow == 0 timeout 120000
wait IsFinalizingTrackNow == 0 timeout 120000
sleep 1500
call ShowReport -> expect like "Записано файлов: 4 шт\.\r\n[0-9:]+ --  Не добавлено к записи файлов и папок: 3 шт\.\r\n[0-9:]+ --  Запись завершена - с ошибками\.\r\n$"
call CreateISO "${src}\DATA" "${work}\loop.iso" -> expect empty
wait IsCreateISONow == 0 timeout 120000
sleep 1500
call ShowReport -> expect like "Записано файлов: 4 шт\.\r\n[0-9:]+ --  Не добавлено к записи файлов и папок: 3 шт\.\r\n[0-9:]+ --  Запись завершена - с ошибками\.\r\n$"
get IsBurnNow -> expect 0
get IsCreateISONow -> expect 0
expect no box
V7S
run_source_scenario loop 300

for result in "$disc/disc.img" "$TEST_DIR/loop.iso"; do
  listing=$(isoinfo -i "$result" -J -f 2>&1)
  check_eq "$result holds the files" 2 "$(echo "$listing" | grep -cE '^/DATA/(a_first.bin|sub/b.bin);1$')"
  check_eq "$result holds no link" 0 "$(echo "$listing" | grep -cE '/(x|y|up)(;1)?$')"
done
check_eq "the CD-R's session is closed" 1 "$(grep -c '^session = closed' "$disc/state.txt")"

wine_test_end
