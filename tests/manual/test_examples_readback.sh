#!/bin/bash
# The manual's example modules burn what they say: each scenario that runs
# an example is run again here, and what the example wrote (the session on
# the virtual recorder's disc, the ISO file) is read back by xorriso and
# isoinfo and compared file by file with the folder the example was given.
#   test_examples_readback.sh V7HOST_NATIVE VREC_TOOL RUNNER WORK_DIR SOURCE_DIR
set -euo pipefail
# The readers name files in UTF-8 only under a UTF-8 locale (Cyrillic names).
export LC_ALL=C.UTF-8
host=$1 vrec=$2 runner=$3 work=$4 src=$5
readback="$src/tools/demo/readback.py"
fail=0
# run NAME: the scenario tests/scenarios/manual/NAME.v7s in WORK_DIR/NAME.
run() {
  bash "$runner" "$host" "$vrec" "$work/$1" "$src/tests/scenarios/manual/$1.v7s" >"$work/$1.transcript" 2>&1 ||
    { echo "FAIL: the scenario $1 did not pass"; tail -20 "$work/$1.transcript"; fail=1; return 1; }
}
check() {  # check WHAT IMAGE START SOURCE
  if python3 "$readback" "$2" "$3" "$4"; then echo "ok: $1"; else echo "FAIL: $1"; fail=1; fi
}
mkdir -p "$work"
if run backup_form; then
  check "the form example's session reads back" "$work/backup_form/vrec/disc.img" 0 \
    "$work/backup_form/scratch/data/Бухгалтерия"
fi
if run iso_then_disc; then
  check "the image example's ISO file reads back" "$work/iso_then_disc/scratch/arch.iso" 0 "$work/iso_then_disc/scratch/arch"
  check "the image example's disc reads back" "$work/iso_then_disc/vrec/disc.img" 0 "$work/iso_then_disc/scratch/arch"
fi
[ "$fail" = 0 ] && echo "all example results read back" || exit 1
