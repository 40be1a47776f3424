#!/bin/bash
# The harness itself: a clean prefix per test, a display, path conversion,
# the registry and a CD-ROM drive letter as Windows programs see them.
. "$(dirname "$0")/lib.sh"
wine_test_begin

check "prefix is a copy of its own" test -d "$WINEPREFIX/drive_c/windows/system32"
check_eq "prefix is 32-bit" "#arch=win32" "$(grep -m1 '^#arch=' "$WINEPREFIX/system.reg")"
check "display socket exists" test -S "/tmp/.X11-unix/X${DISPLAY#:}"

out=$(win_run 60 cmd /c echo hello | tr -d '\r')
check_eq "cmd runs" "hello" "$out"

mkdir -p "$TEST_DIR/some folder"
wpath=$(win_path "$TEST_DIR/some folder")
check_eq "winepath round trip" "$TEST_DIR/some folder" "$(unix_path "$wpath")"

wine reg add 'HKCU\Software\ArkburnHarness\Sub' /ve /t REG_SZ /d 'default text' /f >/dev/null 2>&1
wine reg add 'HKCU\Software\ArkburnHarness' /v Named /t REG_SZ /d 'named text' /f >/dev/null 2>&1
check_eq "registry default value" "default text" "$(reg_value 'HKCU\Software\ArkburnHarness\Sub')"
check_eq "registry named value" "named text" "$(reg_value 'HKCU\Software\ArkburnHarness' Named)"
check_eq "registry sub-keys" "Sub" "$(reg_subkeys 'HKCU\Software\ArkburnHarness')"
check_eq "registry value names" "Named" "$(reg_value_names 'HKCU\Software\ArkburnHarness')"
check "existing key exists" reg_key_exists 'HKCU\Software\ArkburnHarness\Sub'
check_not "missing key is missing" reg_key_exists 'HKCU\Software\ArkburnHarness\Nothing'

# A folder given as drive D: of type CD-ROM: Windows programs list its files.
mkdir -p "$TEST_DIR/disc"
echo data >"$TEST_DIR/disc/ONDISC.TXT"
wine_cdrom D "$TEST_DIR/disc"
check_eq "drive value is cdrom" "cdrom" "$(reg_value 'HKLM\Software\Wine\Drives' 'd:')"
listing=$(win_run 60 cmd /c dir /b 'D:\' | tr -d '\r')
check_eq "CD-ROM drive lists its folder" "ONDISC.TXT" "$listing"

vrec_use "$TEST_DIR/vrec"
check_eq "VREC_DIR is the Windows path" "$TEST_DIR/vrec" "$(unix_path "$VREC_DIR")"
seen=$(win_run 60 cmd /c echo %VREC_DIR% | tr -d '\r')
check_eq "Windows programs see VREC_DIR" "$VREC_DIR" "$seen"

# The test's prefix shares the pristine one's program images and nothing else:
# it costs little disk, and what Wine writes (the registry on exit, win.ini in
# place) stays in the test's copy.
pristine="$ARKBURN_WINE_WORK/prefix-pristine"
sums() { (cd "$1" && md5sum system.reg user.reg userdef.reg drive_c/windows/win.ini); }
before=$(sums "$pristine")
win_run 60 cmd /c 'echo [arkburn harness]>>C:\windows\win.ini' >/dev/null
wine reg add 'HKLM\Software\ArkburnHarness' /v Machine /t REG_SZ /d 'machine text' /f >/dev/null 2>&1
timeout 60 wineserver -w
check "the test's win.ini took the write" grep -q 'arkburn harness' "$WINEPREFIX/drive_c/windows/win.ini"
check "the test's registry file took the write" grep -q 'ArkburnHarness' "$WINEPREFIX/system.reg"
check_eq "the pristine prefix is untouched by the test's writes" "$before" "$(sums "$pristine")"
own_kib=$(du -sk "$pristine" "$WINEPREFIX" | tail -n 1 | cut -f1)
check "the test's prefix costs under 100 MiB of its own ($own_kib KiB)" test "$own_kib" -lt 102400

wine_test_end
