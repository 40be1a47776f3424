#!/bin/bash
# The component through real COM in the stand-in host, for what needs a
# setup of its own (the other frame scenarios run as wine_scenario_frame_*):
# a version value left by an older run, a CD-ROM drive letter, a renamed
# copy of the DLL.
. "$(dirname "$0")/lib.sh"
wine_test_begin
install_component
here=$ARKBURN_SOURCE_DIR

# run_scenario NAME FILE [HOST OPTIONS...]: one scenario, one check; the
# transcript is kept in the test folder.
run_scenario() {
  local name=$1 file=$2; shift 2
  local rc=0
  run_v7host 300 "$file" "$@" >"$TEST_DIR/$name.txt" 2>&1 || rc=$?
  grep -E '^(FAIL|ERROR|RESULT|SKIP)' "$TEST_DIR/$name.txt" >&2 || true
  check_eq "scenario $name passes" 0 "$rc"
}

version_key='HKCU\SOFTWARE\Veltrano\Arkadisk_ext\Version'
wine reg add "$version_key" /v VersionString /t REG_SZ /d old /f >/dev/null 2>&1
check_eq "older version value in place" "old" "$(reg_value "$version_key" VersionString)"
run_scenario lifecycle "$here/tests/scenarios/frame/lifecycle.v7s" --no-services
check_eq "version value rewritten by Init" "1.0.18.5" "$(reg_value "$version_key" VersionString)"

wine_cdrom D "$TEST_DIR/disc"
wine_restart  # the mount manager reads the drive types when Wine starts
run_scenario tray_cdrom "$here/tests/wine/frame/tray_cdrom.v7s"

cp "$COMPONENT_DIR/arkburn.dll" "$COMPONENT_DIR/burn2.dll"
ARKBURN_COPY_DLL="$COMPONENT_WINDIR\\burn2.dll" run_scenario copy_name "$here/tests/wine/frame/copy_name.v7s"

wine_test_end
