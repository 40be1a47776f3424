#!/bin/bash
# bad_input_unicode_names.v7s through real COM (Cyrillic, Greek, CJK and
# emoji names, names at the Joliet record's length, folders deeper than
# eight levels, paths over 260 characters), then its image file and the
# disc session read back with xorriso: every file the component accepted
# comes back byte for byte. The files it refused (named in its log, which
# the scenario checks) are the only ones missing.
#
# Wine stores a file name in the locale's character set: without the
# Russian UTF-8 locale the test takes C.UTF-8 (the regional settings are
# then not Russian; the scenario does not depend on them).
if [ -z "${ARKBURN_WINE_LOCALE:-}" ] && ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  ARKBURN_WINE_LOCALE=C.UTF-8
fi
. "$(dirname "$0")/lib.sh"
wine_test_begin
log "Wine locale: $ARKBURN_WINE_LOCALE"

recorder_test_begin xorriso
scenario="$ARKBURN_SOURCE_DIR/tests/wine/bad_input_unicode_names.v7s"

vrec_setup_from_scenario "$TEST_DIR/vrec" "$scenario"
mkdir -p "$TEST_DIR/scratch"
rc=0
run_v7host 600 "$scenario" --var work="$(win_path "$TEST_DIR/scratch")" >"$TEST_DIR/names.txt" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || cat "$TEST_DIR/names.txt" >&2
check_eq "names scenario" 0 "$rc"

# The sources as the image holds them: the three listed folders, without
# the refused 109- and 110-character files and without the folder the
# scenario added after the burn.
readback() {
  python3 - "$1" "$TEST_DIR/scratch" <<'PY'
import os, shutil, subprocess, sys, tempfile
image, root = sys.argv[1], sys.argv[2]
expected = {}
for top in ("names", "deep", "long"):
    for folder, _dirs, files in os.walk(os.path.join(root, top)):
        for name in files:
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, root)
            if "Документы" in rel or name in ("o" * 105 + ".txt", "m" * 106 + ".txt"):
                continue
            expected[rel] = full
out = tempfile.mkdtemp(prefix="names-readback-")
r = subprocess.run(["xorriso", "-abort_on", "FAILURE", "-indev", image, "-osirrox", "on", "-extract", "/", out],
                   capture_output=True)
problems = [] if r.returncode == 0 else ["xorriso failed: " + r.stderr.decode("utf-8", "replace")[-300:]]
got = set()
for folder, _dirs, files in os.walk(out):
    for name in files:
        got.add(os.path.relpath(os.path.join(folder, name), out))
for rel, src in expected.items():
    if rel not in got:
        problems.append("missing " + rel)
    elif open(os.path.join(out, rel), "rb").read() != open(src, "rb").read():
        problems.append("differs " + rel)
problems += ["unexpected " + rel for rel in sorted(got - set(expected))]
subprocess.run(["chmod", "-R", "u+w", out])
shutil.rmtree(out, ignore_errors=True)
print("\n".join(problems + ["%d files compared: %s" % (len(expected), "equal" if not problems else "DIFFERENT")]))
sys.exit(1 if problems else 0)
PY
}
rc=0; readback "$TEST_DIR/scratch/n.iso" >&2 || rc=$?
check_eq "image file read back" 0 "$rc"
rc=0; readback "$TEST_DIR/vrec/disc.img" >&2 || rc=$?
check_eq "disc session read back" 0 "$rc"
wine_test_end
