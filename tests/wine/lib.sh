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
#   recorder     vrec_use UNIXDIR (sets VREC_DIR), vrec_install DESTDIR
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
  cp -a "$pristine" "$TEST_DIR/prefix"
  rm -f "$TEST_DIR/prefix/.ready"
  export WINEPREFIX="$TEST_DIR/prefix"
  export TEST_DIR
  trap wine_test_cleanup EXIT
  wine_display_start
}

wine_test_cleanup() {
  local rc=$?
  if [ -n "${WINEPREFIX:-}" ]; then
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    timeout 30 wineserver -w >/dev/null 2>&1 || true
  fi
  wine_display_stop
  if [ "$rc" -eq 0 ] && [ "${ARKBURN_KEEP:-0}" != 1 ]; then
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
# Russian separators); Wine takes them from LC_ALL.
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

# run_source_scenario NAME [SECONDS]: runs $TEST_DIR/NAME.v7s through COM
# with ${src} (the folder $src) and ${work} ($TEST_DIR) set; the transcript
# goes to $TEST_DIR/NAME.txt and is printed when the scenario fails.
run_source_scenario() {
  local rc=0
  run_v7host "${2:-600}" "$TEST_DIR/$1.v7s" --var src="$(win_path "$src")" --var work="$(win_path "$TEST_DIR")" \
    >"$TEST_DIR/$1.txt" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || cat "$TEST_DIR/$1.txt" >&2
  check_eq "scenario $1" 0 "$rc"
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

# vrec_install DESTDIR: copies the virtual recorder's WNASPI32.DLL next to a
# program so that LoadLibrary("WNASPI32.DLL") finds it first.
vrec_install() {
  local dll
  dll=$(require_win_artifact WNASPI32.DLL) || exit $?
  cp "$dll" "$1/"
}
