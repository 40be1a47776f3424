# Helpers of the conformance cases (sourced by cases.sh).
#
# ctest passes ARKBURN_VREC (the vrec command), ARKBURN_VREC_UNIT
# (libvrec_unit.so) and ARKBURN_CONFORMANCE_WORK (a work folder; each case
# gets its own folder in it, emptied first, kept for a look afterwards).
#
#   disc MEDIUM [vrec new arguments...]   a recorder folder with that disc: $DISC
#                                         (in a bd-writer for the BD media)
#   drive PROGRAM ARGS...                 runs a program on /dev/sr0; fails the
#                                         case on its exit code or on a complaint
#                                         on its standard error (complaints)
#   tree NAME                             a small tree of files: $TREES/NAME
#   readback START EXPECTED...            the session at block START of the disc
#                                         file and the disc through the drive (its
#                                         last session) hold exactly the EXPECTED trees
#   session_start N                       where session N starts
set -u
set -o pipefail
export LC_ALL=C

: "${ARKBURN_VREC:?run through ctest}" "${ARKBURN_VREC_UNIT:?run through ctest}"
WORK=${ARKBURN_CONFORMANCE_WORK:-/tmp/arkburn-conformance}/$CASE
rm -rf "$WORK"
mkdir -p "$WORK"
DISC=$WORK/disc
TREES=$WORK/trees
OUT=$WORK/out
mkdir -p "$TREES" "$OUT"
STEP=0

log() { printf '%s\n' "$*" >&2; }
fail() { log "FAIL: $*"; exit 1; }

disc() {
  # BD needs the drive that knows it; it writes every other medium as well.
  case $1 in
    bd-*) "$ARKBURN_VREC" "$DISC" set drive.kind bd-writer || fail "vrec set drive.kind" ;;
  esac
  "$ARKBURN_VREC" "$DISC" new "$@" >/dev/null || fail "vrec new $*"
}

vrec() { "$ARKBURN_VREC" "$DISC" "$@"; }

# What a program prints on standard error when the drive refused a command
# or an operation failed; lines that say nothing about the drive are let
# through (complaint_allowed).
complaints='[0-9A-Fa-f]{1,2}h?/[0-9A-Fa-f]{2}h?/[0-9A-Fa-f]{2}h?|sense|Sense|ILLEGAL|[Ii]llegal [Rr]equest|[Ii]nvalid|not supported|unsupported|FAIL|[Ff]ailed|SORRY|FATAL|[Cc]annot|[Ee]rror|:-\('
complaint_allowed='Cannot raise RLIMIT_MEMLOCK|Operation not permitted\. Warning|WARNING : Drive returns wrong startsector|Error: 0 blocks|0 read errors|Total errors'

drive() {
  STEP=$((STEP + 1))
  local name
  name=$(printf '%02d-%s' "$STEP" "$(basename "$1")")
  log "+ $*"
  if ! VREC_UNIT_DIR=$DISC LD_PRELOAD=$ARKBURN_VREC_UNIT timeout 240 "$@" \
      >"$WORK/$name.out" 2>"$WORK/$name.err" </dev/null; then
    cat "$WORK/$name.out" "$WORK/$name.err" >&2
    fail "$* exited with an error"
  fi
  local said
  said=$(grep -E "$complaints" "$WORK/$name.err" | grep -Ev "$complaint_allowed" || true)
  if [ -n "$said" ]; then
    cat "$WORK/$name.err" >&2
    fail "$1 complained: $said"
  fi
  LAST_OUT=$WORK/$name.out
}

# tree NAME: a few files of different sizes in nested folders.
tree() {
  local t=$TREES/$1
  mkdir -p "$t/$1/sub/deeper"
  printf 'tree %s\n' "$1" >"$t/$1/readme.txt"
  head -c 300000 /dev/urandom >"$t/$1/sub/random.bin"
  head -c 2048 /dev/urandom >"$t/$1/sub/deeper/one-block.bin"
  : >"$t/$1/sub/empty.txt"
  TREE=$t
}

# Expected content: the union of the given trees.
expected() {
  local e=$WORK/expected
  rm -rf "$e"
  mkdir -p "$e"
  local t
  for t in "$@"; do cp -a "$t/." "$e/"; done
  EXPECTED=$e
}

same_files() {  # same_files EXPECTED GOT WHAT
  if ! diff -r "$1" "$2" >&2; then fail "$3 differs from what was burnt"; fi
}

readback() {
  local start=$1; shift
  expected "$@"
  STEP=$((STEP + 1))
  local from_file=$OUT/$STEP-file from_drive=$OUT/$STEP-drive
  # The disc file, with readers that know nothing of the drive.
  xorriso -abort_on FAILURE -indev "stdio:$DISC/disc.img" -load sbsector "$start" \
    -osirrox on -extract / "$from_file" >/dev/null 2>"$WORK/$STEP-xorriso-file.err" ||
    { cat "$WORK/$STEP-xorriso-file.err" >&2; fail "xorriso cannot read the session at $start of the disc file"; }
  same_files "$EXPECTED" "$from_file" "the session at $start (disc file, xorriso)"
  local listed
  listed=$(isoinfo -i "$DISC/disc.img" -T "$start" -f -R 2>/dev/null | sort)
  [ "$listed" = "$(cd "$EXPECTED" && find . -mindepth 1 | sed 's|^\.||' | sort)" ] ||
    fail "isoinfo lists another tree at $start: $listed"
  # Through the drive: the last session, checked block by block first.
  drive xorriso -abort_on FAILURE -indev /dev/sr0 -check_media -- -osirrox on -extract / "$from_drive"
  same_files "$EXPECTED" "$from_drive" "the disc read through the drive"
}

# last_session_start MEDIUM: where the last closed session starts; 0 on media
# written in place (one track whose volume descriptors name the last session).
last_session_start() {
  case $1 in
    dvd+rw | dvd-rw-ro | dvd-ram | bd-re) echo 0 ;;
    *) vrec show | awk '$1 == "session" { s = $2; closed = $3 == "closed" }
                        $1 == "track" && closed && !(s in t) { t[s] = $4; last = s }
                        END { print t[last] }' ;;
  esac
}

# session_start N: where session N starts (its first track), as the drive keeps it.
session_start() {
  vrec show | awk -v n="$1" '$1 == "session" { s = $2 } s == n && $1 == "track" { print $4; exit }'
}
