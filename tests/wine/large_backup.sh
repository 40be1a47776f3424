# A backup larger than a single-layer DVD through real COM under Wine, the
# part that test_large_double_layer.sh and test_large_bd_r.sh share:
# sources with a sparse 4.5 GiB file (marker blocks at its start, across the
# end of its first section, across 4 GiB and at its end) beside a small tree,
# and burn_onto MEDIUM NAME, which burns them onto the recorder's MEDIUM in
# the BD writer (which writes every medium) and reads the disc back byte for
# byte with independent readers (tests/readers/large_file_readers.py);
# DiscType must say NAME. Sourced after wine_test_begin and
# recorder_test_begin.
readers="$ARKBURN_SOURCE_DIR/tests/readers/large_file_readers.py"
src="$TEST_DIR/src"
LARGE_FILE_BYTES=4831838208 /usr/bin/python3 "$readers" make "$src" >/dev/null || die "could not make the sources"

burn_onto() {  # MEDIUM NAME: burns the folder, then reads the disc back
  vrec_scene "$1"
  "$vrec" "$disc" set drive.kind bd-writer
  cat >"$TEST_DIR/$1.v7s" <<V7S
call InitializeASPI -> expect 1
call CheckDrives 0 -> save line
get DiscType -> expect "$2"
call BurnDisc "\${src}\DATA" "LARGE" \$line "Max" -> expect empty
wait IsBurnNow == 0 timeout 840000
wait IsFinalizingTrackNow == 0 timeout 120000
sleep 1500
call ShowReport -> expect like "Записано файлов: 6 шт\.\r\n[0-9:]+ --  Запись завершена - без ошибок\.\r\n\$"
get DiscType -> expect "$2"
expect no box
V7S
  run_source_scenario "$1" 900
  /usr/bin/python3 "$readers" check "$disc/disc.img" "$src/DATA" >&2
  check_eq "the $2 with the large file read back" 0 $?
  rm -rf "$disc"
}

