#!/bin/bash
# Backups while the machine is busy with other work: one CPU burner per
# core runs for as long as this test does, beside
#  - backups through real COM under Wine, with the virtual recorder as
#    WNASPI32.DLL: a folder of many files to a CD-R and to a DVD-R, each
#    read back by xorriso and isoinfo file by file;
#  - the native burn tests of the service (in process).
# A transport that completes a write a little late must not turn a good
# backup into one reported failed, and a failed one names its cause in the
# log (the scenario prints the whole log when it fails). The test runs
# alone (RUN_SERIAL in CMakeLists.txt).
. "$(dirname "$0")/lib.sh"
wine_test_begin

recorder_test_begin xorriso isoinfo

# ---- the load ----
load_pids=()
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  load_pids=()
}
trap 'rc=$?; stop_load; wine_test_cleanup "$rc"' EXIT
cores=$(nproc)
for _ in $(seq 1 "$cores"); do
  # Bounded on its own too, should this script be killed without its trap.
  timeout 900 sh -c 'while :; do :; done' &
  load_pids+=($!)
done
log "load: $cores CPU burners"

# ---- Wine: a folder of many files to a CD-R and to a DVD-R ----
src="$TEST_DIR/src"
files=()
for i in $(seq 1 300); do files+=("DATA/d$((i % 17))/f$i.txt:$((i * 37 % 3000 + 1))"); done
make_sources "$src" 13 "${files[@]}" "DATA/base.1cd:$((6 * 1048576 + 5))" "Report.txt:4000"

for medium in cd-r dvd-r; do
  vrec_scene "$medium" 1 E
  cat >"$TEST_DIR/$medium.v7s" <<'V7S'
call InitializeASPI -> expect 1
call CheckDrives 0 -> save line
call BurnDisc "${src}\DATA,${src}\Report.txt" "LOADED" $line "Max" -> expect empty
wait IsBurnNow == 0 timeout 300000
wait IsFinalizingTrackNow == 0 timeout 300000
call ShowReport -> expect like "Записано файлов: 320 шт\.\r\n[0-9:]+ --  Запись завершена - без ошибок\.\r\n$"
get SessionsCount -> expect 1
V7S
  run_source_scenario "$medium" 600
  python3 "$readback" "$disc/disc.img" 0 "$src/DATA" "$src/Report.txt" >&2
  check_eq "$medium read back under load" 0 "$?"
done

# ---- native: the service's burn tests, in process ----
native_tests="${ARKBURN_NATIVE_BUILD_DIR:-}/tests/test_end_to_end"
if [ -x "$native_tests" ]; then
  rc=0
  # (The plain folder burn, the longest of them, is the Wine part's job here.)
  timeout --kill-after=10 600 "$native_tests" \
    --gtest_filter='BurnDiscTest.*-BurnDiscTest.BurnsAFolderAndAFileWithProgressAndLog' \
    >"$TEST_DIR/native.txt" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || tail -60 "$TEST_DIR/native.txt" >&2
  check_eq "native burn tests under load" 0 "$rc"
else
  log "the native end-to-end tests are not built ($native_tests): only the Wine part ran"
fi

stop_load
wine_test_end
