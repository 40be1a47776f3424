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

case_mediainfo_dvd() {
  local m
  for m in dvd-r dvd+rw dvd-rw-seq dvd+r; do
    disc "$m"
    drive dvd+rw-mediainfo /dev/sr0
    grep -q 'Mounted Media:' "$LAST_OUT" || fail "no medium named for $m"
  done
}

case_wodim_atip() {
  disc cd-r
  drive wodim dev=/dev/sr0 -atip
  grep -q 'ATIP start of lead out: 359847' "$LAST_OUT" || fail "no ATIP lead-out"
}

# ---- burns ----

# iso NAME [genisoimage options...]: an image of tree NAME: $ISO
iso() {
  local name=$1; shift
  tree "$name"
  ISO=$WORK/$name.iso
  genisoimage -quiet -R -J -V "$name" "$@" -o "$ISO" "$TREE" 2>"$WORK/$name-iso.err" ||
    { cat "$WORK/$name-iso.err" >&2; fail "genisoimage $name"; }
}

# Two sessions as wodim or cdrskin users write them: the second image made
# by genisoimage with -C from -msinfo and -M reading the first session
# through the drive.
two_sessions_with() {  # two_sessions_with PROGRAM MODE MEDIUM [MODE OF THE SECOND SESSION]
  local program=$1 mode=$2 second=${4:-$2}
  disc "$3"
  iso a
  local a=$TREE
  drive "$program" dev=/dev/sr0 "$mode" -multi -data "$ISO"
  readback 0 "$a"
  drive "$program" dev=/dev/sr0 -msinfo
  local msinfo
  msinfo=$(grep -Eo '^[0-9]+,[0-9]+' "$LAST_OUT") || fail "no -msinfo answer"
  [ "${msinfo#*,}" = "$(session_start 2)" ] || fail "-msinfo $msinfo, the drive's next session $(session_start 2)"
  tree b
  local b=$TREE
  ISO=$WORK/b.iso
  drive genisoimage -quiet -R -J -V b -C "$msinfo" -M /dev/sr0 -o "$ISO" "$b"
  drive "$program" dev=/dev/sr0 "$second" -data "$ISO"
  readback "$(session_start 2)" "$a" "$b"
  drive xorriso -outdev /dev/sr0 -toc
  grep -q 'Media status : is written , is closed' "$LAST_OUT" || fail "the disc is not closed"
}

case_wodim_multi_cdr() { two_sessions_with wodim -tao cd-r; }
case_cdrskin_multi_tao_cdr() { two_sessions_with cdrskin -tao cd-r; }
# libburn writes session at once on blank media only.
case_cdrskin_multi_sao_cdr() { two_sessions_with cdrskin -sao cd-r -tao; }

# Two sessions written by xorriso itself.
xorriso_twice() {  # xorriso_twice MEDIUM
  disc "$1"
  tree a
  local a=$TREE
  drive xorriso -abort_on FAILURE -outdev /dev/sr0 -map "$a" / -commit
  readback 0 "$a"
  tree b
  local b=$TREE
  drive xorriso -abort_on FAILURE -dev /dev/sr0 -map "$b" / -commit
  # DVD+RW keeps one track; the volume descriptors at 0 name the last session.
  readback "$(last_session_start "$1")" "$a" "$b"
  drive xorriso -outdev /dev/sr0 -toc
  drive cdrskin dev=/dev/sr0 -minfo
}

case_xorriso_cdr() { xorriso_twice cd-r; }
case_xorriso_cdrw() { xorriso_twice cd-rw; }
case_xorriso_dvdr() { xorriso_twice dvd-r; }
case_xorriso_dvdplusr() { xorriso_twice dvd+r; }
case_xorriso_dvdplusrw() { xorriso_twice dvd+rw; }

growisofs_twice() {  # growisofs_twice MEDIUM
  disc "$1"
  tree a
  local a=$TREE
  drive growisofs -Z /dev/sr0 -R -J "$a"
  readback 0 "$a"
  tree b
  local b=$TREE
  drive growisofs -M /dev/sr0 -R -J "$b"
  readback "$(last_session_start "$1")" "$a" "$b"
  drive dvd+rw-mediainfo /dev/sr0
}

case_growisofs_dvdplusrw() { growisofs_twice dvd+rw; }
case_growisofs_dvdr() { growisofs_twice dvd-r; }
case_growisofs_dvdrw() { growisofs_twice dvd-rw-seq; }

case_dvdrw_format_plusrw() {
  disc dvd+rw
  drive dvd+rw-format /dev/sr0
  drive dvd+rw-mediainfo /dev/sr0
  grep -q 'formatted' "$LAST_OUT" || fail "not formatted"
  tree a
  drive growisofs -Z /dev/sr0 -R -J "$TREE"
  readback 0 "$TREE"
}

# ---- blanking ----

written_cdrw() {
  disc cd-rw
  tree a
  drive xorriso -abort_on FAILURE -outdev /dev/sr0 -map "$TREE" / -commit
}

case_blank_cdrskin_cdrw() {
  written_cdrw
  drive cdrskin dev=/dev/sr0 blank=fast
  drive xorriso -outdev /dev/sr0 -toc
  grep -q 'is blank' "$LAST_OUT" || fail "not blank after blank=fast"
}

case_blank_xorriso_cdrw() {
  written_cdrw
  drive xorriso -abort_on FAILURE -outdev /dev/sr0 -blank as_needed
  drive xorriso -outdev /dev/sr0 -toc
  grep -q 'is blank' "$LAST_OUT" || fail "not blank after -blank as_needed"
}

case_cdrdao_disk_info_written() {
  disc cd-r
  tree a
  drive xorriso -abort_on FAILURE -outdev /dev/sr0 -map "$TREE" / -commit
  drive cdrdao disk-info --device /dev/sr0
}

"case_$CASE"
log "PASS: $CASE"
