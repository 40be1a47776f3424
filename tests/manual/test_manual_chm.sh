#!/bin/bash
# The compiled manual opens with a CHM reader (libchm's extract_chmLib) and
# holds the whole manual: every section of docs/ru/manual.md in its page
# and its contents, and every example module exactly as the tests run it.
#   test_manual_chm.sh CHM_FILE SOURCE_DIR
set -euo pipefail
chm=$1 src=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail=0
ok() { echo "ok: $1"; }
bad() { echo "FAIL: $1"; fail=1; }
extract_chmLib "$chm" "$out/x" >/dev/null || { echo "FAIL: the reader cannot open $chm"; exit 1; }
page="$out/x/manual.html"
[ -s "$page" ] && ok "the help file holds its page" || { bad "no manual.html in the help file"; exit 1; }
/usr/bin/python3 - "$page" "$out/x/toc.hhc" "$src" <<'PY' || fail=1
import html, os, re, sys
page = open(sys.argv[1], encoding="utf-8").read()
toc = open(sys.argv[2], encoding="cp1251").read()
src = sys.argv[3]
manual = open(os.path.join(src, "docs/ru/manual.md"), encoding="utf-8").read()
bad = 0
headings = re.findall(r"^#{2,3} (.+)$", manual, re.M)
for h in headings:
    if html.escape(h, quote=False) not in page and h not in html.unescape(page):
        print("FAIL: the page lacks the section", h); bad = 1
    if html.escape(h) not in toc:
        print("FAIL: the contents lack the section", h); bad = 1
examples = sorted(f for f in os.listdir(os.path.join(src, "docs/ru/examples")) if f.endswith(".1s"))
text = html.unescape(page)
for name in examples:
    body = open(os.path.join(src, "docs/ru/examples", name), encoding="utf-8").read().rstrip("\n")
    if "[[пример: %s]]" % name not in manual:
        print("FAIL: the manual does not include the example", name); bad = 1
    elif body not in text:
        print("FAIL: the page does not hold the example", name, "as the tests run it"); bad = 1
print("ok: %d sections and %d examples checked" % (len(headings), len(examples)) if not bad else "")
sys.exit(bad)
PY
[ "$fail" = 0 ] || exit 1
