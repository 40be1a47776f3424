# Helpers for the Wine tests; sourced by tests/wine/test_*.sh.
#
# ctest passes (tests/wine/CMakeLists.txt):
#   ARKBURN_WIN_BUILD_DIR  build directory of the Windows (mingw) tree
#   ARKBURN_SOURCE_DIR     the source tree
#   ARKBURN_WINE_WORK      work folder of the Wine tests (pristine prefix, per-test folders)
#   ARKBURN_TEST_NAME      name of the running test
#
# A test script starts with
#   . "$(dirname "$0")/lib.sh"
#   wine_test_begin            # skips (77) without a Windows build
# and then uses the helpers below. Every test gets its own copy of one
# pristine 32-bit prefix made once per build, and its own Xvfb display;
# both go away when the script exits (set ARKBURN_KEEP=1 to keep the folder).
#
# Exit codes: 0 passed, 1 failed, 77 skipped (ctest SKIP_RETURN_CODE).
#
# Helpers (each described where it is defined):
#   checks       check, check_not, check_eq, wine_test_end
#   artefacts    win_artifact NAME, require_win_artifact NAME (call as
#                x=$(win_artifact NAME) || exit $?)
#   programs     win_run SECONDS PROGRAM ARGS..., wine_restart
#   paths        win_path, unix_path, drive_c
#   registry     reg_value, reg_key_exists, reg_subkeys, reg_value_names
#   drives       wine_cdrom LETTER UNIXDIR [DEVICE]
#   component    install_component [DIR], run_v7host SECONDS SCENARIO [OPTIONS...]
#   recorder     vrec_use UNIXDIR (sets VREC_DIR), vrec_install DESTDIR,
#                unit_drive DISC LETTER (the recorder as /dev/sr0 on a CD-ROM letter)
#   scenarios    recording_sources, road_queries, road_two_sessions, road_image, road_abort,
#                road_erase, road_tray (tests/wine/recording on RECORDER_ROAD)
# One scenario file through COM: tests/wine/scenario.sh FILE.v7s.

set -u
set -o pipefail

export WINEARCH=win32
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
export LC_ALL=C.UTF-8

WINE_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${ARKBURN_SOURCE_DIR:=$(cd "$WINE_LIB_DIR/../.." && pwd)}"
: "${ARKBURN_WIN_BUILD_DIR:=}"
: "${ARKBURN_TEST_NAME:=$(basename "$0" .sh)}"
: "${ARKBURN_WINE_WORK:=${TMPDIR:-/tmp}/arkburn-wine-work}"

# Failures counted by check/check_eq; wine_test_end turns them into the exit code.
WINE_TEST_FAILURES=0
WINE_TEST_CHECKS=0

log() { printf '%s\n' "$*" >&2; }
die() { log "FAIL: $*"; exit 1; }
skip() { log "SKIP: $*"; exit 77; }

# ---- checks, ok()-style ---------------------------------------------------

# check DESCRIPTION COMMAND... : runs the command, counts a failure when it fails.
check() {
  local what=$1; shift
  WINE_TEST_CHECKS=$((WINE_TEST_CHECKS + 1))
  if "$@"; then
    log "ok   - $what"
  else
    log "FAIL - $what"
    WINE_TEST_FAILURES=$((WINE_TEST_FAILURES + 1))
  fi
}

# check_not DESCRIPTION COMMAND... : counts a failure when the command succeeds.
check_not() {
  local what=$1; shift
  WINE_TEST_CHECKS=$((WINE_TEST_CHECKS + 1))
  if "$@"; then
    log "FAIL - $what"
    WINE_TEST_FAILURES=$((WINE_TEST_FAILURES + 1))
  else
    log "ok   - $what"
  fi
}

# check_eq DESCRIPTION EXPECTED ACTUAL
check_eq() {
  WINE_TEST_CHECKS=$((WINE_TEST_CHECKS + 1))
  if [ "$2" = "$3" ]; then
    log "ok   - $1"
  else
    log "FAIL - $1"
    log "       expected: [$2]"
    log "       actual:   [$3]"
    WINE_TEST_FAILURES=$((WINE_TEST_FAILURES + 1))
  fi
}

wine_test_end() {
  log "$ARKBURN_TEST_NAME: $WINE_TEST_CHECKS checks, $WINE_TEST_FAILURES failed"
  [ "$WINE_TEST_FAILURES" -eq 0 ] || exit 1
  exit 0
}

# ---- artefacts of the Windows build -----------------------------------------

# win_artifact NAME: prints the path of a file of the Windows build (searched
# below ARKBURN_WIN_BUILD_DIR); fails the test when it is not there.
win_artifact() {
  local found
  found=$(find "$ARKBURN_WIN_BUILD_DIR" -iname "$1" -type f -not -path '*/CMakeFiles/*' 2>/dev/null | head -n 1)
  [ -n "$found" ] || die "$1 not found below $ARKBURN_WIN_BUILD_DIR (is the Windows tree built?)"
  printf '%s\n' "$found"
}

# require_win_artifact NAME: like win_artifact, but skips the test when the
# Windows tree has no such target yet (a part that is still being built).
require_win_artifact() {
  local found
  found=$(find "$ARKBURN_WIN_BUILD_DIR" -iname "$1" -type f -not -path '*/CMakeFiles/*' 2>/dev/null | head -n 1)
  [ -n "$found" ] || skip "$1 is not part of the Windows build at $ARKBURN_WIN_BUILD_DIR"
  printf '%s\n' "$found"
}

# ---- prefix --------------------------------------------------------------

# The pristine prefix is made once per work folder; concurrent tests wait on
# the lock while the first one creates it.
wine_pristine_prefix() {
  local pristine="$ARKBURN_WINE_WORK/prefix-pristine"
  mkdir -p "$ARKBURN_WINE_WORK"
  (
    flock 9
    if [ ! -f "$pristine/.ready" ]; then
      rm -rf "$pristine"
      log "creating the pristine 32-bit Wine prefix in $pristine"
      local t0=$SECONDS
      WINEPREFIX="$pristine" timeout 300 wineboot -i >"$ARKBURN_WINE_WORK/wineboot.log" 2>&1 ||
        { log "wineboot failed, see $ARKBURN_WINE_WORK/wineboot.log"; exit 1; }
      # wineserver writes the registry files when it exits.
      WINEPREFIX="$pristine" timeout 120 wineserver -w
      touch "$pristine/.ready"
      log "prefix ready in $((SECONDS - t0)) s"
    fi
  ) 9>"$ARKBURN_WINE_WORK/prefix.lock" || die "could not create the Wine prefix"
  printf '%s\n' "$pristine"
}

# wine_prefix_copy PRISTINE DEST: a prefix of the test's own that costs a few
# megabytes instead of 600 (tests run in parallel, some machines have little
# disk). Program images (system32, winsxs: nine tenths of a prefix) are hard
# links to the pristine ones: Wine only ever reads them, and a test that must
# put its own file in their place removes the old one first. Every other file
# (registry, .ini, text) is a copy of its own, so a write in place, as Wine
# does to win.ini, cannot reach the pristine prefix or another test.
wine_prefix_copy() {
  local from=$1 to=$2
  cp -a --link "$from" "$to" || die "could not link the prefix into $to"
  (cd "$from" && find . -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.nls' \
      -o -iname '*.sys' -o -iname '*.drv' -o -iname '*.vxd' -o -iname '*.ocx' -o -iname '*.cpl' \
      -o -iname '*.acm' -o -iname '*.tlb' -o -iname '*.ax' -o -iname '*.com' \) -print0 |
    xargs -0 cp -p --parents --remove-destination -t "$to") ||
    die "could not copy the prefix's files into $to"
}

# wine_test_begin: checks the inputs, gives the test a clean prefix copy
# (WINEPREFIX), a display (DISPLAY) and a scratch folder (TEST_DIR).
wine_test_begin() {
  [ -n "$ARKBURN_WIN_BUILD_DIR" ] ||
    skip "ARKBURN_WIN_BUILD_DIR is not set: configure the native tree with -DARKBURN_WIN_BUILD_DIR=<Windows build dir>"
  [ -d "$ARKBURN_WIN_BUILD_DIR" ] || die "ARKBURN_WIN_BUILD_DIR=$ARKBURN_WIN_BUILD_DIR does not exist"
  command -v wine >/dev/null || die "wine is not installed"
  local pristine
  pristine=$(wine_pristine_prefix) || exit 1
  TEST_DIR="$ARKBURN_WINE_WORK/$ARKBURN_TEST_NAME"
  rm -rf "$TEST_DIR"
  mkdir -p "$TEST_DIR"
  wine_prefix_copy "$pristine" "$TEST_DIR/prefix"
  rm -f "$TEST_DIR/prefix/.ready"
  export WINEPREFIX="$TEST_DIR/prefix"
  export TEST_DIR
  trap wine_test_cleanup EXIT
  wine_display_start
}

# wine_test_cleanup [RC]: RC is the script's exit status, for a trap that
# runs other commands first (their status would hide it).
wine_test_cleanup() {
  local rc=${1:-$?}
  if [ -n "${WINEPREFIX:-}" ]; then
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    timeout 30 wineserver -w >/dev/null 2>&1 || true
  fi
  wine_display_stop
  # A skipped test (77) leaves nothing worth keeping either.
  if { [ "$rc" -eq 0 ] || [ "$rc" -eq 77 ]; } && [ "${ARKBURN_KEEP:-0}" != 1 ]; then
    rm -rf "$TEST_DIR"
  else
    log "test folder kept: $TEST_DIR"
  fi
  exit "$rc"
}

# ---- display ---------------------------------------------------------------

# A private Xvfb on a free display number (Xvfb picks it and reports it).
WINE_XVFB_PID=
wine_display_start() {
  command -v Xvfb >/dev/null || die "Xvfb is not installed"
  local numfile="$TEST_DIR/display"
  rm -f "$numfile"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$numfile" >"$TEST_DIR/xvfb.log" 2>&1 &
  WINE_XVFB_PID=$!
  local i
  for i in $(seq 1 100); do
    [ -s "$numfile" ] && break
    kill -0 "$WINE_XVFB_PID" 2>/dev/null || die "Xvfb did not start, see $TEST_DIR/xvfb.log"
    sleep 0.1
  done
  [ -s "$numfile" ] || die "Xvfb reported no display number"
  export DISPLAY=":$(tr -d '\n' <"$numfile")"
}

wine_display_stop() {
  if [ -n "$WINE_XVFB_PID" ]; then
    kill "$WINE_XVFB_PID" 2>/dev/null || true
    wait "$WINE_XVFB_PID" 2>/dev/null || true
    WINE_XVFB_PID=
  fi
}

# ---- running programs --------------------------------------------------------

# win_run SECONDS PROGRAM ARGS... : runs a Windows program under Wine with a
# time limit; its exit code is returned (124 on timeout).
win_run() {
  local limit=$1; shift
  local rc=0
  timeout --kill-after=10 "$limit" wine "$@" || rc=$?
  [ "$rc" -ne 124 ] || log "timeout after ${limit} s: $*"
  return "$rc"
}

# ---- paths -----------------------------------------------------------------

win_path() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }   # /unix/path -> Z:\unix\path
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }  # C:\x -> /.../drive_c/x

# The prefix's C: drive as a Unix folder.
drive_c() { printf '%s\n' "$WINEPREFIX/drive_c"; }

# ---- registry --------------------------------------------------------------

# reg_value KEY [VALUE]: prints the data of a value (the default value when
# VALUE is omitted); fails when the key or value does not exist.
reg_value() {
  local key=$1 out
  if [ $# -ge 2 ]; then
    out=$(wine reg query "$key" /v "$2" 2>/dev/null | tr -d '\r') || return 1
  else
    out=$(wine reg query "$key" /ve 2>/dev/null | tr -d '\r') || return 1
  fi
  # Lines look like "    name    REG_SZ    data"; the data is what follows the type.
  printf '%s\n' "$out" | sed -n 's/^    .*    REG_[A-Z_]*    //p' | head -n 1
}

# reg_key_exists KEY
reg_key_exists() { wine reg query "$1" >/dev/null 2>&1; }

# reg_subkeys KEY: prints the names of the direct sub-keys, one per line, sorted.
reg_subkeys() {
  local key=$1
  # Sub-keys are listed as full paths after the key's own line.
  wine reg query "$key" 2>/dev/null | tr -d '\r' | awk '/^HKEY_/ { n++; if (n > 1) { sub(/.*\\/, ""); print } }' | sort
}

# reg_value_names KEY: prints the names of the values of a key ("(Default)" for the default).
reg_value_names() {
  wine reg query "$1" 2>/dev/null | tr -d '\r' | sed -n 's/^    \(.*\)    REG_[A-Z_]*    .*$/\1/p;s/^    \(.*\)    REG_[A-Z_]*$/\1/p' | sort
}

# ---- CD-ROM drive letter -----------------------------------------------------

# wine_cdrom LETTER UNIXDIR [DEVICE]: the folder becomes a CD-ROM drive of
# Wine (GetDriveType answers DRIVE_CDROM for it), mapped as winecfg maps a
# drive: dosdevices/LETTER: -> the folder (the mounted disc), and with a
# DEVICE node (e.g. /dev/sr0) dosdevices/LETTER:: -> that node, which the
# wineserver opens for CreateFile("\\.\LETTER:") and Wine's pass-through
# requests then reach as SG_IO.
wine_cdrom() {
  local letter
  letter=$(printf '%s' "$1" | tr 'A-Z' 'a-z')
  mkdir -p "$2"
  ln -sfn "$2" "$WINEPREFIX/dosdevices/$letter:"
  if [ -n "${3:-}" ]; then
    ln -sfn "$3" "$WINEPREFIX/dosdevices/$letter::"
  else
    rm -f "$WINEPREFIX/dosdevices/$letter::"
  fi
  wine reg add 'HKLM\Software\Wine\Drives' /v "$letter:" /t REG_SZ /d cdrom /f >/dev/null 2>&1 ||
    die "could not mark $letter: as a CD-ROM drive"
  # The mount manager reads the drive types when Wine starts.
  wine_restart
}

# wine_restart: stops the prefix's wineserver (and every program of it), so
# the next program starts with what the registry says now.
wine_restart() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  timeout 30 wineserver -w >/dev/null 2>&1 || true
}

# ---- the component and the stand-in host ---------------------------------------

# install_component [WINDIR]: copies arkburn.dll, v7host.exe and, when
# built, the virtual recorder's WNASPI32.DLL into C:\arkburn (or the given
# folder below C:), and registers the component with regsvr32.
# Sets COMPONENT_DIR (Unix) and COMPONENT_WINDIR (Windows).
install_component() {
  local sub=${1:-arkburn} dll host aspi
  dll=$(win_artifact arkburn.dll) || exit 1
  host=$(win_artifact v7host.exe) || exit 1
  COMPONENT_DIR="$(drive_c)/$sub"
  COMPONENT_WINDIR="C:\\$(printf '%s' "$sub" | tr '/' '\\\\')"
  mkdir -p "$COMPONENT_DIR"
  cp "$dll" "$host" "$COMPONENT_DIR/"
  aspi=$(find "$ARKBURN_WIN_BUILD_DIR" -iname WNASPI32.DLL -type f -not -path '*/CMakeFiles/*' 2>/dev/null | head -n 1)
  if [ -n "$aspi" ]; then
    cp "$aspi" "$COMPONENT_DIR/WNASPI32.DLL"
    # Wine has a built-in wnaspi32 of its own; the recorder's must win.
    export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;wnaspi32=n"
  fi
  win_run 120 regsvr32 /s "$COMPONENT_WINDIR\arkburn.dll" || die "regsvr32 $COMPONENT_WINDIR\arkburn.dll failed"
}

# The code page and regional settings the product targets (Windows-1251,
# Russian separators); Wine takes them from LC_ALL. Unix file names it
# decodes with that locale's character set: without the locale installed
# (tools/setup.sh generates it) that is ASCII, and Cyrillic names do not
# open again.
: "${ARKBURN_WINE_LOCALE:=ru_RU.UTF-8}"

# run_v7host SECONDS SCENARIO [HOST OPTIONS...]: runs a scenario file (a
# Unix path) in the stand-in host under the Russian settings; the
# transcript goes to stdout, the exit code is the host's (0, 1, 77).
run_v7host() {
  local limit=$1 scenario=$2; shift 2
  local rc=0
  timeout --kill-after=10 "$limit" env LC_ALL="$ARKBURN_WINE_LOCALE" \
    wine "$COMPONENT_WINDIR\v7host.exe" --dll "$COMPONENT_WINDIR\arkburn.dll" "$@" "$(win_path "$scenario")" |
    tr -d '\r' || rc=$?
  [ "$rc" -ne 124 ] || log "timeout after ${limit} s: $scenario"
  return "$rc"
}

# ---- the virtual recorder -----------------------------------------------------

# vrec_use UNIXDIR: the disc of the virtual recorder (WNASPI32.DLL) lives in
# this folder; the DLL reads VREC_DIR, given to it as a Windows path.
vrec_use() {
  mkdir -p "$1"
  export VREC_DIR
  VREC_DIR=$(win_path "$1")
  [ -n "$VREC_DIR" ] || die "winepath gave no path for $1"
}

# recorder_test_begin [TOOL...]: for tests that burn through the component:
# sets $vrec (the native vrec command) and $readback (the demo's reader),
# installs the component with the recorder's WNASPI32.DLL; skips unless
# vrec, the DLL and every named tool are there.
recorder_test_begin() {
  local tool
  vrec="${ARKBURN_NATIVE_BUILD_DIR:-}/tools/vrec/vrec"
  [ -x "$vrec" ] || skip "the native vrec command is not built ($vrec)"
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  require_win_artifact WNASPI32.DLL >/dev/null || exit $?
  readback="$ARKBURN_SOURCE_DIR/tools/demo/readback.py"
  install_component
}

# vrec_scene MEDIUM [LONG_OP_POLLS] [LETTER]: a fresh recorder folder $disc
# with a blank disc of MEDIUM, loaded and ready at once (no BECOMING READY
# answers), long operations over after LONG_OP_POLLS polls (default 1); the
# DLL uses it from now on.
vrec_scene() {
  disc="$TEST_DIR/vrec-$1"
  rm -rf "$disc"
  "$vrec" "$disc" new "$1" >/dev/null || die "vrec new $1 failed"
  [ -z "${3:-}" ] || "$vrec" "$disc" set drive.letter "$3"
  "$vrec" "$disc" set knob.ready_polls_after_load 0
  "$vrec" "$disc" set knob.long_op_polls "${2:-1}"
  "$vrec" "$disc" load >/dev/null
  sed -i 's/^becoming_ready = [0-9]*$/becoming_ready = 0/' "$disc/state.txt"
  vrec_use "$disc"
}

# vrec_setup_from_scenario DIR SCENARIO: the recorder folder DIR set up by
# the scenario's "#! vrec ARGS" lines, as the scenario tests do.
vrec_setup_from_scenario() {
  local setup
  vrec_use "$1"
  while IFS= read -r setup; do
    # shellcheck disable=SC2086
    "$vrec" "$1" $setup >/dev/null || die "setup failed: vrec $setup"
  done < <(sed -n 's/^#! *vrec //p' "$2")
}

# run_source_scenario NAME [SECONDS [VAR=VALUE...]]: runs $TEST_DIR/NAME.v7s
# through COM with ${src} (the folder $src), ${work} ($TEST_DIR) and the
# given variables set; the transcript goes to $TEST_DIR/NAME.txt and is
# printed when the scenario fails.
run_source_scenario() {
  local name=$1 limit=${2:-600} rc=0 var
  shift $(($# < 2 ? $# : 2))
  local vars=(--var src="$(win_path "$src")" --var work="$(win_path "$TEST_DIR")")
  for var in "$@"; do vars+=(--var "$var"); done
  run_v7host "$limit" "$TEST_DIR/$name.v7s" "${vars[@]}" >"$TEST_DIR/$name.txt" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || cat "$TEST_DIR/$name.txt" >&2
  check_eq "scenario $name" 0 "$rc"
}

# ---- the recording scenarios, on either road to the recorder --------------------
#
# The scenario files of tests/wine/recording run through COM on the road
# RECORDER_ROAD names: "aspi" (the recorder's WNASPI32.DLL, the default) or
# "passthrough" (the component's pass-through emulation on the CD-ROM
# letter D:, through Wine's own requests to the recorder as /dev/sr0, see
# unit_drive). Each step reads what it wrote back with independent
# readers and counts a check.

# recording_sources: the sources $src of the scenarios: a folder with a
# subfolder, a large file, a one-byte file, an empty one, a name with
# blanks; a report file beside it; a second folder for the second session.
# (Names stay ASCII here: Wine maps non-ASCII Unix file names only under an
# installed UTF-8 locale of the language; the native tests cover Cyrillic
# names.)
recording_sources() {
  src="$TEST_DIR/src"
  make_sources "$src" 7 \
    "DATA/base.1cd:$((3 * 1048576 + 77))" \
    "DATA/Buhgalteria/Zhurnal operatsiy.txt:54321" \
    "DATA/Buhgalteria/one.bin:1" \
    "DATA/empty.dat:0" \
    "Report 2005.txt:4000" \
    "SECOND/New data.txt:123456"
}

# road_scene MEDIUM [LONG_OP_POLLS]: a fresh recorder folder $disc with a
# blank disc (vrec_scene), the drive of the road in use from now on.
road_scene() {
  vrec_scene "$1" "${2:-1}" E
  if [ "${RECORDER_ROAD:-aspi}" = passthrough ]; then
    if [ -z "${VREC_UNIT_DIR:-}" ]; then
      unit_drive "$disc" D
    else
      # The Wine server opens the unit for its clients: it starts again
      # with the new folder.
      export VREC_UNIT_DIR=$disc
      wine_restart
    fi
  fi
}

# road_run NAME [VAR=VALUE...]: tests/wine/recording/NAME.v7s through COM
# as $TEST_DIR/NAME-$medium.v7s (run_source_scenario); logs how long it
# took.
road_run() {
  local run="$1-$medium" t0=$SECONDS
  while [ -e "$TEST_DIR/$run.v7s" ]; do run="$run+"; done
  cp "$WINE_LIB_DIR/recording/$1.v7s" "$TEST_DIR/$run.v7s"
  shift
  run_source_scenario "$run" 600 "$@"
  log "$run (${RECORDER_ROAD:-aspi}): $((SECONDS - t0)) s"
}

# session_start N: the first block of session N on the recorder's disc.
session_start() {
  python3 - "$disc/state.txt" "$1" <<'PY'
import sys
n, want = 0, int(sys.argv[2])
for line in open(sys.argv[1]):
    line = line.strip()
    if line.startswith("session ="):
        n += 1
        first = True
    elif line.startswith("track =") and n == want and first:
        print(line.split()[2])
        break
PY
}

# road_readback WHAT START ITEM...: the session at block START of the disc
# holds exactly the ITEMs.
road_readback() {
  local what=$1 start=$2; shift 2
  python3 "$readback" "$disc/disc.img" "$start" "$@" >&2
  check_eq "$what on $medium read back" 0 $?
}

# road_queries: the drive and disc queries on a blank CD-R.
road_queries() {
  medium=cd-r
  road_scene "$medium"
  road_run queries
}

# road_two_sessions MEDIUM: two burns, each read back after it. On a
# sequential disc (CD-R, DVD+R) the second is a session of its own and
# both are read at their start blocks; a DVD-RW is formatted for
# restricted overwrite by the first burn: the second backup is a volume
# after the first, the descriptors at block 16 name the newest, and
# SessionsCount counts the two volumes.
road_two_sessions() {
  medium=$1
  local w overwritable=0
  case $medium in dvd-rw*) overwritable=1 ;; esac
  w=$(win_path "$src")
  road_scene "$medium"
  road_run burn list="$w\DATA,$w\Report 2005.txt" label=BACKUP files=7 sessions=1
  road_readback "first burn" 0 "$src/DATA" "$src/Report 2005.txt"
  road_run burn list="$w\SECOND" label=SECOND files=2 sessions=2
  if [ "$overwritable" = 1 ]; then
    road_readback "second burn" 0 "$src/SECOND"
    return 0
  fi
  local start2
  start2=$(session_start 2)
  check "a second session on $medium" test -n "$start2"
  [ -n "$start2" ] || return 0
  road_readback "first session" 0 "$src/DATA" "$src/Report 2005.txt"
  road_readback "second session" "$start2" "$src/SECOND"
}

# road_image MEDIUM: CreateISO, then BurnISO of that file; both read back.
road_image() {
  medium=$1
  road_scene "$medium"
  rm -f "$TEST_DIR/backup.iso"
  road_run image
  python3 "$readback" "$TEST_DIR/backup.iso" 0 "$src/DATA" "$src/Report 2005.txt" >&2
  check_eq "image file read back" 0 $?
  road_readback "burnt image" 0 "$src/DATA" "$src/Report 2005.txt"
}

# road_abort MEDIUM: an abort mid-burn on a paced recorder closes nothing.
road_abort() {
  medium=$1
  road_scene "$medium"
  "$vrec" "$disc" set knob.pace 300
  road_run abort
  local closes
  closes=$(grep -c "CLOSE TRACK" "$disc/commands.log" || true)
  check_eq "no close after the abort on $medium" 0 "$closes"
}

# road_erase MEDIUM: a burnt session erased; the disc no longer holds it
# (blank, or on an overwritable disc no volume descriptor at block 16).
road_erase() {
  medium=$1
  road_scene "$medium" 2
  road_run erase
  check "no volume descriptor left on $medium" \
    test "$(dd if="$disc/disc.img" bs=2048 skip=16 count=1 status=none | head -c 6 | tail -c 5)" != CD001
  case $medium in
    cd-rw) check "the $medium is blank" grep -q '^status *blank' <("$vrec" "$disc" show) ;;
  esac
}

# road_tray: EjectCD and InjectCD reach the drive as START STOP UNIT
# (eject, then load).
road_tray() {
  medium=cd-r
  road_scene "$medium"
  road_run tray
  check "the tray opened" grep -Eq 'START STOP UNIT cdb=1B ([0-9A-F]{2} ){3}02' "$disc/commands.log"
  check "the tray closed" grep -Eq 'START STOP UNIT cdb=1B ([0-9A-F]{2} ){3}03' "$disc/commands.log"
}

# make_sources ROOT SEED REL:SIZE...: files of seeded random bytes below ROOT.
make_sources() {
  python3 - "$@" <<'PY' || die "could not make the sources in $1"
import os, random, sys
root, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
for item in sys.argv[3:]:
    rel, size = item.rsplit(":", 1)
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(int(size))))
PY
}

# ---- the recorder as a Linux SCSI unit -----------------------------------------

# unit_drive DISC LETTER: the recorder folder DISC becomes the Linux unit
# /dev/sr0 of every process of this test (libvrec_unit.so through
# LD_PRELOAD: the i386 build for Wine's processes, the x86_64 one for the
# shell's, each found by the loader's $LIB), and Wine maps it as winecfg
# maps a drive: LETTER: a CD-ROM drive whose device is /dev/sr0. The
# component then reaches it through its pass-through emulation and Wine's
# own SG_IO requests; Wine's stub wnaspi32 stays the ASPI library, as on a
# user's computer. Skips unless both builds of the library are there.
unit_drive() {
  local disc=$1 letter=$2 lib32 lib64 libs="$TEST_DIR/unit-lib"
  lib32="${ARKBURN_NATIVE_BUILD_DIR:-}/tools/vrec/preload-i386/libvrec_unit.so"
  lib64="${ARKBURN_NATIVE_BUILD_DIR:-}/tools/vrec/preload/libvrec_unit.so"
  [ -f "$lib32" ] || skip "the i386 libvrec_unit.so is not built ($lib32; g++-multilib)"
  [ -f "$lib64" ] || skip "libvrec_unit.so is not built ($lib64)"
  mkdir -p "$libs/lib/i386-linux-gnu" "$libs/lib/x86_64-linux-gnu"
  ln -sfn "$lib32" "$libs/lib/i386-linux-gnu/libvrec_unit.so"
  ln -sfn "$lib64" "$libs/lib/x86_64-linux-gnu/libvrec_unit.so"
  rm -f "${COMPONENT_DIR:-/nonexistent}/WNASPI32.DLL"
  export WINEDLLOVERRIDES="mscoree,mshtml=;wnaspi32=b"
  export VREC_UNIT_DIR=$disc
  # shellcheck disable=SC2016
  export LD_PRELOAD="$libs/\$LIB/libvrec_unit.so"
  # The native vrec command is built with AddressSanitizer, whose runtime
  # must come first: it runs without the library (it reads the folder).
  if [ -n "${vrec:-}" ] && [ "$vrec" != "$libs/vrec" ]; then
    printf '#!/bin/bash\nexec env -u LD_PRELOAD %q "$@"\n' "$vrec" >"$libs/vrec"
    chmod +x "$libs/vrec"
    vrec="$libs/vrec"
  fi
  wine_cdrom "$letter" "$TEST_DIR/mnt-$letter" /dev/sr0
}

# vrec_install DESTDIR: copies the virtual recorder's WNASPI32.DLL next to a
# program so that LoadLibrary("WNASPI32.DLL") finds it first.
vrec_install() {
  local dll
  dll=$(require_win_artifact WNASPI32.DLL) || exit $?
  cp "$dll" "$1/"
}
