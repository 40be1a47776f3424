#!/bin/bash
# The conformance cases: cases.sh NAME runs case_NAME (see CMakeLists.txt).
# A case fails on a program's exit code, on its complaint about a refused
# command (lib.sh: drive), or on a read-back that differs from what was
# burnt.
CASE=${1:?case name}
. "$(dirname "$0")/lib.sh"

# ---- queries ----

case_wodim_prcap() {
  disc cd-r
  drive wodim dev=/dev/sr0 -prcap
  grep -q 'Does write CD-R media' "$LAST_OUT" || fail "no CD-R writing in the capabilities"
}

case_xorriso_toc_blank() {
  disc dvd+r
  drive xorriso -outdev /dev/sr0 -toc
  grep -q 'Media current: DVD+R' "$LAST_OUT" || fail "not a DVD+R"
  grep -q 'is blank' "$LAST_OUT" || fail "not blank"
}

case_cdrdao_disk_info() {
  disc cd-r
  drive cdrdao disk-info --device /dev/sr0
  grep -q 'CD-R empty *: yes' "$LAST_OUT" || fail "not an empty CD-R"
}

"case_$CASE"
log "PASS: $CASE"
