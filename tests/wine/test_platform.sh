#!/bin/bash
# The Win32 side of the platform layer against the real system calls:
# platform_check.exe checks each interface and exits with its failure count.
# A second run under Russian regional settings checks code page 1251 and
# the locale's own separators.
. "$(dirname "$0")/lib.sh"
wine_test_begin

exe=$(require_win_artifact platform_check.exe) || exit $?
wine_cdrom D "$TEST_DIR/disc"
# The mount manager reads the drive types when Wine starts: restart it.
timeout 30 wineserver -k >/dev/null 2>&1 || true
timeout 30 wineserver -w >/dev/null 2>&1 || true

run_check() {
  local what=$1; shift
  local rc=0 out
  out=$("$@" 2>&1 | tr -d '\r') || rc=$?
  printf '%s\n' "$out" >&2
  check_eq "$what: exit code" 0 "$rc"
  check "$what: every check ran" grep -q '^[0-9]* checks, 0 failed$' <<<"$out"
  check_not "$what: no check failed" grep -q '^FAIL' <<<"$out"
}

run_check "default settings" win_run 180 "$exe" --cdrom D
timeout 30 wineserver -k >/dev/null 2>&1 || true
timeout 30 wineserver -w >/dev/null 2>&1 || true
# Wine takes the code page and the regional settings from LC_ALL.
russian_run() { timeout --kill-after=10 "$1" env LC_ALL=ru_RU.UTF-8 wine "${@:2}"; }
run_check "Russian settings" russian_run 180 "$exe" --russian

wine_test_end
