#!/bin/bash
# The product's own CD as a user downloads it (tools/make-cd.sh): the image
# written by the product's image writer reads back with xorriso, isoinfo -J
# and 7z, file for file equal to what was put on it, and holds every file
# the start window opens; the zip holds the same files.
. "$(dirname "$0")/lib.sh"
wine_test_begin

require_win_artifact arkburn.dll >/dev/null || exit $?
require_win_artifact autorun.exe >/dev/null || exit $?
native=${ARKBURN_NATIVE_BUILD_DIR:?}
[ -f "$native/docs/chm/AKDS_1C manuals.chm" ] || skip "the compiled manual is not built (chmcmd missing)"
export LC_ALL=C.UTF-8

out="$TEST_DIR/cd"
bash "$ARKBURN_SOURCE_DIR/tools/make-cd.sh" --assemble "$ARKBURN_WIN_BUILD_DIR" "$native" "$out" >/dev/null ||
  die "make-cd.sh could not assemble the disc"
iso="$out/arkburn-cd.iso"
stage="$out/stage"
check "the image is there" test -s "$iso"
check "the zip is there" test -s "$out/arkburn.zip"

# Every file the start window opens, and what it is for.
for f in autorun.exe autorun.inf "ExternalComponent/arkburn.dll" "ExternalComponent/AKDS_1C manuals.chm" \
         "License/license.txt"; do
  check "on the disc: $f" test -s "$stage/$f"
done
check "every example module of the manual is on the disc" \
  test "$(ls "$ARKBURN_SOURCE_DIR"/docs/ru/examples/*.1s | wc -l)" -eq "$(ls "$stage"/Examples/*.1s | wc -l)"
licence_for_notepad() {
  local f="$stage/License/license.txt"
  iconv -f CP1251 -t UTF-8 "$f" | grep -q 'Лицензионные требования' &&
    [ "$(grep -c $'\r$' "$f")" -eq "$(wc -l <"$f")" ]
}
check "the licence text reads in Windows-1251 with CRLF" licence_for_notepad

same_tree() {  # same_tree DIR: DIR holds exactly the staged files, byte for byte
  diff -r "$stage" "$1" >/dev/null
}
x="$TEST_DIR/xorriso"; mkdir -p "$x"
xorriso -osirrox on -indev stdio:"$iso" -extract / "$x" >/dev/null 2>&1
chmod -R u+w "$x"
check "xorriso gives the disc back file for file" same_tree "$x"
s="$TEST_DIR/7z"; mkdir -p "$s"
7z x -y -o"$s" "$iso" >/dev/null
check "7z gives the disc back file for file" same_tree "$s"
j_ok() {  # every staged file through isoinfo's Joliet tree
  local f
  while IFS= read -r f; do
    cmp -s "$stage/$f" <(isoinfo -J -i "$iso" -x "/$f;1") || { log "isoinfo -J differs: $f"; return 1; }
  done < <(cd "$stage" && find . -type f | sed 's|^\./||')
}
check "isoinfo -J gives every file back" j_ok
z="$TEST_DIR/zip"; mkdir -p "$z"
(cd "$z" && 7z x -y "$out/arkburn.zip" >/dev/null)
check "the zip holds the same files" same_tree "$z"

wine_test_end
