#!/bin/bash
# One round of the data-integrity test through the Windows build under
# Wine: random trees (ASCII names: Wine maps other Unix file names only
# under an installed UTF-8 locale of the language) written into ISO image
# files by CreateISO through real COM in v7host.exe, so the Win32 file
# layer and Windows' own 8.3 names make the image; then read back by 7z,
# bsdtar, pycdlib and isoinfo and compared with the sources as the native
# rounds do. ARKBURN_PROPERTY_SEEDS="7,8" picks the seeds (default 11).
. "${ARKBURN_SOURCE_DIR:?}/tests/wine/lib.sh"
wine_test_begin
here="$ARKBURN_SOURCE_DIR/tests/property"
install_component
# A recorder folder of its own (empty drive): CreateISO needs no disc.
vrec_use "$TEST_DIR/vrec"

for seed in $(printf '%s' "${ARKBURN_PROPERTY_SEEDS:-11}" | tr ',' ' '); do
  tree="$TEST_DIR/tree-$seed"
  items="$TEST_DIR/items-$seed.txt"
  /usr/bin/python3 "$here/random_tree.py" "$seed" "$tree" --ascii >"$items" || die "seed $seed: no tree"
  for session in 1 2; do
    tag="seed $seed wine CreateISO $session"
    iso="$TEST_DIR/backup-$seed-$session.iso"
    list=""
    while IFS=$'\t' read -r s path; do
      [ "$s" = "$session" ] || continue
      list="${list:+$list,}$(win_path "$path")"
    done <"$items"
    scenario="$TEST_DIR/create-$seed-$session.v7s"
    cat >"$scenario" <<V7S
call InitializeASPI -> expect 1
call CreateISO "$list" "$(win_path "$iso")" -> expect empty
wait IsCreateISONow == 0 timeout 300000
sleep 2000
call ShowReport -> expect like "(Запись завершена - без ошибок|Записано файлов: [0-9]+ шт\.\r\n[0-9:]+ --  Не добавлено к записи файлов и папок: [0-9]+ шт\.\r\n[0-9:]+ --  Запись завершена - с ошибками)\.\r\n\$" print
expect no box
V7S
    rc=0
    run_v7host 600 "$scenario" >"$TEST_DIR/transcript-$seed-$session.txt" 2>&1 || rc=$?
    [ "$rc" -eq 0 ] || cat "$TEST_DIR/transcript-$seed-$session.txt" >&2
    check_eq "[$tag] CreateISO through COM" 0 "$rc"
    # The job for the readers: the listed items, and what the log names as
    # left out (printed report lines), as Unix paths.
    /usr/bin/python3 - "$TEST_DIR/job.json" "$tag" "$iso" "$session" "$TEST_DIR/readers" \
      "$TEST_DIR/transcript-$seed-$session.txt" "$items" <<'PY' || die "no job"
import json, re, subprocess, sys
job, tag, iso, session, work, transcript, listed = sys.argv[1:8]
items = [l.split("\t", 1)[1] for l in open(listed, encoding="utf-8").read().splitlines()
         if l.split("\t", 1)[0] == session]
refused = []
for line in open(transcript, encoding="utf-8", errors="replace"):
    m = re.search(r'Не добавлено к записи: "(.*)" \(', line)
    if m:
        p = m.group(1)
        if re.match(r"^[A-Za-z]:\\", p):
            p = subprocess.run(["winepath", "-u", p], capture_output=True, text=True).stdout.strip()
        refused.append(p)
json.dump({"tag": tag, "image": iso, "start": 0, "items": items, "refused": refused,
           "readers": ["7z", "bsdtar", "pycdlib", "isoinfo"], "work": work}, open(job, "w"))
PY
    rm -rf "$TEST_DIR/readers"
    check "[$tag] read back" /usr/bin/python3 "$here/check_backup.py" "$TEST_DIR/job.json"
    rm -f "$iso"
  done
done
wine_test_end
