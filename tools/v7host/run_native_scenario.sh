#!/bin/bash
# Runs one scenario file in v7host-native with a fresh virtual recorder
# folder. Lines "#! vrec ARGS..." in the scenario set the folder up first
# with the vrec command (e.g. "#! vrec new cd-r"), as tests/wine/scenario.sh
# does for the Wine run.
#   run_native_scenario.sh V7HOST_NATIVE VREC_TOOL WORK_DIR SCENARIO
set -euo pipefail
host=$1 vrec=$2 work=$3 scenario=$4
rm -rf "$work"
mkdir -p "$work/vrec"
while IFS= read -r setup; do
  # shellcheck disable=SC2086
  "$vrec" "$work/vrec" $setup >/dev/null || { echo "setup failed: vrec $setup" >&2; exit 1; }
done < <(sed -n 's/^#! *vrec //p' "$scenario")
exec "$host" --vrec "$work/vrec" "$scenario"
