#!/bin/bash
# KeepEarlierFiles through real COM under Wine: three evenings' backups in
# a row with the property at 1 on CD-R, DVD+R, DVD-R, DVD+RW and
# restricted-overwrite DVD-RW. Each evening burns a folder of its own and
# the shared Common, whose balance.txt changes every evening. The last
# session, read by isoinfo, xorriso, 7z and pycdlib
# (tests/readers/session_readers.py), holds all three evenings' files byte
# for byte, the newest balance.txt among them; RestoreSession gives each
# session back as it was listed (its evening and the ones before).
. "$(dirname "$0")/lib.sh"
wine_test_begin
recorder_test_begin isoinfo xorriso 7z

readers="$ARKBURN_SOURCE_DIR/tests/readers/session_readers.py"
src="$TEST_DIR/src"
for n in 1 2 3; do
  items=("Buh$n/base.dbf:$((300000 + 777 * n))" "Buh$n/Reports/q$n.txt:$((5000 + n))" "Buh$n/Reports/empty.txt:0"
    "Common/balance.txt:$((4000 + 100 * n))")
  [ "$n" -ne 1 ] || items+=("Common/first.txt:2500")
  make_sources "$src/evening$n" "$((40 + n))" "${items[@]}"
done

cat >"$TEST_DIR/evenings.v7s" <<'V7S'
call InitializeASPI -> expect 1
call CheckDrives 0 -> save line
get KeepEarlierFiles -> expect 0
set СохранятьПрежниеФайлы 1
get KeepEarlierFiles -> expect 1
call BurnDisc "${src}\evening1\Buh1,${src}\evening1\Common" "EVENING1" $line "Max" -> expect empty
wait IsBusy == 0 timeout 300000
call ShowReport -> expect like "Записано файлов: 8 шт\.\r\n[0-9:]+ --  Запись завершена - без ошибок\.\r\n$"
call BurnDisc "${src}\evening2\Buh2,${src}\evening2\Common" "EVENING2" $line "Max" -> expect empty
wait IsBusy == 0 timeout 300000
call ShowReport -> expect like "В новую сессию включены прежние файлы диска \(сессия 1\): файлов 4 шт\., папок 2 шт\.\r\n[0-9:]+ --  Прежних файлов и папок заменено новыми: 1 шт\."
call ShowReport -> expect like "Записано файлов: 7 шт\.\r\n[0-9:]+ --  Запись завершена - без ошибок\.\r\n$"
call BurnDisc "${src}\evening3\Buh3,${src}\evening3\Common" "EVENING3" $line "Max" -> expect empty
wait IsBusy == 0 timeout 300000
call ShowReport -> expect like "В новую сессию включены прежние файлы диска \(сессия 2\): файлов 7 шт\., папок 4 шт\."
call ShowReport -> expect like "Записано файлов: 7 шт\.\r\n[0-9:]+ --  Запись завершена - без ошибок\.\r\n$"
get SessionsCount -> expect 3
call RestoreSession 1 "${work}\restored1" -> expect empty
wait IsRestoreNow == 0 timeout 120000
call ShowReport -> expect like "Восстановление завершено - без ошибок\.\r\n$"
call RestoreSession 2 "${work}\restored2" -> expect empty
wait IsRestoreNow == 0 timeout 120000
call ShowReport -> expect like "Восстановление завершено - без ошибок\.\r\n$"
call RestoreSession 0 "${work}\restored3" -> expect empty
wait IsRestoreNow == 0 timeout 120000
call ShowReport -> expect like "Восстановление завершено - без ошибок\.\r\n$"
expect no box
V7S

# What each session lists: its evening and the ones before, the newer
# file in place of the older.
rm -rf "$TEST_DIR/expected"
for n in 1 2 3; do
  mkdir -p "$TEST_DIR/expected$n"
  for k in $(seq 1 "$n"); do cp -a "$src/evening$k/." "$TEST_DIR/expected$n/"; done
done

for medium in cd-r dvd+r dvd-r dvd+rw dvd-rw-ro; do
  vrec_scene "$medium"
  rm -rf "$TEST_DIR"/restored?
  run_source_scenario evenings 600
  for n in 1 2 3; do
    diff -r "$TEST_DIR/expected$n" "$TEST_DIR/restored$n" >&2
    check_eq "session $n on $medium restored as it was listed" 0 $?
  done
  case "$medium" in
    dvd+rw|dvd-rw-ro) start=0 ;;  # block 16 describes the newest volume
    *) start=$(session_start 3) ;;
  esac
  /usr/bin/python3 "$readers" "$disc/disc.img" "$start" "$TEST_DIR/expected3" >&2
  check_eq "the last session on $medium read back with every evening's files" 0 $?
done

wine_test_end
