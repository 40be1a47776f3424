#!/bin/bash
# The performance benchmark: builds the release trees and prints, in one
# run, our figures beside the peers' measured on the same generated trees
# on this machine.
#
#   tools/bench.sh [--size-gib N] [--large-files N] [--runs N] [--wine-runs N] [--work DIR]
#                  [--build-root DIR] [--no-wine] [--only ROWS]
#
#   --size-gib N    bytes of the large-file tree (default 2)
#   --large-files N files of the large-file tree (default 4: 4 x 512 MiB)
#   --runs N        runs of each tool per tree (default 3)
#   --wine-runs N   runs of each road in row 5 (default 2)
#   --work DIR      generated trees and images (default: /tmp/arkburn-bench;
#                   on the disk whose speed is measured)
#   --build-root D  release build folders D/bench-native, D/bench-win
#                   (default: ./build)
#   --no-wine       leave out row 5 (CreateISO as the Windows DLL under Wine)
#   --only ROWS     e.g. "1,2": only these rows (1 large files, 2 small files,
#                   3 layout of 600,000 entries, 4 burn, 5 Wine, 6 verify,
#                   7 one file above 4 GiB, 8 restore of a session,
#                   9 a burn keeping the earlier files)
#
# Rows:
#   1. CreateISO of large files against genisoimage -J, xorriso -as mkisofs -J
#      and cat of the same bytes into one file (time ratio, MB/s)
#   2. CreateISO of 100,000 files of 1..8 KiB in 5,000 folders, same peers
#   3. compilation and layout of 600,000 entries in 20,000 folders: time and
#      peak memory per entry (image_bench)
#   4. a burn to the virtual recorder: instant mode (sustained MB/s, CPU per
#      MB) and at the recorder's 16x DVD and 52x CD pace (lowest drive
#      buffer fill after priming)
#   5. under Wine, on the large-file tree of row 1 and on 20,000 files of
#      1..8 KiB in 500 folders: CreateISO as arkburn.dll through COM in
#      v7host.exe and as the Windows build of the bench driver, against a
#      plain Win32 program that walks the folders with FindFirstFileW, reads
#      every file in 1 MiB ReadFile calls and appends it to one file
#      (tests/win32/plain_append.cpp); natively the bench driver beside them
#   6. the check after a burn of the large-file tree (instant recorder): its
#      time against dd reading the same bytes of a disc file just written
#      (the check's page-cache state), and against a second dd read
#   7. CreateISO of one file of 6 GiB (recorded in file sections) against
#      xorriso -as mkisofs -iso-level 3 -J on the same file; the file (not
#      sparse) is made for the row and removed after it, the row left out
#      when the work folder has no room for it and an image
#   9. a burn of 4 files of 4 MiB onto a DVD+R (instant recorder) whose
#      earlier session holds the 100,000 files of row 2: with KeepEarlierFiles
#      (that session read back through the drive and listed in the new one)
#      against the same burn without it, from the list to the end of the
#      burn, and against xorriso -indev loading that session's tree; the
#      time carrying adds is set against xorriso's load
#
# Fairness: every input is read once before timing (page cache warm for
# all), each tool runs the same number of times in turn, outputs go to the
# same folder, every run is followed by an untimed sync and the removal of
# its output; the median and the best run are shown, and the ratios of
# both. MB = 10^6 bytes.
set -uo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size_gib=2
large_files=4
runs=3
wine_runs=2
work=/tmp/arkburn-bench
root=$PWD/build
wine_row=1
only=1,2,3,4,5,6,7,8,9
while [ $# -gt 0 ]; do
  case $1 in
    --size-gib) size_gib=$2; shift 2 ;;
    --large-files) large_files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --wine-runs) wine_runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --build-root) root=$2; shift 2 ;;
    --no-wine) wine_row=0; shift ;;
    --only) only=$2; shift 2 ;;
    *) sed -n '2,25p' "$0" >&2; exit 2 ;;
  esac
done
row_on() { [[ ",$only," == *",$1,"* ]]; }
jobs=${ARKBURN_JOBS:-4}
native=$root/bench-native
win=$root/bench-win
mkdir -p "$work" "$root"
work=$(cd "$work" && pwd)
say() { printf '%s\n' "$*" >&2; }

# ---- build ---------------------------------------------------------------------
say "=== building release trees in $native and $win"
cmake -S "$src" -B "$native" -DCMAKE_BUILD_TYPE=Release -DARKBURN_SANITIZE=OFF >"$root/bench-native.log" 2>&1 ||
  { say "native configure failed: $root/bench-native.log"; exit 1; }
for t in bench_createiso bench_burn bench_restore image_bench; do
  cmake --build "$native" -j"$jobs" --target $t >>"$root/bench-native.log" 2>&1 ||
    { say "building $t failed: $root/bench-native.log"; exit 1; }
done
# The service module is the product's own road; the engine's is the fallback.
ours_native=$native/bench/bench_createiso
if cmake --build "$native" -j"$jobs" --target bench_createiso_service >>"$root/bench-native.log" 2>&1; then
  ours_native=$native/bench/bench_createiso_service
else
  say "the service module does not build now: CreateISO goes through the engine"
fi
have_win=0
if [ "$wine_row" = 1 ] && row_on 5 && command -v wine >/dev/null; then
  if cmake -S "$src" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
       >"$root/bench-win.log" 2>&1 &&
     cmake --build "$win" -j"$jobs" --target bench_createiso plain_append >>"$root/bench-win.log" 2>&1; then
    have_win=1
    cmake --build "$win" -j"$jobs" --target arkburn v7host >>"$root/bench-win.log" 2>&1 || have_win=2
  else
    say "the Windows tree does not build: row 5 is left out ($root/bench-win.log)"
  fi
fi

# ---- trees ---------------------------------------------------------------------
large=$work/large
small=$work/small
out=$work/out
mkdir -p "$out"
large_bytes=$(python3 -c "print(int(float('$size_gib') * 2**30))")
need=$(( (large_bytes * 2 + 2 * 2**30) / 2**20 ))   # tree, one image, the small trees
free=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
existing=$(du -sm "$work" 2>/dev/null | awk '{ print $1 }')
if [ $((free + existing)) -lt "$need" ]; then
  say "not enough free space in $work: $need MiB needed, $((free + existing)) MiB there (try --size-gib)"
  exit 1
fi

# gen_tree DIR KIND: generated once, kept between runs (a stamp says which).
# The recorder's disc folder NAME: in /dev/shm (the disc kept in memory, so
# that the figures are the engine's, not those of a second copy to this
# disk) when it has NEEDED_MB free, else under the work folder.
disc_folder() {
  local name=$1 needed_mb=$2 free
  free=$(df -Pm /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }')
  if [ -n "$free" ] && [ "$free" -gt "$needed_mb" ]; then
    echo "/dev/shm/$(basename "$work")-$name"
  else
    echo "$work/$name"
  fi
}

gen_tree() {
  local dir=$1 kind=$2
  [ -f "$dir.stamp" ] && [ "$(cat "$dir.stamp")" = "$kind" ] && return 0
  rm -rf "$dir" "$dir.stamp"
  say "generating $dir ($kind)"
  python3 - "$dir" "$kind" <<'EOF' || exit 1
import os, random, sys
root, kind = sys.argv[1], sys.argv[2]
rnd = random.Random(8)
os.makedirs(root)
pool = rnd.randbytes(1 << 20)
if kind.startswith("large:"):
    parts = kind.split(":")
    total, count = int(parts[1]), int(parts[2]) if len(parts) > 2 else 5
    each = total // count // 2048 * 2048
    sizes = [each] * (count - 1) + [total - each * (count - 1) - 1234]
    for i, size in enumerate(sizes):
        with open(os.path.join(root, "backup-%02d.dat" % i), "wb") as f:
            left, k = size, 0
            while left > 0:
                n = min(left, len(pool))
                # a different rotation of the pool for every MiB: no two equal blocks
                k = (k * 7919 + 104729 + i) % len(pool)
                f.write((pool[k:] + pool[:k])[:n])
                left -= n
elif kind.startswith("small:"):
    files, folders = (int(x) for x in kind.split(":")[1:3])
    tops = 50
    dirs = []
    for t in range(tops):
        top = os.path.join(root, "Department %02d" % t)
        os.makedirs(top)
        dirs.append(top)
    per_top = folders // tops - 1
    for t in range(tops):
        for s in range(per_top):
            d = os.path.join(root, "Department %02d" % t, "Ledger %03d" % s)
            os.makedirs(d)
            dirs.append(d)
    for i in range(files):
        size = rnd.randint(1024, 8192)
        k = rnd.randrange(len(pool) - size)
        with open(os.path.join(dirs[i % len(dirs)], "document %06d.txt" % i), "wb") as f:
            f.write(pool[k:k + size])
EOF
  printf '%s' "$kind" >"$dir.stamp"
}
warm() { find "$1" -type f -print0 | xargs -0 cat >/dev/null; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else print v[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }

# time_tool NAME COMMAND...: one timed run of a tool making $out/img; the
# output is checked for a size, then synced (untimed) and removed.
declare -A times
time_tool() {
  local name=$1; shift
  rm -f "$out/img.iso"
  # The file system frees the previous image's blocks after the removal:
  # let that settle, or whichever tool runs next pays for it.
  sync
  sleep 1
  local t0 t1
  t0=$(now)
  if ! "$@" >"$out/$name.log" 2>&1; then
    say "$name failed: $(tail -n 3 "$out/$name.log")"
    times[$name]+="nan "
    return
  fi
  t1=$(now)
  [ -s "$out/img.iso" ] || { say "$name made no image"; times[$name]+="nan "; return; }
  bytes[$name]=$(stat -c %s "$out/img.iso")
  sync
  rm -f "$out/img.iso"
  times[$name]+="$(python3 -c "print($t1 - $t0)") "
}
declare -A bytes
ours_path=
run_ours() {
  "$ours_native" -o "$out/img.iso" "$@" >"$out/ours.out" 2>&1 || { cat "$out/ours.out" >&2; return 1; }
  ours_path=$(sed -n 's/^path=\([a-z]*\).*/\1/p' "$out/ours.out")
}
run_cat() { cat "$@" >"$out/img.iso"; }

table_header_done=0
print_row() {  # LABEL INPUT_BYTES NAME...
  local label=$1 input=$2; shift 2
  local ours_t ours_best
  ours_t=$(printf '%s\n' ${times[ours]} | median)
  ours_best=$(printf '%s\n' ${times[ours]} | sort -g | head -n 1)
  for name in "$@"; do
    local t
    t=$(printf '%s\n' ${times[$name]} | median)
    python3 - "$label" "$name" "$t" "$ours_t" "$input" "${bytes[$name]:-0}" "${times[$name]}" "${ours_best:-nan}" <<'EOF'
import sys, math
label, name, t, ours, inp, img = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), int(float(sys.argv[5])), int(float(sys.argv[6]))
runs = [float(x) for x in sys.argv[7].split()]
ours_best = float(sys.argv[8])
if math.isnan(t):
    print("%-26s %-16s %9s" % (label, name, "failed"))
else:
    ratio = ours / t if t > 0 else float("nan")
    best = min(runs)
    best_ratio = ours_best / best if best > 0 else float("nan")
    print("%-26s %-16s %9.3f %9.3f %10.1f %10.1f %10.3f %10.3f   %s" % (label, name, t, best, inp / t / 1e6, img / t / 1e6,
          ratio, best_ratio, " ".join("%.2f" % x for x in runs)))
EOF
  done
}
header() {
  printf '\n%-26s %-16s %9s %9s %10s %10s %10s %10s   %s\n' "row" "tool" "median s" "best s" "in MB/s" "out MB/s" "ours/tool" "best/best" "runs (s)"
}

# compare LABEL DIR: our CreateISO against the peers on one tree.
compare() {
  local label=$1 dir=$2
  times=()
  bytes=()
  warm "$dir"
  local input files
  input=$(find "$dir" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')
  local tools=(ours genisoimage xorriso)
  if [ "$label" = "1. large files" ]; then
    tools+=(cat)
    mapfile -t files < <(find "$dir" -type f | sort)
  fi
  local r i k
  for r in $(seq 1 "$runs"); do
    say "  $label: run $r of $runs"
    # Each round starts with another tool, so none always runs first.
    for ((i = 0; i < ${#tools[@]}; i++)); do
      k=${tools[$(((i + r - 1) % ${#tools[@]}))]}
      case $k in
        ours) time_tool ours run_ours "$dir" ;;
        genisoimage) time_tool genisoimage genisoimage -quiet -J -o "$out/img.iso" "$dir" ;;
        xorriso) time_tool xorriso xorriso -as mkisofs -quiet -J -o "$out/img.iso" "$dir" ;;
        cat) time_tool cat run_cat "${files[@]}" ;;
      esac
    done
  done
  local names="ours genisoimage xorriso"
  [ "$label" = "1. large files" ] && names="$names cat"
  local display=()
  for n in $names; do display+=("$n"); done
  header
  # rename ours with the road it took
  times["ours ($ours_path)"]=${times[ours]}
  bytes["ours ($ours_path)"]=${bytes[ours]:-0}
  display[0]="ours ($ours_path)"
  print_row "$label" "$input" "${display[@]}"
}

declare -a report=()
cd "$work" || exit 1
say "=== machine: $(nproc) CPUs, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) memory; work folder $work on $(df -P "$work" | awk 'NR == 2 { print $1 }')"
echo "arkburn benchmark $(date -u '+%Y-%m-%d %H:%M') UTC, $(git -C "$src" rev-parse --short HEAD 2>/dev/null), $(nproc) CPUs, runs=$runs (median), MB = 10^6 bytes"
echo "ours/tool: our median time divided by the tool's, best/best: our best run's by the tool's (below 1: we are faster)"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) at the start"

if row_on 1; then
  gen_tree "$large" "large:$large_bytes:$large_files"
  compare "1. large files" "$large"
  echo "   ($large_files files, $(python3 -c "print(round($large_bytes / 2**30, 2))") GiB in all)"
fi
if row_on 2 || row_on 5; then
  gen_tree "$small" "small:100000:5000"
fi
if row_on 2; then
  compare "2. 100,000 small files" "$small"
  echo "   (100,000 files of 1..8 KiB in 5,000 folders)"
fi

if row_on 3; then
  say "=== 3. layout of 600,000 entries"
  "$native/tools/mkimage/image_bench" >"$out/image_bench.txt" 2>&1
  echo
  echo "3. compilation and layout (image_bench):"
  sed 's/^/   /' "$out/image_bench.txt"
  awk '$1 == 600000 {
         layout = $4 + $5 + $6
         printf "   600,000 entries: insert %.3f s, layout (order + layout + prepare) %.3f s, total %.3f s; peak %d B per entry for %d B of names and path (%.2fx)\n",
                $3, layout, $3 + layout, $9, $10, $9 / $10 }' "$out/image_bench.txt"
fi

if row_on 4; then
  say "=== 4. burn to the virtual recorder"
  recroot=$(disc_folder rec $((large_bytes / 2**20 + 1024)))
  gen_tree "$large" "large:$large_bytes:$large_files"
  pace_tree=$work/pace
  gen_tree "$pace_tree" "large:$((320 * 2**20))"
  cd_tree=$work/pace-cd
  gen_tree "$cd_tree" "large:$((120 * 2**20))"
  warm "$large"; warm "$pace_tree"; warm "$cd_tree"
  echo
  echo "4. burn through cache and write thread to the virtual recorder (disc folder $recroot):"
  burn() {  # MEDIUM PACE TREE
    rm -rf "$recroot"; mkdir -p "$recroot"
    "$native/bench/bench_burn" --dir "$recroot" --medium "$1" --pace "$2" "$3" 2>&1 | tail -n 1 | sed 's/^/   /'
    rm -rf "$recroot"
  }
  burn dvd-r 0 "$large"
  burn dvd+rw 0 "$large"
  burn dvd-r dvd16 "$pace_tree"
  burn cd-r cd52 "$cd_tree"
  echo "   (data_MBps: first to last data byte; cpu_ms_per_MB: the whole process, the in-process recorder included;"
  echo "    min_fill_pct: lowest READ BUFFER CAPACITY fill after the buffer first filled, until the last data block)"
fi

if row_on 6; then
  say "=== 6. the check after a burn"
  gen_tree "$large" "large:$large_bytes:$large_files"
  warm "$large"
  recroot=$(disc_folder rec $((large_bytes * 2 / 2**20 + 1024)))
  echo
  echo "6. the check after a burn of the large files (dvd+r, instant; disc folder $recroot):"
  # The check reads a disc file just written: its pages are new to the
  # page cache, and a first read of new pages costs more than a later one.
  # The peer reads the same bytes in the same state (a copy just made, read
  # once), and once more with the pages read before.
  v_t=() fresh_t=() warm_t=() failed=
  for r in $(seq 1 "$runs"); do
    rm -rf "$recroot"; mkdir -p "$recroot"
    line=$("$native/bench/bench_burn" --dir "$recroot" --medium dvd+r --pace 0 --verify "$large" 2>&1 | tail -n 1)
    field() { printf '%s\n' "$line" | tr ' ' '\n' | sed -n "s/^$1=//p"; }
    vs=$(field verify_s); first=$(field verify_first); blocks=$(field verify_blocks)
    if [ -z "$vs" ] || [ -z "$blocks" ] || [ "$(field error)" != "-" ]; then
      failed=$line
      break
    fi
    v_t+=("$vs")
    dd if="$recroot/disc.img" of="$recroot/copy.img" bs=1M iflag=skip_bytes,count_bytes \
      skip=$((first * 2048)) count=$((blocks * 2048)) 2>/dev/null
    t0=$(now)
    dd if="$recroot/copy.img" of=/dev/null bs=1M 2>/dev/null
    t1=$(now)
    dd if="$recroot/copy.img" of=/dev/null bs=1M 2>/dev/null
    t2=$(now)
    fresh_t+=("$(python3 -c "print($t1 - $t0)")")
    warm_t+=("$(python3 -c "print($t2 - $t1)")")
  done
  rm -rf "$recroot"
  if [ -n "$failed" ]; then
    echo "   failed: $failed"
  else
    python3 - "$blocks" "$(printf '%s\n' "${v_t[@]}" | median)" "$(printf '%s\n' "${fresh_t[@]}" | median)" \
      "$(printf '%s\n' "${warm_t[@]}" | median)" "${v_t[*]}" <<'EOF2'
import sys
blocks, v, fresh, warm, runs = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
mb = blocks * 2048 / 1e6
print("   %-62s %9.3f s %10.1f MB/s   runs (s): %s" % ("check: READ(10) of every block, digests compared", v, mb / v, runs))
print("   %-62s %9.3f s %10.1f MB/s" % ("dd of the same bytes just written (bs=1M, first read)", fresh, mb / fresh))
print("   %-62s %9.3f s %10.1f MB/s" % ("dd of the same bytes read before (bs=1M, second read)", warm, mb / warm))
print("   check / dd in the same page-cache state: %.2f (target at most 1.2); check / second read: %.2f"
      % (v / fresh, v / warm))
EOF2
  fi
fi

if row_on 7; then
  say "=== 7. one file of 6 GiB"
  huge=$work/huge
  huge_bytes=$((6 * 2**30))
  need=$(( (huge_bytes * 2 + 2**30) / 2**20 ))   # the file, one image, a margin
  free=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
  existing=$(du -sm "$huge" 2>/dev/null | awk '{ print $1 }')
  if [ $((free + ${existing:-0})) -lt "$need" ]; then
    echo
    echo "7. one file of 6 GiB: left out, $need MiB needed in $work, $((free + ${existing:-0})) MiB there"
  else
    # gen_tree's single file is the total less 1234 bytes: exactly 6 GiB.
    gen_tree "$huge" "large:$((huge_bytes + 1234)):1"
    times=()
    bytes=()
    warm "$huge"
    for r in $(seq 1 "$runs"); do
      say "  7. one file of 6 GiB: run $r of $runs"
      if [ $((r % 2)) = 1 ]; then
        time_tool ours run_ours "$huge"
        time_tool xorriso xorriso -as mkisofs -quiet -iso-level 3 -J -o "$out/img.iso" "$huge"
      else
        time_tool xorriso xorriso -as mkisofs -quiet -iso-level 3 -J -o "$out/img.iso" "$huge"
        time_tool ours run_ours "$huge"
      fi
    done
    header
    times["ours ($ours_path)"]=${times[ours]}
    bytes["ours ($ours_path)"]=${bytes[ours]:-0}
    print_row "7. one file of 6 GiB" "$huge_bytes" "ours ($ours_path)" xorriso
    echo "   (one file of 6 GiB: two file sections in each tree; xorriso -iso-level 3; the file removed after the row)"
    rm -rf "$huge" "$huge.stamp"
  fi
fi

if row_on 8; then
  say "=== 8. RestoreSession against xorriso -extract"
  gen_tree "$large" "large:$large_bytes:$large_files"
  warm "$large"
  recroot=$(disc_folder rec $((large_bytes / 2**20 + 1024)))
  unit=$native/tools/vrec/preload/libvrec_unit.so
  echo
  echo "8. RestoreSession of a session of the large files (dvd+r, unpaced; disc folder $recroot), into $out:"
  rm -rf "$recroot"; mkdir -p "$recroot"
  line=$("$native/bench/bench_burn" --dir "$recroot" --medium dvd+r --pace 0 "$large" 2>&1 | tail -n 1)
  if ! cmake --build "$native" -j"$jobs" --target vrec_unit >>"$root/bench-native.log" 2>&1 || [ ! -f "$unit" ]; then
    echo "   left out: libvrec_unit.so does not build ($root/bench-native.log)"
  elif [[ $line != *"error=-"* ]]; then
    echo "   left out: the burn failed: $line"
  elif ! command -v xorriso >/dev/null; then
    echo "   left out: xorriso is not installed"
  else
    restored=$out/restored
    input=$(find "$large" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')
    # restored_ok: the tree came back whole (untimed), then it goes.
    restored_ok() {
      local ok=0
      diff -rq "$large" "$restored/$(basename "$large")" >/dev/null 2>&1 || ok=1
      sync
      rm -rf "$restored"
      return $ok
    }
    times=()
    bytes=()
    xo_sync=() xf_sync=()
    failed=
    for r in $(seq 1 "$runs"); do
      say "  8. restore: run $r of $runs"
      # each round starts with another one, so none always runs first
      order=(ours xorriso "xorriso img")
      for ((i = 0; i < 3; i++)); do
        k=${order[$(((i + r - 1) % 3))]}
        rm -rf "$restored"; sync; sleep 1
        t0=$(now)
        if [ "$k" = ours ]; then
          rline=$("$native/bench/bench_restore" --dir "$recroot" --session 0 "$restored" 2>&1 | tail -n 1)
          t1=$(now)
          [[ $rline == *"result=clean"* ]] || failed="RestoreSession: $rline"
        else
          # the recorder as the Linux unit, or its disc file read straight
          via=(env VREC_UNIT_DIR="$recroot" LD_PRELOAD="$unit") indev=/dev/sr0
          [ "$k" = "xorriso img" ] && via=(env) indev=stdio:$recroot/disc.img
          "${via[@]}" xorriso -abort_on FAILURE -osirrox on -indev "$indev" \
            -extract / "$restored" >"$out/xorriso-restore.log" 2>&1 ||
            failed="$k: $(tail -n 2 "$out/xorriso-restore.log")"
          t1=$(now)
          sync
          if [ "$k" = xorriso ]; then
            xo_sync+=("$(python3 -c "print($(now) - $t0)")")
          else
            xf_sync+=("$(python3 -c "print($(now) - $t0)")")
          fi
        fi
        restored_ok || failed="${failed:-$k did not give the tree back whole}"
        times[$k]+="$(python3 -c "print($t1 - $t0)") "
        bytes[$k]=$input
      done
      [ -z "$failed" ] || break
    done
    rm -rf "$recroot"
    if [ -n "$failed" ]; then
      echo "   failed: $failed"
    else
      times["xorriso+sync"]="${xo_sync[*]}"
      bytes["xorriso+sync"]=$input
      times["xorriso img+sync"]="${xf_sync[*]}"
      bytes["xorriso img+sync"]=$input
      header
      print_row "8. restore of a session" "$input" ours xorriso "xorriso+sync" "xorriso img" \
        "xorriso img+sync"
      echo "   (ours: bench_restore, RestoreSession's thread, every file flushed as it ends; xorriso: through the unit /dev/sr0;"
      echo "    img: the disc file read straight; +sync: with a sync of what it wrote; target: ours/xorriso at most 1.2)"
    fi
  fi
fi

if row_on 5 && [ "$have_win" != 0 ]; then
  say "=== 5. CreateISO under Wine against the plain Win32 loop"
  echo
  gen_tree "$large" "large:$large_bytes:$large_files"
  # Wine serves every file open and search through its server: a smaller
  # tree of small files keeps the row to minutes.
  wsmall_tree=$work/small-wine
  gen_tree "$wsmall_tree" "small:20000:500"
  echo "5. under Wine: CreateISO against a plain Win32 read-and-append loop (FindFirstFileW, 1 MiB ReadFile, WriteFile"
  echo "   to one file), best of $wine_runs run(s) each, every road in turn; ratios of the best runs:"
  (
    export ARKBURN_WIN_BUILD_DIR=$win ARKBURN_WINE_WORK=$work/wine ARKBURN_TEST_NAME=bench
    # shellcheck source=../tests/wine/lib.sh
    . "$src/tests/wine/lib.sh"
    wine_test_begin
    # One wineserver for the whole row (the cleanup stops it): a server that
    # lingers only seconds after its last program made each road's start pay
    # for a new server and its services or not, by chance, and the start-up
    # taken off was not the one the road had paid.
    wineserver -p
    exe=$(win_artifact bench_createiso.exe)
    plain=$(win_artifact plain_append.exe)
    cp "$exe" "$plain" "$(drive_c)/"
    wimg=$(win_path "$out")\\img.iso
    if [ "$have_win" = 1 ]; then
      install_component bench
      base=$work/empty.v7s
      printf 'get IsCreateISONow -> expect 0\n' >"$base"
    fi
    # Every road is a new Wine process: each one's start-up, measured on
    # an empty folder (the host: a scenario without a command), is taken
    # off its times.
    mkdir -p "$work/empty-folder"
    wempty=$(win_path "$work/empty-folder")
    best() { printf '%s\n' "$@" | sort -g | head -n 1; }
    # timed NAME COMMAND...: one run making $out/img.iso; its seconds are
    # added to the array NAME, or a note is logged when no image came.
    timed() {
      local name=$1; shift
      rm -f "$out/img.iso"; sync; sleep 1
      local t0 t1
      t0=$(now); "$@" >"$out/road.txt" 2>&1; t1=$(now)
      # (a start-up run on the empty folder may leave an empty file)
      if [ -s "$out/img.iso" ] || { [[ $name == *_st ]] && [ -e "$out/img.iso" ]; }; then
        eval "$name+=(\"$(python3 -c "print($t1 - $t0)")\")"
      else
        log "$name made no image: $(tail -n 3 "$out/road.txt")"
      fi
      sync; rm -f "$out/img.iso"
    }
    dll_run() { run_v7host 3600 "$scen"; }
    # since SECONDS_ARRAY START_ARRAY: the best run less the best start-up.
    since() {
      local -n runs=$1 starts=$2
      python3 -c "print(max(0.0, $(best "${runs[@]}") - $(best "${starts[@]}")))"
    }
    wine_tree() {  # LABEL TREE
      local label=$1 tree=$2
      warm "$tree"
      local wtree
      wtree=$(win_path "$tree")
      scen=$work/createiso.v7s
      printf 'call CreateISO "%s" "%s"\nwait IsCreateISONow == 0 timeout 3600000 every 20\n' "$wtree" "$wimg" >"$scen"
      plain_t=() dll_t=() engine_t=() native_t=() plain_st=() dll_st=() engine_st=()
      local r
      for r in $(seq 1 "$wine_runs"); do
        say "  5. $label: run $r of $wine_runs"
        timed plain_st win_run 120 'C:\plain_append.exe' "$wimg" "$wempty"
        timed plain_t win_run 3600 'C:\plain_append.exe' "$wimg" "$wtree"
        if [ "$have_win" = 1 ]; then
          local t0 t1
          t0=$(now); run_v7host 120 "$base" >/dev/null 2>&1; t1=$(now)
          dll_st+=("$(python3 -c "print($t1 - $t0)")")
          timed dll_t dll_run
        fi
        timed engine_st win_run 120 'C:\bench_createiso.exe' --path engine -o "$wimg" "$wempty"
        timed engine_t win_run 3600 'C:\bench_createiso.exe' --path engine -o "$wimg" "$wtree"
        timed native_t "$ours_native" -o "$out/img.iso" "$tree"
      done
      local p d e n
      p=$(since plain_t plain_st)
      printf '   %-26s %-62s %9.3f s   (start-up %.2f s taken off)\n' "$label" "plain_append.exe (Win32 read-and-append loop)" \
        "$p" "$(best "${plain_st[@]}")"
      if [ "${#dll_t[@]}" -gt 0 ]; then
        d=$(since dll_t dll_st)
        printf '   %-26s %-62s %9.3f s   %.3f x plain (start-up %.2f s taken off)\n' "" "arkburn.dll CreateISO through COM in v7host.exe" \
          "$d" "$(python3 -c "print($d / $p)")" "$(best "${dll_st[@]}")"
      elif [ "$have_win" = 2 ]; then
        echo "   arkburn.dll or v7host.exe did not build: the COM road is left out"
      fi
      if [ "${#engine_t[@]}" -gt 0 ]; then
        e=$(since engine_t engine_st)
        printf '   %-26s %-62s %9.3f s   %.3f x plain (start-up %.2f s taken off)\n' "" "bench_createiso.exe --path engine" "$e" \
          "$(python3 -c "print($e / $p)")" "$(best "${engine_st[@]}")"
      fi
      if [ "${#native_t[@]}" -gt 0 ]; then
        n=$(best "${native_t[@]}")
        printf '   %-26s %-62s %9.3f s\n' "" "natively: $(basename "$ours_native")" "$n"
      fi
    }
    wine_tree "$large_files large files" "$large"
    wine_tree "20,000 small files" "$wsmall_tree"
    rm -f "$out/img.iso"
  ) 2> >(grep -v '^ok ' >&2)
fi

if row_on 9; then
  say "=== 9. a burn that keeps the earlier files in view"
  # The earlier session: the 100,000 files of row 2 on a DVD+R, burnt once
  # (untimed) and copied back before every run; the new session: 4 files
  # of 4 MiB.
  gen_tree "$small" "small:100000:5000"
  evening=$work/evening
  gen_tree "$evening" "large:$((16 * 2**20)):4"
  warm "$small"; warm "$evening"
  recroot=$(disc_folder rec9 3072)
  echo
  echo "9. a burn over an earlier session of 100,000 files (dvd+r, instant; disc folder $recroot):"
  rm -rf "$recroot" "$recroot.base"; mkdir -p "$recroot"
  line=$("$native/bench/bench_burn" --dir "$recroot" --medium dvd+r --pace 0 "$small" 2>&1 | tail -n 1)
  if [[ $line != *"error=-"* ]]; then
    echo "   left out: the earlier session did not burn: $line"
  elif ! command -v xorriso >/dev/null; then
    echo "   left out: xorriso is not installed"
  else
    mv "$recroot" "$recroot.base"
    with_t=() without_t=() carry_t=() xorriso_t=() failed= carried=
    fresh_disc() { rm -rf "$recroot"; cp -a --sparse=always "$recroot.base" "$recroot"; sync; }
    field() { printf '%s\n' "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
    for r in $(seq 1 "$runs"); do
      say "  9. keeping the earlier files: run $r of $runs"
      for k in $( ((r % 2)) && echo "with without xorriso" || echo "xorriso without with"); do
        fresh_disc
        case $k in
          with|without)
            flag=; [ "$k" = with ] && flag=--keep-earlier
            line=$("$native/bench/bench_burn" --dir "$recroot" --medium dvd+r --pace 0 --keep-disc $flag "$evening" 2>&1 | tail -n 1)
            if [[ $line != *"error=-"* ]]; then failed="$k: $line"; break 2; fi
            if [ "$k" = with ]; then
              with_t+=("$(field "$line" total_s)"); carry_t+=("$(field "$line" carry_s)"); carried=$(field "$line" carried)
            else
              without_t+=("$(field "$line" total_s)")
            fi ;;
          xorriso)
            t0=$(now)
            xorriso -abort_on FAILURE -indev "stdio:$recroot/disc.img" >"$out/xorriso9.log" 2>&1 || { failed="xorriso: $(tail -n 2 "$out/xorriso9.log")"; break 2; }
            t1=$(now)
            xorriso_t+=("$(python3 -c "print($t1 - $t0)")") ;;
        esac
      done
    done
    rm -rf "$recroot" "$recroot.base"
    if [ -n "$failed" ]; then
      echo "   failed: $failed"
    else
      python3 - "$(printf '%s\n' "${with_t[@]}" | median)" "$(printf '%s\n' "${without_t[@]}" | median)" \
        "$(printf '%s\n' "${carry_t[@]}" | median)" "$(printf '%s\n' "${xorriso_t[@]}" | median)" "$carried" \
        "${with_t[*]}" "${without_t[*]}" "${xorriso_t[*]}" <<'EOF9'
import sys
w, wo, carry, xo, carried = (float(x) for x in sys.argv[1:6])
print("   %-62s %9.3f s   runs (s): %s" % ("burn with KeepEarlierFiles (list .. done, %d entries carried)" % carried, w, sys.argv[6]))
print("   %-62s %9.3f s" % ("   of which the earlier session read back and listed", carry))
print("   %-62s %9.3f s   runs (s): %s" % ("the same burn without it", wo, sys.argv[7]))
print("   %-62s %9.3f s   runs (s): %s" % ("xorriso -indev loading that tree", xo, sys.argv[8]))
print("   carrying adds %.3f s = %.2f x xorriso's load (target at most 1)" % (w - wo, (w - wo) / xo if xo > 0 else float("nan")))
EOF9
    fi
  fi
fi
