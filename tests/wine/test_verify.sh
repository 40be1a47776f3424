#!/bin/bash
# The check of written data through real COM under Wine, with the virtual
# recorder as WNASPI32.DLL: a clean burn verified after writing, the
# recorder's faults caught and named (a block unreadable on read, a block
# stored altered, a write accepted but not stored), the check stopped by
# AbortOperation, and an image made by genisoimage, burnt with BurnISO and
# checked later with VerifyDisc.
. "$(dirname "$0")/lib.sh"
wine_test_begin

recorder_test_begin genisoimage

# With the folder listed alone, its one big file starts at block 150.
src="$TEST_DIR/src"
make_sources "$src" 18 \
  "DATA/base.1cd:$((1048576 + 77))" \
  "Report 2005.txt:4000"

run() { run_source_scenario "$1"; }

# burn_scenario NAME EXPECTED_TAIL: a burn of DATA with the check on, the
# report's end matched against EXPECTED_TAIL (a regex).
burn_scenario() {
  cat >"$TEST_DIR/$1.v7s" <<V7S
call InitializeASPI -> expect 1
call CheckDrives 0 -> save line
get ПроверкаПослеЗаписи -> expect 0
set ПроверкаПослеЗаписи 1
get VerifyAfterWrite -> expect 1
call BurnDisc "\${src}\\DATA" "BACKUP" \$line "Max" -> expect empty
wait FileInProcess != "" timeout 60000 every 20
wait FileInProcess == "" timeout 300000
get IsVerifyNow -> expect 0
call ShowReport -> expect like "$2"
expect no box
V7S
  run "$1"
}

ok_tail='Начата проверка записанных данных: блоки 0 - [0-9]+\.\r\n[0-9:]+ --  Проверка записанных данных завершена - без ошибок\.\r\n[0-9:]+ --  Записано файлов: 2 шт\.\r\n[0-9:]+ --  Запись завершена - без ошибок\.\r\n$'
bad_end='[0-9:]+ --  Сбойных блоков: 1\.\r\n[0-9:]+ --  Проверка записанных данных завершена - с ошибками\.\r\n[0-9:]+ --  Ошибка записи: VERIFY ERROR [^\r]*\r\n[0-9:]+ --  Что делать: не доверяйте этому диску - запишите копию заново на новый диск\.\r\n[0-9:]+ --  Записано файлов: 2 шт\.\r\n[0-9:]+ --  Запись завершена - с ошибками\.\r\n$'

# --- clean burns ---
for medium in cd-r dvd+rw; do
  vrec_scene "$medium"
  burn_scenario "clean-$medium" "$ok_tail"
done

# --- the recorder's faults, each caught and named ---
vrec_scene cd-r
"$vrec" "$disc" set fault.read_error_lba 160 >/dev/null
burn_scenario read-error "Ошибка проверки: блок 160 \(файл \"\"\\\\DATA\\\\base\.1cd\"\"\) не читается: MEDIUM ERROR[^\r]*\.\r\n$bad_end"
vrec_scene dvd+r
"$vrec" "$disc" set fault.corrupt_lba 16 >/dev/null
burn_scenario corrupt "Ошибка проверки: блок 16 \(служебные данные образа\) прочитан с диска не таким, каким был записан\.\r\n$bad_end"
vrec_scene dvd-r
"$vrec" "$disc" set fault.lost_write_lba 170 >/dev/null
burn_scenario lost-write "Ошибка проверки: блок 170 \(файл \"\"\\\\DATA\\\\base\.1cd\"\"\) прочитан с диска не таким, каким был записан\.\r\n$bad_end"

# --- AbortOperation during the check: the burn stays good ---
vrec_scene cd-r
"$vrec" "$disc" set knob.read_pace 1000 >/dev/null
cat >"$TEST_DIR/abort.v7s" <<'V7S'
call InitializeASPI -> expect 1
call CheckDrives 0 -> save line
set VerifyAfterWrite 1
call BurnDisc "${src}\DATA" "BACKUP" $line "Max" -> expect empty
wait IsVerifyNow == 1 timeout 300000 every 10
call AbortOperation 0 -> expect "Произведено прерывание текущей операции с компакт-диском;"
wait FileInProcess == "" timeout 300000
get IsVerifyNow -> expect 0
call ShowReport -> expect like "Проверка записанных данных прервана пользователем\.\r\n[0-9:]+ --  Записано файлов: 2 шт\.\r\n[0-9:]+ --  Запись завершена - без ошибок\.\r\n$"
expect no box
V7S
run abort

# --- an image another program made, burnt, then checked with VerifyDisc ---
vrec_scene cd-r
genisoimage -quiet -J -V OTHER -o "$TEST_DIR/other.iso" "$src" || die "genisoimage failed"
cat >"$TEST_DIR/other.v7s" <<'V7S'
call InitializeASPI -> expect 1
call CheckDrives 0 -> save line
call BurnISO "${work}\other.iso" "OTHER" $line "Max" -> expect empty
wait FileInProcess != "" timeout 60000 every 20
wait FileInProcess == "" timeout 300000
call ShowReport -> expect like "Запись завершена - без ошибок\.\r\n$"
call ПроверитьДиск 0 -> expect empty
get ПроверкаСейчас -> expect 1
wait IsVerifyNow == 0 timeout 120000
call ShowReport -> expect like "Начата проверка записанных данных: блоки 0 - [0-9]+\.\r\n[0-9:]+ --  Проверка записанных данных завершена - без ошибок\.\r\n$"
call VerifyDisc 2 -> expect "На диске нет сессии с таким номером."
expect no box
V7S
run other
reads=$(grep -c "READ(10)" "$disc/commands.log" || true)
check "VerifyDisc read the disc" [ "$reads" -gt 10 ]

wine_test_end
