#!/bin/bash
# Wine's own wnaspi32 (a stub: it loads, but lists no adapter and answers
# no request) and no CD-ROM drive letter, as on a Wine computer where 1C
# runs without a drive mapped: InitializeASPI answers 1, no drive is listed,
# and BurnDisc and EraseDisc name the drive access, not an empty tray, so
# the script and its user can tell "no drive" from "no disc" (the scenario
# queries/no_drive.v7s, whose recorder lines do not apply here).
. "$(dirname "$0")/lib.sh"
wine_test_begin
install_component
rm -f "$COMPONENT_DIR/WNASPI32.DLL"
export WINEDLLOVERRIDES="mscoree,mshtml=;wnaspi32=b"
mkdir -p "$TEST_DIR/scratch"
rc=0
run_v7host 300 "$ARKBURN_SOURCE_DIR/tests/scenarios/queries/no_drive.v7s" \
  --var work="$(win_path "$TEST_DIR/scratch")" >"$TEST_DIR/stdout.txt" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || cat "$TEST_DIR/stdout.txt" >&2
check_eq "no drive through Wine's own wnaspi32" 0 "$rc"
# The library that answered was Wine's own: no WNASPI32.DLL beside the host.
check_not "no WNASPI32.DLL of the recorder beside the component" test -e "$COMPONENT_DIR/WNASPI32.DLL"
wine_test_end
