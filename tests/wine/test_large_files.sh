#!/bin/bash
# A file above 4 GiB through real COM under Wine: CreateISO of a sparse
# 4700 MiB file (marker blocks at its start, across the end of its first
# section, across 4 GiB and at its end) beside a small tree. The Win32 file
# layer gives its 64-bit size from the file search and reads it past 4 GiB
# through 64-bit file pointers; the image is read back byte for byte by
# independent readers (tests/readers/large_file_readers.py). A burn of the
# same folder onto a CD-R refuses the file with its line and burns the rest;
# the image of a smaller one (still above 4 GiB) is burnt with BurnISO onto
# a DVD+RW and read back from the disc.
. "$(dirname "$0")/lib.sh"
wine_test_begin
recorder_test_begin isoinfo xorriso 7z bsdtar

readers="$ARKBURN_SOURCE_DIR/tests/readers/large_file_readers.py"
src="$TEST_DIR/src"
/usr/bin/python3 "$readers" make "$src" >/dev/null || die "could not make the sources"

vrec_scene dvd+rw
cat >"$TEST_DIR/large.v7s" <<'V7S'
call InitializeASPI -> expect 1
call CreateISO "${src}\DATA" "${work}\large.iso" -> expect empty
wait IsCreateISONow == 0 timeout 600000
sleep 1500
call ShowReport -> expect like "Записано файлов: 6 шт\.\r\n[0-9:]+ --  Запись завершена - без ошибок\.\r\n$"
get IsCreateISONow -> expect 0
expect no box
V7S
run_source_scenario large 900

/usr/bin/python3 "$readers" check "$TEST_DIR/large.iso" "$src/DATA" >&2
check_eq "the image of the large file read back" 0 $?
rm -f "$TEST_DIR/large.iso"

# A CD holds no such file: BurnDisc names it with its reason and burns the rest.
vrec_scene cd-r
cat >"$TEST_DIR/cd.v7s" <<'V7S'
call InitializeASPI -> expect 1
call CheckDrives 0 -> save line
call BurnDisc "${src}\DATA" "LARGE" $line "Max" -> expect empty
call ShowReport -> expect like "Не добавлено к записи: ""[^""]*DATA\\base\.zip"" \(размер файла 4 ГБ и более\)\."
wait IsBurnNow == 0 timeout 120000
wait IsFinalizingTrackNow == 0 timeout 120000
sleep 1500
call ShowReport -> expect like "Записано файлов: 5 шт\.\r\n[0-9:]+ --  Не добавлено к записи файлов и папок: 1 шт\.\r\n[0-9:]+ --  Запись завершена - с ошибками\.\r\n$"
expect no box
V7S
run_source_scenario cd 300
listing=$(isoinfo -i "$disc/disc.img" -J -f 2>&1)
check_eq "the CD holds the small files" 3 "$(echo "$listing" | grep -cE '^/DATA/(readme.txt|SUB/notes.txt|SUB/empty.dat);1$')"
check_eq "the CD holds no large file" 0 "$(echo "$listing" | grep -c 'base.zip')"

# The disc road: the image of a file of 4,400,000,000 bytes (a DVD+RW holds
# 2,295,104 blocks) burnt with BurnISO onto the recorder's DVD+RW, whose
# disc is read back by the same readers.
rm -rf "$src"
LARGE_FILE_BYTES=4400000000 /usr/bin/python3 "$readers" make "$src" >/dev/null || die "could not make the sources"
vrec_scene dvd+rw
cat >"$TEST_DIR/dvd.v7s" <<'V7S'
call InitializeASPI -> expect 1
call CheckDrives 0 -> save line
call CreateISO "${src}\DATA" "${work}\dvd.iso" -> expect empty
wait IsCreateISONow == 0 timeout 600000
sleep 1500
call ShowReport -> expect like "Записано файлов: 6 шт\.\r\n[0-9:]+ --  Запись завершена - без ошибок\.\r\n$"
call BurnISO "${work}\dvd.iso" "LARGE" $line "Max" -> expect empty
get IsSaveISONow -> expect 1
wait IsSaveISONow == 0 timeout 600000
wait IsFinalizingTrackNow == 0 timeout 120000
sleep 1500
call ShowReport -> expect like "Начата операция записи образа ISO\.\r\n[0-9:]+ --  Запись завершена - без ошибок\.\r\n$"
expect no box
V7S
run_source_scenario dvd 900
rm -f "$TEST_DIR/dvd.iso"
/usr/bin/python3 "$readers" check "$disc/disc.img" "$src/DATA" >&2
check_eq "the DVD+RW with the large file read back" 0 $?

wine_test_end
