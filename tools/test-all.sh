#!/bin/bash
# Builds both trees and runs every test.
#
#   tools/test-all.sh [BUILD_ROOT]      (default: ./build)
#
# BUILD_ROOT/win     the Windows deliverables (mingw-w64, 32-bit, static runtime)
# BUILD_ROOT/native  the portable core with AddressSanitizer and UBSan, its
#                    GoogleTest programs, and the Wine tests, which run the
#                    Windows deliverables of BUILD_ROOT/win under Wine
# BUILD_ROOT/native-tsan  the threaded test programs with ThreadSanitizer
# BUILD_ROOT/fuzz    the libFuzzer targets (clang), fuzzed briefly
#
# Environment: ARKBURN_JOBS (parallel jobs, default 4),
#              ARKBURN_CTEST_ARGS (extra ctest arguments, e.g. "-L wine" or "-R native_").
# Exit code: 0 when both builds succeed and every test passes.
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root=${1:-$PWD/build}
mkdir -p "$root"
root=$(cd "$root" && pwd)
jobs=${ARKBURN_JOBS:-4}
win="$root/win"
native="$root/native"

declare -a timings=()
t_all=$SECONDS

# Free disk, watched through the run: the log then says how much a run needs
# (tests run in parallel, and some machines have little disk).
avail_kib() { df -Pk "$root" | awk 'NR == 2 { print $4 }'; }
disk_start=$(avail_kib)
disk_low_file="$root/.disk-low"
echo "$disk_start" >"$disk_low_file"
( while sleep 2; do
    now=$(avail_kib) || exit 0
    [ "$now" -lt "$(cat "$disk_low_file")" ] && echo "$now" >"$disk_low_file"
  done ) &
disk_watch=$!
trap 'kill "$disk_watch" 2>/dev/null' EXIT
step() {  # step NAME COMMAND...
  local name=$1; shift
  local t0=$SECONDS
  echo "=== $name"
  if "$@"; then
    timings+=("$(printf '%-28s %4d s' "$name" $((SECONDS - t0)))")
  else
    local rc=$?
    timings+=("$(printf '%-28s %4d s  FAILED' "$name" $((SECONDS - t0)))")
    summary
    echo "FAILED: $name (exit code $rc)"
    exit 1
  fi
}
summary() {
  echo "=== timings"
  printf '%s\n' "${timings[@]}"
  printf '%-28s %4d s\n' "total" $((SECONDS - t_all))
  printf 'disk free: %d MiB at the start, %d MiB at the lowest, %d MiB at the end\n' \
    $((disk_start / 1024)) $(($(cat "$disk_low_file") / 1024)) $(($(avail_kib) / 1024))
}

step "configure windows" cmake -S "$src" -B "$win" \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release
step "build windows" cmake --build "$win" -j"$jobs"
step "configure native" cmake -S "$src" -B "$native" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARKBURN_SANITIZE=ON -DARKBURN_WIN_BUILD_DIR="$win"
step "build native" cmake --build "$native" -j"$jobs"

# Sanitizers: any report fails the test that produced it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# shellcheck disable=SC2086
step "tests (ctest)" ctest --test-dir "$native" --output-on-failure -j"$jobs" ${ARKBURN_CTEST_ARGS:-}

# ThreadSanitizer on the programs whose tests run threads: the dispatcher
# and threads of the platform, the recorder's transport, the recording
# engine and the service on top of it, and the read-back of written data.
tsan="$root/native-tsan"
tsan_areas=()
for area in platform vrec recording end_to_end abort_soak fault_matrix source_faults verify; do
  if compgen -G "$src/tests/native/$area/*.cpp" >/dev/null; then tsan_areas+=("$area"); fi
done
step "configure native (tsan)" cmake -S "$src" -B "$tsan" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARKBURN_SANITIZE=thread
step "build native (tsan)" cmake --build "$tsan" -j"$jobs" --target "${tsan_areas[@]/#/test_}"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
tsan_pattern="^native_($(IFS='|'; echo "${tsan_areas[*]}"))\$"
step "tests (ctest, tsan)" ctest --test-dir "$tsan" --output-on-failure -j"$jobs" -R "$tsan_pattern"

# Fuzzing: every libFuzzer target from its committed corpus, a fixed number
# of inputs with a fixed seed, so a run here repeats the same inputs.
if command -v clang++ >/dev/null; then
  step "fuzz (clang)" env FUZZ_RUNS="${ARKBURN_FUZZ_RUNS:-4000}" FUZZ_SEED=1 FUZZ_JOBS=$((jobs < 4 ? jobs : 4)) \
    "$src/tools/fuzz.sh" "$root/fuzz"
else
  echo "=== fuzz: clang++ not found (tools/setup.sh installs it); skipped"
fi

summary
echo "ALL TESTS PASSED"
