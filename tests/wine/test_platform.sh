#!/bin/bash
# The Win32 side of the platform layer against the real system calls:
# platform_check.exe checks each interface and exits with its failure count.
. "$(dirname "$0")/lib.sh"
wine_test_begin

exe=$(require_win_artifact platform_check.exe) || exit $?
wine_cdrom D "$TEST_DIR/disc"
# The mount manager reads the drive types when Wine starts: restart it.
timeout 30 wineserver -k >/dev/null 2>&1 || true
timeout 30 wineserver -w >/dev/null 2>&1 || true

rc=0
out=$(win_run 180 "$exe" --cdrom D 2>&1 | tr -d '\r') || rc=$?
printf '%s\n' "$out" >&2
check_eq "platform_check exit code" 0 "$rc"
check "every check ran" grep -q '^[0-9]* checks, 0 failed$' <<<"$out"
check_not "no check failed" grep -q '^FAIL' <<<"$out"

wine_test_end
