#!/bin/bash
# Runs one scenario file through real COM: a clean prefix, the component
# installed and registered, the virtual recorder's disc folder in VREC_DIR.
#   scenario.sh tests/scenarios/<area>/<name>.v7s
# ARKBURN_VREC_DIR names a recorder folder to use instead of a fresh one;
# ARKBURN_SHOW_TRANSCRIPT=1 prints the whole transcript.
. "$(dirname "$0")/lib.sh"
[ $# -eq 1 ] || die "usage: scenario.sh FILE.v7s"
scenario=$1
wine_test_begin
install_component
# ARKBURN_VREC_DIR: a recorder folder set up beforehand (the demo's).
vrec_use "${ARKBURN_VREC_DIR:-$TEST_DIR/vrec}"
rc=0
run_v7host 600 "$scenario" --transcript "$(win_path "$TEST_DIR/transcript.txt")" >"$TEST_DIR/stdout.txt" 2>&1 || rc=$?
# The whole transcript on failure, the verdict lines always.
if { [ "$rc" -ne 0 ] && [ "$rc" -ne 77 ]; } || [ "${ARKBURN_SHOW_TRANSCRIPT:-0}" = 1 ]; then
  cat "$TEST_DIR/stdout.txt" >&2
else
  grep -E '^(FAIL|ERROR|RESULT|SKIP)' "$TEST_DIR/stdout.txt" >&2 || true
fi
exit "$rc"
