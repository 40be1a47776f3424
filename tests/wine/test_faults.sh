#!/bin/bash
# Drive faults through real COM under Wine, with the virtual recorder as
# WNASPI32.DLL: a write-protected disc, a drive that goes away in the middle
# of the data, and a WRITE(10) that never completes, aborted by the script.
# Each burn ends with write-done and the log line with errors, the module
# answers again, and a following burn on a good drive reads back equal.
. "$(dirname "$0")/lib.sh"
wine_test_begin

recorder_test_begin isoinfo

src="$TEST_DIR/src"
make_sources "$src" 11 "DATA/base.1cd:$((2 * 1048576 + 5))" "DATA/sub/note.txt:321"

# scene MEDIUM: a fresh recorder folder with a blank disc.
scene() { vrec_scene "$1" 1; }

run() { run_source_scenario "$1"; }

# A burn that fails: write-done comes, the log ends with errors, nothing
# is left running.
cat >"$TEST_DIR/fails.v7s" <<'V7S'
call InitializeASPI -> expect 1
call CheckDrives 0 -> save line
call BurnDisc "${src}\DATA" "BACKUP" $line "Max" -> expect empty
wait IsBurnNow == 0 timeout 400000
wait FileInProcess == "" timeout 60000
call ShowReport -> expect like "Записано файлов: [0-9]+ шт\.\r\n[0-9:]+ --  Запись завершена - с ошибками\.\r\n$"
get IsFinalizingTrackNow -> expect 0
get IsSaveISONow -> expect 0
call DeInitializeASPI -> expect 0
expect no box
V7S
# The same burn as a script sends it to a good drive.
cat >"$TEST_DIR/good.v7s" <<'V7S'
call InitializeASPI -> expect 1
call CheckDrives 0 -> save line
call BurnDisc "${src}\DATA" "BACKUP" $line "Max" -> expect empty
wait IsBurnNow == 0 timeout 300000
wait IsFinalizingTrackNow == 0 timeout 300000
wait FileInProcess == "" timeout 60000
call ShowReport -> expect like "Запись завершена - без ошибок\.\r\n$"
expect no box
V7S

good_burn_reads_back() {
  run good
  python3 "$readback" "$disc/disc.img" 0 "$src/DATA" >&2
  check_eq "$1: the next burn read back" 0 $?
}

# --- a write-protected disc: no block written ---
scene dvd+rw
"$vrec" "$disc" set fault.write_protect 1
run fails
good=$(grep -c 'WRITE(10).*-> GOOD' "$disc/commands.log" || true)
check_eq "write-protected: no write went through" 0 "$good"
grep -q 'WRITE(10).*CHECK 7/27/00' "$disc/commands.log"
check_eq "write-protected: the drive said so" 0 $?
"$vrec" "$disc" set fault.write_protect 0
good_burn_reads_back "write-protected"

# --- the drive goes away while the data goes out ---
# The same burn on a good drive tells how many commands come before the
# first WRITE(10); the drive then goes away a few writes into the data,
# whatever the speed of the machine.
scene cd-r
run good
first_write=$(grep -n 'WRITE(10)' "$disc/commands.log" | head -n 1 | cut -d: -f1)
[ -n "$first_write" ] || die "the good burn sent no WRITE(10)"
scene cd-r
"$vrec" "$disc" set fault.vanish_after $((first_write - 1 + 5))
run fails
check_eq "vanished drive: it went away" 1 "$("$vrec" "$disc" get fault.vanished)"
closes=$(grep -c 'CLOSE TRACK' "$disc/commands.log" || true)
check_eq "vanished drive: no close was reported" 0 "$closes"
scene cd-r
good_burn_reads_back "vanished drive"

# --- a WRITE(10) that never completes, and the script aborts: the request
# is aborted after its time limit and the session ends with errors ---
scene dvd-r
"$vrec" "$disc" set fault.hang_opcode 2A
"$vrec" "$disc" set fault.hang_skip 3
cat >"$TEST_DIR/hang.v7s" <<'V7S'
call InitializeASPI -> expect 1
call CheckDrives 0 -> save line
call BurnDisc "${src}\DATA" "BACKUP" $line "Max" -> expect empty
wait FileInProcess != "" timeout 60000 every 20
sleep 3000
call AbortOperation 0 -> expect "Произведено прерывание текущей операции с компакт-диском;"
wait IsBurnNow == 0 timeout 400000
wait FileInProcess == "" timeout 60000
call ShowReport -> expect like "Запись завершена - с ошибками\.\r\n$"
get IsFinalizingTrackNow -> expect 0
expect no box
V7S
started=$SECONDS
run hang
log "the hung burn ended after $((SECONDS - started)) s"
check_eq "hung write: the write hung once" 0 "$("$vrec" "$disc" get fault.hang_count)"
closes=$(grep -c 'CLOSE TRACK' "$disc/commands.log" || true)
check_eq "hung write: no close" 0 "$closes"
scene dvd-r
good_burn_reads_back "hung write"

wine_test_end
