#!/bin/bash
# Registration touches exactly the five keys of the class and nothing else
# under HKEY_CLASSES_ROOT, and unregistration gives the tree back as it was.
# The whole tree is exported before and after and compared key by key and
# value by value.
. "$(dirname "$0")/lib.sh"
wine_test_begin

dll=$(win_artifact arkburn.dll) || exit 1
mkdir -p "$(drive_c)/arkburn"
cp "$dll" "$(drive_c)/arkburn/"
guid='{F161A444-31B8-4E35-9831-7A0DF94378E8}'

# export_classes FILE: HKEY_CLASSES_ROOT as UTF-8 lines, without blank lines.
export_classes() {
  local raw="$TEST_DIR/export.reg"
  rm -f "$raw"
  win_run 120 reg export 'HKEY_CLASSES_ROOT' "$(win_path "$raw")" /y >/dev/null 2>&1 ||
    die "reg export failed"
  iconv -f UTF-16LE -t UTF-8 "$raw" | tr -d '\r' | sed '1s/^\xEF\xBB\xBF//' | grep -v '^$' >"$1"
}
keys_of() { grep '^\[' "$1" | sort; }

export_classes "$TEST_DIR/before.txt"
win_run 120 regsvr32 /s 'C:\arkburn\arkburn.dll'
check_eq "regsvr32 succeeds" 0 $?
export_classes "$TEST_DIR/after.txt"

added_keys=$(comm -13 <(keys_of "$TEST_DIR/before.txt") <(keys_of "$TEST_DIR/after.txt"))
expected_keys=$(printf '%s\n' \
  "[HKEY_CLASSES_ROOT\\AddIn.arkburn]" \
  "[HKEY_CLASSES_ROOT\\AddIn.arkburn\\Clsid]" \
  "[HKEY_CLASSES_ROOT\\CLSID\\$guid]" \
  "[HKEY_CLASSES_ROOT\\CLSID\\$guid\\InprocServer32]" \
  "[HKEY_CLASSES_ROOT\\CLSID\\$guid\\ProgID]" | sort)
check_eq "exactly the five keys are added" "$expected_keys" "$added_keys"
check_eq "no key disappears" "" "$(comm -23 <(keys_of "$TEST_DIR/before.txt") <(keys_of "$TEST_DIR/after.txt"))"

# Every line that changed belongs to the five keys: a line is a key header
# or a value of the header above it.
changed=$(diff <(grep -v '^\[' "$TEST_DIR/before.txt" | sort) <(grep -v '^\[' "$TEST_DIR/after.txt" | sort) |
  sed -n 's/^> //p' | sort)
expected_values=$(printf '%s\n' \
  '@="V7 AddIn 2.0"' '@="V7 AddIn 2.0"' "@=\"$guid\"" '@="C:\\arkburn\\arkburn.dll"' '@="AddIn.arkburn"' | sort)
check_eq "the five default values, and no other value" "$expected_values" "$changed"
check_eq "nothing else changed" "" "$(diff <(grep -v '^\[' "$TEST_DIR/before.txt" | sort) \
  <(grep -v '^\[' "$TEST_DIR/after.txt" | sort) | sed -n 's/^< //p')"

# The values sit in their own keys (the export lists a key's values below it).
section() { awk -v k="$2" '/^\[/ { on = ($0 == k) ; next } on' "$1"; }
check_eq "class key: description" '@="V7 AddIn 2.0"' "$(section "$TEST_DIR/after.txt" "[HKEY_CLASSES_ROOT\\CLSID\\$guid]")"
check_eq "server key: path only, no ThreadingModel" '@="C:\\arkburn\\arkburn.dll"' \
  "$(section "$TEST_DIR/after.txt" "[HKEY_CLASSES_ROOT\\CLSID\\$guid\\InprocServer32]")"
check_eq "ProgID key under the class" '@="AddIn.arkburn"' "$(section "$TEST_DIR/after.txt" "[HKEY_CLASSES_ROOT\\CLSID\\$guid\\ProgID]")"
check_eq "ProgID key: description" '@="V7 AddIn 2.0"' "$(section "$TEST_DIR/after.txt" "[HKEY_CLASSES_ROOT\\AddIn.arkburn]")"
check_eq "ProgID names the class" "@=\"$guid\"" "$(section "$TEST_DIR/after.txt" "[HKEY_CLASSES_ROOT\\AddIn.arkburn\\Clsid]")"

win_run 120 regsvr32 /s /u 'C:\arkburn\arkburn.dll'
check_eq "unregistration succeeds" 0 $?
export_classes "$TEST_DIR/removed.txt"
check_eq "unregistration gives back the tree as it was" "" "$(diff "$TEST_DIR/before.txt" "$TEST_DIR/removed.txt")"

wine_test_end
