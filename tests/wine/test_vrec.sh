#!/bin/bash
# The virtual recorder as WNASPI32.DLL under Wine: a plain ASPI client
# (vrec_wincheck.exe) loads it with LoadLibrary, sends INQUIRY and TEST UNIT
# READY with completion by event, aborts a request that never completes, and
# reloads the library; the disc folder comes from VREC_DIR and is shared
# with the native vrec command.
. "$(dirname "$0")/lib.sh"
wine_test_begin

exe=$(require_win_artifact vrec_wincheck.exe) || exit $?
vrec="${ARKBURN_NATIVE_BUILD_DIR:-}/tools/vrec/vrec"
[ -x "$vrec" ] || skip "the native vrec command is not built ($vrec)"
# Wine has a built-in wnaspi32 of its own; the recorder's must win.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;wnaspi32=n"

disc="$TEST_DIR/disc"
"$vrec" "$disc" new cd-r || die "vrec new failed"
vrec_use "$disc"
bin="$(drive_c)/vrec"
mkdir -p "$bin"
cp "$exe" "$bin/"
vrec_install "$bin"

wincheck() { win_run 120 'C:\vrec\vrec_wincheck.exe' "$@" 2>&1 | tr -d '\r'; }

out=$(wincheck)
printf '%s\n' "$out" >&2
check "first run passes" grep -q '^wincheck: OK$' <<<"$out"
check "the unit is the recorder" grep -q 'INQUIRY: type 05 "ARKVREC "' <<<"$out"
check "a disc just loaded is becoming ready" grep -q 'TEST UNIT READY: status 04 target status 02 sense 2/04/01' <<<"$out"
check "then it is ready" grep -q 'TEST UNIT READY: status 01' <<<"$out"
check "commands are logged in the folder" grep -q '^#1 .*INQUIRY cdb=12 00 00 00 80 00 -> GOOD in=96$' "$disc/commands.log"

# A scene set by the native command reaches the DLL: tray open, then a hang.
"$vrec" "$disc" eject
out=$(wincheck)
check "open tray: MEDIUM NOT PRESENT - TRAY OPEN" grep -q 'sense 2/3A/02' <<<"$out"
"$vrec" "$disc" load
"$vrec" "$disc" set knob.ready_polls_after_load 0
"$vrec" "$disc" load
"$vrec" "$disc" set fault.hang_opcode 00
out=$(wincheck --hang)
printf '%s\n' "$out" >&2
check "a hung request is aborted and left alone" grep -q '^wincheck: OK$' <<<"$out"
check "the hang was used up" test "$("$vrec" "$disc" get fault.hang_count)" = 0
check "the hang is logged" grep -q 'TEST UNIT READY cdb=00 00 00 00 00 00 -> NEVER COMPLETES' "$disc/commands.log"

# No folder: no host adapter, and nothing breaks.
out=$(VREC_DIR= wincheck)
check "without VREC_DIR there is no adapter" grep -q 'GetASPI32SupportInfo = E800' <<<"$out"

wine_test_end
