#!/bin/bash
# Runs one scenario file through real COM: a clean prefix, the component
# installed and registered, the virtual recorder's disc folder in VREC_DIR.
#   scenario.sh tests/scenarios/<area>/<name>.v7s
# Lines "#! vrec ARGS..." in the scenario set up the recorder folder first
# (e.g. "#! vrec new cd-r"). ARKBURN_VREC_DIR names a folder set up
# beforehand to use instead;
# ARKBURN_SHOW_TRANSCRIPT=1 prints the whole transcript.
. "$(dirname "$0")/lib.sh"
[ $# -eq 1 ] || die "usage: scenario.sh FILE.v7s"
scenario=$1
wine_test_begin
install_component
# ARKBURN_VREC_DIR: a recorder folder set up beforehand (the demo's).
# Otherwise a fresh one, set up by the scenario's "#! vrec ARGS..." lines
# with the native vrec command.
if [ -n "${ARKBURN_VREC_DIR:-}" ]; then
  vrec_use "$ARKBURN_VREC_DIR"
else
  vrec_use "$TEST_DIR/vrec"
  if grep -q '^#! *vrec ' "$scenario"; then
    vrec="${ARKBURN_NATIVE_BUILD_DIR:-}/tools/vrec/vrec"
    [ -x "$vrec" ] || die "the scenario sets up the recorder, but the native vrec command is not built ($vrec)"
    vrec_setup_from_scenario "$TEST_DIR/vrec" "$scenario"
  fi
fi
# ${work}: a scratch folder of this run.
mkdir -p "$TEST_DIR/scratch"
rc=0
run_v7host 600 "$scenario" --var work="$(win_path "$TEST_DIR/scratch")" --transcript "$(win_path "$TEST_DIR/transcript.txt")" >"$TEST_DIR/stdout.txt" 2>&1 || rc=$?
# The whole transcript on failure, the verdict lines always.
if { [ "$rc" -ne 0 ] && [ "$rc" -ne 77 ]; } || [ "${ARKBURN_SHOW_TRANSCRIPT:-0}" = 1 ]; then
  cat "$TEST_DIR/stdout.txt" >&2
else
  grep -E '^(FAIL|ERROR|RESULT|SKIP)' "$TEST_DIR/stdout.txt" >&2 || true
fi
exit "$rc"
