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

growisofs_twice() {  # growisofs_twice MEDIUM [GROWISOFS OPTIONS...]
  local medium=$1; shift
  disc "$medium"
  tree a
  local a=$TREE
  drive growisofs "$@" -Z /dev/sr0 -R -J "$a"
  readback 0 "$a"
  tree b
  local b=$TREE
  drive growisofs "$@" -M /dev/sr0 -R -J "$b"
  readback "$(last_session_start "$medium")" "$a" "$b"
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

# ---- double-layer DVD and BD ----

# What dvd+rw-mediainfo says of each blank new medium: its profile, its
# capacity (the free blocks of the incomplete or blank track) and status.
case_mediainfo_new_media() {
  local row m profile blocks
  for row in "dvd+r-dl|2Bh, DVD+R Double Layer|4173824" "dvd-r-dl|15h, DVD-R Dual Layer Sequential|4171712" \
             "bd-r|41h, BD-R SRM|12219392" "bd-re|43h, BD-RE|12219392"; do
    IFS='|' read -r m profile blocks <<<"$row"
    disc "$m"
    drive dvd+rw-mediainfo /dev/sr0
    grep -q "Mounted Media:[[:space:]]*$profile\$" "$LAST_OUT" || fail "$m: not named $profile"
    grep -q "Disc status:[[:space:]]*blank" "$LAST_OUT" || fail "$m: not blank"
    grep -q "Free Blocks:[[:space:]]*$blocks\*2KB" "$LAST_OUT" || fail "$m: not $blocks free blocks"
  done
  grep -q "unformatted:[[:space:]]*12219392\*2048" "$LAST_OUT" || fail "the BD-RE names no unformatted capacity"
  grep -q "00h(3000):[[:space:]]*11826176\*2048" "$LAST_OUT" || fail "the BD-RE offers no default format"
  disc dvd+r-dl
  drive dvd+rw-mediainfo /dev/sr0
  grep -q "L0 Data Zone Capacity: 2086912\*2KB, can still be set" "$LAST_OUT" || fail "no layer boundary"
}

# appendable_after_two LAST_OUT: dvd+rw-mediainfo shows the two closed
# sessions and the empty third one, the disc still appendable.
appendable_after_two() {
  grep -q "Disc status:[[:space:]]*appendable" "$LAST_OUT" || fail "not appendable after two sessions"
  grep -q "Number of Sessions:[[:space:]]*3\$" "$LAST_OUT" || fail "not two sessions and an empty one"
  grep -q "State of Last Session:[[:space:]]*empty" "$LAST_OUT" || fail "the last session is not the empty one"
}

case_growisofs_dvdplusr_dl() {
  growisofs_twice dvd+r-dl
  appendable_after_two
}
# Without spare areas: growisofs' own default asks for pseudo-overwrite,
# which this drive does not offer (FORMAT UNIT 32h subtype 00b is refused).
case_growisofs_bdr() {
  growisofs_twice bd-r -use-the-force-luke=spare:none
  appendable_after_two
}
# growisofs formats the blank BD-RE itself (its choice: the smallest spare
# areas, the largest capacity) and then writes in place like on DVD+RW.
case_growisofs_bdre() {
  growisofs_twice bd-re
  grep -q "^ formatted:[[:space:]]*12088320\*2048" "$LAST_OUT" || fail "the BD-RE is not formatted with the smallest spares"
}

case_xorriso_dvdplusr_dl() { xorriso_twice dvd+r-dl; }
case_xorriso_bdr() { xorriso_twice bd-r; }
case_xorriso_bdre() { xorriso_twice bd-re; }

# A DVD-R DL takes one session; xorriso closes it (growisofs refuses to put
# less than one layer's worth on it and is left out).
case_xorriso_dvdr_dl() {
  disc dvd-r-dl
  tree a
  drive xorriso -abort_on FAILURE -outdev /dev/sr0 -close on -map "$TREE" / -commit
  readback 0 "$TREE"
  drive dvd+rw-mediainfo /dev/sr0
  grep -q "Disc status:[[:space:]]*complete" "$LAST_OUT" || fail "the DVD-R DL is not closed"
}

# dvd+rw-format formats a blank BD-RE with the default spares, growisofs
# writes it; a format without spares (no certification) keeps the backup
# readable, a full certification erases it.
case_dvdrw_format_bdre() {
  disc bd-re
  drive dvd+rw-format /dev/sr0
  drive dvd+rw-mediainfo /dev/sr0
  grep -q "^ formatted:[[:space:]]*11826176\*2048" "$LAST_OUT" || fail "not formatted with the default spares"
  tree a
  drive growisofs -Z /dev/sr0 -R -J "$TREE"
  readback 0 "$TREE"
  drive dvd+rw-format -ssa=none /dev/sr0
  drive dvd+rw-mediainfo /dev/sr0
  grep -q "^ formatted:[[:space:]]*12219392\*2048" "$LAST_OUT" || fail "not formatted without spares"
  readback 0 "$TREE"
  drive dvd+rw-format -force=full /dev/sr0
  drive xorriso -outdev /dev/sr0 -toc
  grep -q 'is blank' "$LAST_OUT" || fail "the backup is still there after a full certification"
}

# xorriso's own formatting of a BD-RE, then a write, then -format full (a
# full certification) erases it.
case_xorriso_format_bdre() {
  disc bd-re
  drive xorriso -abort_on FAILURE -outdev /dev/sr0 -format as_needed
  drive dvd+rw-mediainfo /dev/sr0
  grep -q "^ formatted:[[:space:]]" "$LAST_OUT" || fail "not formatted"
  tree a
  drive xorriso -abort_on FAILURE -outdev /dev/sr0 -map "$TREE" / -commit
  readback 0 "$TREE"
  drive xorriso -abort_on FAILURE -outdev /dev/sr0 -format full
  drive xorriso -outdev /dev/sr0 -toc
  grep -q 'is blank' "$LAST_OUT" || fail "the backup is still there after the format"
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
