#!/bin/bash
# Three evenings' backups in a row through real COM under Wine, on every
# kind of disc the recorder plays: CD-R, DVD+R, DVD-R, DVD+RW and a DVD-RW
# formatted for restricted overwrite. SessionsCount counts three sessions;
# each SessionInfo line is held against what the disc image says read by
# other readers (the volume descriptors as xorriso and isoinfo see them, the
# recorder's session table); RestoreSession of the first, the second and
# the last (0) session gives back the tree burnt that evening, compared
# with its source by diff -r: names (Cyrillic ones), folders and bytes.
# One Wine process per medium.
. "$(dirname "$0")/lib.sh"
wine_test_begin
recorder_test_begin xorriso isoinfo

# evening N: the source of evening N below $TEST_DIR/evening-N. The same
# folder and file names every evening with other sizes and bytes, a folder
# and a file of its own on the second evening, the empty file left out on
# the third: a restore of the wrong session, or one that mixes two, does
# not pass diff -r.
evening() {
  local n=$1 items
  items=(
    "Бухгалтерия/база данных.dbf:$((700000 + 4099 * n))"
    "Бухгалтерия/Отчёты/квартал $n.txt:$((5000 + n))"
    "Бухгалтерия/CONFIG.SYS:$((2048 * n))"
  )
  [ "$n" = 3 ] || items+=("Бухгалтерия/Отчёты/пусто.txt:0")
  [ "$n" != 2 ] || items+=("Бухгалтерия/Приказы 2027/приказ № 17 от января.doc:$((1310720 + 1))")
  make_sources "$TEST_DIR/evening-$n" "$((40 + n))" "${items[@]}"
}
src=$TEST_DIR
for n in 1 2 3; do evening "$n"; done

# counts N: "FILES FOLDERS" of evening N's tree (the burnt folder counted;
# the burn's "Записано файлов" counts both).
counts() {
  printf '%s %s\n' "$(find "$TEST_DIR/evening-$1" -type f | wc -l)" \
    "$(find "$TEST_DIR/evening-$1" -mindepth 1 -type d | wc -l)"
}

# volumes: "START DESCRIPTORS" of every backup on the disc, one a line,
# oldest first. On a write-once disc the recorder's session table gives
# the closed sessions' starts, with the descriptors 16 blocks after them.
# An overwritable disc keeps no table: the volumes are found in the disc
# image, each one's primary descriptor 16 blocks after its start and its
# volume ending where the next one starts; block 16 holds the newest one's
# descriptors, and the first one's lie at the second one's start, in its
# system area (a descriptor whose volume ends at its own block).
volumes() {
  case $medium in
    dvd+rw | dvd-rw-ro)
      python3 - "$disc/disc.img" <<'PY'
import struct, sys
with open(sys.argv[1], "rb") as f:
    def block(n):
        f.seek(n * 2048)
        return f.read(2048)
    def primary(d):
        return d[0:6] == b"\x01CD001"
    def space(d):
        return struct.unpack("<I", d[80:84])[0]
    header = block(16)
    if not primary(header):
        sys.exit(0)
    end = space(header)
    found, kept = [], None
    for n in range(17, end):
        d = block(n)
        if not primary(d):
            continue
        if space(d) == n:
            kept = n
        elif space(d) > n and n - 16 >= 16:
            found.append((n - 16, n))
    if kept is None:
        print(0, 16)
    else:
        print(0, kept)
    for start, at in found:
        print(start, at)
PY
      ;;
    *)
      python3 - "$disc/state.txt" <<'PY'
import sys
closed = False
for line in open(sys.argv[1]):
    line = line.strip()
    if line.startswith("session ="):
        closed, first = line.split()[2] == "closed", True
    elif line.startswith("track =") and closed and first:
        print(line.split()[2], int(line.split()[2]) + 16)
        first = False
PY
      ;;
  esac
}

# expected_info START DESCRIPTORS FILES FOLDERS: the six lines SessionInfo
# should give for the volume starting at block START whose descriptor set
# lies at DESCRIPTORS, read from the disc image: the primary descriptor's
# creation date, the Joliet label, the blocks from START to the volume's
# end in MB (with the regional decimal comma), then the counts and START.
expected_info() {
  python3 - "$disc/disc.img" "$@" <<'PY'
import struct, sys
img, start, block, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
with open(img, "rb") as f:
    label, pvd = None, None
    while True:
        f.seek(block * 2048)
        d = f.read(2048)
        if d[1:6] != b"CD001" or d[0] == 255:
            break
        if d[0] == 1 and pvd is None:
            pvd = d
        if d[0] == 2 and d[88:91] in (b"%/@", b"%/C", b"%/E"):
            label = d[40:72].decode("utf-16-be").rstrip(" \0")
        block += 1
if pvd is None:
    sys.exit("no primary volume descriptor at block %s" % sys.argv[3])
if label is None:
    label = pvd[40:72].decode("ascii").rstrip(" ")
c = pvd[813:830].decode("ascii")
# the volume space counts from block 0 of the disc
size = struct.unpack("<I", pvd[80:84])[0] - start
print("%s.%s.%s %s:%s:%s" % (c[6:8], c[4:6], c[0:4], c[8:10], c[10:12], c[12:14]))
print(label)
print(("%.2f MB" % (size * 2048 / 1048576)).replace(".", ","))
print(files)
print(folders)
print(start)
PY
}

# same_dates FROM RESTORED: every file of FROM has its modification time
# in RESTORED, to the second the records hold.
same_dates() {
  python3 - "$1" "$2" <<'PY'
import os, sys
src, out = sys.argv[1], sys.argv[2]
bad = []
for top, dirs, files in os.walk(src):
    for name in files:
        a = os.path.join(top, name)
        b = os.path.join(out, os.path.relpath(a, src))
        if not os.path.exists(b) or abs(int(os.stat(a).st_mtime) - int(os.stat(b).st_mtime)) > 1:
            bad.append(os.path.relpath(a, src))
if bad:
    sys.exit("other dates: " + ", ".join(bad))
PY
}

day=$(date +%d.%m.%Y)
media=(cd-r dvd+r dvd-r dvd+rw dvd-rw-ro)
for medium in "${media[@]}"; do
  t0=$SECONDS
  vrec_scene "$medium" 0
  scen="$TEST_DIR/sessions-$medium.v7s"
  {
    echo 'call InitializeASPI -> expect 1'
    echo 'call CheckDrives 0 -> save line'
    for n in 1 2 3; do
      echo "call BurnDisc \"\${src}\\evening-$n\\Бухгалтерия\" \"ВЕЧЕР$n\" \$line \"Max\" -> expect empty"
      echo 'wait IsBusy == 0 timeout 300000'
      echo 'wait IsFinalizingTrackNow == 0 timeout 300000'
      echo "call ShowReport -> expect like \"Записано файлов: $(counts "$n" | awk '{ print $1 + $2 }') шт\\.\\r\\n[0-9:]+ --  Запись завершена - без ошибок\\.\\r\\n\$\""
    done
    echo 'get SessionsCount -> expect 3'
    echo 'get КоличествоСессий -> expect 3'
    for n in 1 2 3 0; do
      echo "echo info $n"
      echo "call SessionInfo $n -> print"
    done
    echo 'call ИнформацияСессии 4 -> expect "На диске нет сессии с таким номером."'
    for n in 1 2 0; do
      e=$n
      [ "$n" = 0 ] && e=3
      echo "call RestoreSession $n \"\${work}\\restored-$medium-$n\" -> expect empty"
      echo 'wait IsRestoreNow == 0 timeout 300000'
      echo "call ShowReport -> expect like \"Начато восстановление сессии $e в папку \"\"[^\\r]*restored-${medium//+/\\+}-$n\"\"\\.\\r\\n[0-9:]+ --  Восстановлено файлов: $(counts "$e" | cut -d' ' -f1) шт\\.\\r\\n[0-9:]+ --  Восстановление завершено - без ошибок\\.\\r\\n\$\""
    done
    echo 'expect no box'
  } >"$scen"
  run_source_scenario "sessions-$medium" 600 ||:
  transcript="$TEST_DIR/sessions-$medium.txt"

  mapfile -t found < <(volumes)
  check_eq "three backups in the disc image of the $medium" 3 "${#found[@]}"
  for n in 1 2 3 0; do
    e=$n
    [ "$n" = 0 ] && e=3
    got=$(awk -v want="| info $n" '$0 == want { on = 1; next } on && /^\| / { print substr($0, 3); if (++k == 6) exit }' "$transcript")
    # shellcheck disable=SC2046
    want=$(expected_info ${found[$((e - 1))]:--1 -1} $(counts "$e") 2>&1)
    check_eq "SessionInfo($n) on the $medium" "$want" "$got"
    # burnt during this run (the volume's date is the burn's, in local time)
    check "SessionInfo($n) on the $medium dated today" grep -qE "^($day|$(date +%d.%m.%Y)) " <<<"$got"
  done
  for n in 1 2 0; do
    e=$n
    [ "$n" = 0 ] && e=3
    restored="$TEST_DIR/restored-$medium-$n"
    check "RestoreSession($n) on the $medium gives back evening $e" diff -r "$TEST_DIR/evening-$e" "$restored"
    check_eq "no part file left by RestoreSession($n) on the $medium" "" "$(find "$restored" -name '*.arkburn-part' 2>&1)"
    check "RestoreSession($n) on the $medium gives the files their dates" same_dates "$TEST_DIR/evening-$e" "$restored"
  done
  log "$medium: $((SECONDS - t0)) s"
done

wine_test_end
