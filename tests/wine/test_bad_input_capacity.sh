#!/bin/bash
# bad_input_capacity.v7s through real COM: a listed folder with more
# sub-folders than a disc compilation holds, made here beforehand; the
# scenario checks that every folder left out is named in the log and the
# rest is burnt; the disc session is then read back with xorriso: the
# folders the log names are the only ones missing.
. "$(dirname "$0")/lib.sh"
wine_test_begin

recorder_test_begin xorriso
scenario="$ARKBURN_SOURCE_DIR/tests/wine/bad_input_capacity.v7s"

vrec_setup_from_scenario "$TEST_DIR/vrec" "$scenario"
scratch="$TEST_DIR/scratch"
python3 - "$scratch" <<'PY' || die "could not make the tree"
import os, sys
root = sys.argv[1]
for i in range(1, 8196):
    os.makedirs(os.path.join(root, "cap", "d%d" % i))
    with open(os.path.join(root, "cap", "d%d" % i, "f.txt"), "wb") as f:
        f.write(b"\x01")
with open(os.path.join(root, "after.txt"), "wb") as f:
    f.write(bytes((i * 7 + 1) % 251 for i in range(5)))
PY
rc=0
run_v7host 600 "$scenario" --var work="$(win_path "$scratch")" >"$TEST_DIR/capacity.txt" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || tail -40 "$TEST_DIR/capacity.txt" >&2
check_eq "capacity scenario" 0 "$rc"

# The disc holds cap with every sub-folder but the ones the log names, and
# after.txt.
python3 - "$TEST_DIR/vrec/disc.img" "$TEST_DIR/capacity.txt" <<'PY' >&2
import re, subprocess, sys
image, transcript = sys.argv[1], sys.argv[2]
named = set(re.findall(r"Не добавлено к записи: \"\"[^\"]*cap.(d[0-9]+)\"\"", open(transcript, encoding="utf-8").read()))
r = subprocess.run(["xorriso", "-indev", image, "-find", "/", "-type", "f"], capture_output=True)
files = set(line.strip("'") for line in r.stdout.decode("utf-8", "replace").splitlines())
have = set(re.findall(r"^/cap/(d[0-9]+)/f.txt$", "\n".join(files), re.M))
every = set("d%d" % i for i in range(1, 8196))
problems = []
if len(named) != 6:
    problems.append("the log names %d folders, not 6" % len(named))
if have | named != every:
    problems.append("missing without a word: %s" % sorted(every - have - named)[:10])
if have & named:
    problems.append("named but burnt: %s" % sorted(have & named)[:10])
if "/after.txt" not in files:
    problems.append("after.txt missing")
print("\n".join(problems + ["%d folders burnt, %d named: %s" % (len(have), len(named), "consistent" if not problems else "WRONG")]))
sys.exit(1 if problems else 0)
PY
check_eq "disc session read back" 0 "$?"
wine_test_end
