#!/bin/bash
# The component through real COM in the stand-in host, for the frame's
# scenarios and for those that need a setup of their own: a version value
# left by an older run, a CD-ROM drive letter, a renamed copy of the DLL.
. "$(dirname "$0")/lib.sh"
wine_test_begin

dll=$(win_artifact arkburn.dll)
host=$(require_win_artifact v7host.exe) || exit $?
mkdir -p "$(drive_c)/arkburn"
cp "$dll" "$host" "$(drive_c)/arkburn/"
here=$ARKBURN_SOURCE_DIR

# run_scenario NAME FILE [HOST OPTIONS...]: runs one scenario, keeps its
# transcript, counts one check.
run_scenario() {
  local name=$1 file=$2; shift 2
  local out="$TEST_DIR/$name.txt" rc=0
  win_run 300 'C:\arkburn\v7host.exe' --dll 'C:\arkburn\arkburn.dll' "$@" "$(win_path "$file")" \
    >"$out" 2>&1 || rc=$?
  tr -d '\r' <"$out" | grep -E '^(FAIL|ERROR|RESULT|SKIP)' >&2 || true
  check_eq "scenario $name passes" 0 "$rc"
}

version_key='HKCU\SOFTWARE\Veltrano\Arkadisk_ext\Version'
wine reg add "$version_key" /v VersionString /t REG_SZ /d old /f >/dev/null 2>&1
run_scenario lifecycle "$here/tests/scenarios/frame/lifecycle.v7s" --register --no-services
check_eq "version value rewritten by Init" "1.0.18.5" "$(reg_value "$version_key" VersionString)"

run_scenario com_object "$here/tests/scenarios/frame/com_object.v7s"

check_not "no CD-ROM letter in the fresh prefix" test "$(wine cmd /c 'if exist D:\ echo d' 2>/dev/null | tr -d '\r')" = d
run_scenario tray_no_cdrom "$here/tests/scenarios/frame/tray_no_cdrom.v7s"
wine_cdrom D "$TEST_DIR/disc"
# The mount manager reads the drive types when Wine starts.
timeout 30 wineserver -k >/dev/null 2>&1 || true
timeout 30 wineserver -w >/dev/null 2>&1 || true
run_scenario tray_cdrom "$here/tests/wine/frame/tray_cdrom.v7s"

cp "$dll" "$(drive_c)/arkburn/burn2.dll"
ARKBURN_COPY_DLL='C:\arkburn\burn2.dll' run_scenario copy_name "$here/tests/wine/frame/copy_name.v7s"

wine_test_end
