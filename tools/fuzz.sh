#!/bin/sh
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes each for a fixed time on a copy of
# its committed corpus. Fails on any crash, leak, sanitizer report, broken
# property or time-out; prints executions and coverage per target.
#   tools/fuzz.sh [BUILD_DIR] [SECONDS_PER_TARGET]
# BUILD_DIR defaults to build/fuzz, SECONDS_PER_TARGET to 20. FUZZ_RUNS=N
# runs N inputs per target instead of a time; FUZZ_JOBS=N (at most 4) runs
# that many targets at once; FUZZ_TARGETS="variant list_text" picks targets;
# FUZZ_SEED=N fixes libFuzzer's seed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/fuzz}
seconds=${2:-20}
jobs=${FUZZ_JOBS:-2}
[ "$jobs" -gt 4 ] && jobs=4

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DARKBURN_SANITIZE=ON -DARKBURN_FUZZ=ON >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"${ARKBURN_JOBS:-4}" --target fuzz_all

targets=${FUZZ_TARGETS:-$(cd "$root/fuzz/corpus" && ls)}
work=$build/fuzz-run
rm -rf "$work"
mkdir -p "$work"

if [ -n "${FUZZ_RUNS:-}" ]; then
  limit="-runs=$FUZZ_RUNS"
else
  limit="-max_total_time=$seconds"
fi
# FUZZ_SEED=N: the same inputs on every run (CI), instead of a new seed.
[ -n "${FUZZ_SEED:-}" ] && limit="$limit -seed=$FUZZ_SEED"

# Leaks: libFuzzer's check after each input is off (the 64-bit stand-in of
# the drivers' 32-bit pointer fields keeps a table that only grows, which
# would make every input look leaky and cost a full scan); LeakSanitizer
# still checks the whole run when the process ends.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run_one() {
  name=$1
  dir=$work/$name
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp "$root/fuzz/corpus/$name/"* "$dir/corpus/"
  if (cd "$dir/artifacts" && "$build/fuzz/fuzz_$name" $limit -timeout=30 -rss_limit_mb=3072 -detect_leaks=0 \
      -print_final_stats=1 "$dir/corpus" >"$dir/log" 2>&1); then
    echo ok >"$dir/result"
  else
    echo failed >"$dir/result"
  fi
}

running=0
for name in $targets; do
  [ -x "$build/fuzz/fuzz_$name" ] || { echo "no target fuzz_$name" >&2; exit 1; }
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait
    running=0
  fi
done
wait

status=0
printf '%-15s %10s %8s %8s %7s  %s\n' target execs cov ft corpus result
for name in $targets; do
  dir=$work/$name
  log=$dir/log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  corp=$(echo "$last" | sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p')
  result=$(cat "$dir/result")
  if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|property failed' "$log" ||
     ls "$dir/artifacts" | grep -qE '^(crash|leak|timeout|oom)-'; then
    result=failed
  fi
  printf '%-15s %10s %8s %8s %7s  %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$result"
  if [ "$result" != ok ]; then
    status=1
    echo "--- $name: $log" >&2
    grep -E -A12 'ERROR:|runtime error|property failed' "$log" | head -40 >&2 || true
    ls "$dir/artifacts" >&2
  fi
done
exit $status
