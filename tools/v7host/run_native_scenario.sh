#!/bin/bash
# Runs one scenario file in v7host-native. Lines "#! vrec ARGS..." in the
# scenario give it a virtual recorder: a fresh folder, set up with the vrec
# command (e.g. "#! vrec new cd-r"), plays WNASPI32.DLL in the process. A
# scenario without such a line sees a computer without any transport.
#   run_native_scenario.sh V7HOST_NATIVE VREC_TOOL WORK_DIR SCENARIO
set -euo pipefail
host=$1 vrec=$2 work=$3 scenario=$4
unset VREC_DIR
# ${work}: a scratch folder of this run.
rm -rf "$work"
mkdir -p "$work/scratch"
if ! grep -q '^#! *vrec ' "$scenario"; then
  exec "$host" --var work="$work/scratch" "$scenario"
fi
mkdir -p "$work/vrec"
while IFS= read -r setup; do
  # shellcheck disable=SC2086
  "$vrec" "$work/vrec" $setup >/dev/null || { echo "setup failed: vrec $setup" >&2; exit 1; }
done < <(sed -n 's/^#! *vrec //p' "$scenario")
exec "$host" --vrec "$work/vrec" --var work="$work/scratch" "$scenario"
