#!/bin/bash
# Registration of arkburn.dll through regsvr32: exactly the five keys, the
# 8.3 form of a path with a space, a copy under another name registering its
# own ProgID, and unregistration removing every key.
. "$(dirname "$0")/lib.sh"
wine_test_begin

dll=$(win_artifact arkburn.dll)
guid='{F161A444-31B8-4E35-9831-7A0DF94378E8}'
clsid="HKCR\\CLSID\\$guid"

# A folder with a space in its name.
folder="$(drive_c)/Program Files/Ark Burn"
mkdir -p "$folder"
cp "$dll" "$folder/arkburn.dll"
long_path='C:\Program Files\Ark Burn\arkburn.dll'

win_run 120 regsvr32 /s "$long_path"
check_eq "regsvr32 succeeds" 0 $?

check_eq "class key: description" "V7 AddIn 2.0" "$(reg_value "$clsid")"
check_eq "class key: exactly two sub-keys" "$(printf 'InprocServer32\nProgID')" "$(reg_subkeys "$clsid")"
server=$(reg_value "$clsid\\InprocServer32")
check "server path has no space (8.3 form)" test -n "$server" -a "${server// /}" = "$server"
log "server path: $server"
short_unix=$(unix_path "$server")
check_eq "8.3 path names the same file" "$(cd "$folder" && pwd -P)/arkburn.dll" \
  "$(cd "$(dirname "$short_unix")" && pwd -P)/$(basename "$short_unix")"
check_eq "no ThreadingModel value" "(Default)" "$(reg_value_names "$clsid\\InprocServer32")"
check_eq "ProgID under the class" "AddIn.arkburn" "$(reg_value "$clsid\\ProgID")"
check_eq "ProgID key: description" "V7 AddIn 2.0" "$(reg_value 'HKCR\AddIn.arkburn')"
check_eq "ProgID key: one sub-key" "Clsid" "$(reg_subkeys 'HKCR\AddIn.arkburn')"
check_eq "ProgID names the class" "$guid" "$(reg_value 'HKCR\AddIn.arkburn\Clsid')"

# A copy under another name registers its own ProgID for the same class.
cp "$dll" "$(drive_c)/burn2.dll"
win_run 120 regsvr32 /s 'C:\burn2.dll'
check_eq "regsvr32 of the copy succeeds" 0 $?
check_eq "copy: ProgID from its base name" "AddIn.burn2" "$(reg_value "$clsid\\ProgID")"
check_eq "copy: server path" 'C:\burn2.dll' "$(reg_value "$clsid\\InprocServer32")"
check_eq "copy: ProgID key names the class" "$guid" "$(reg_value 'HKCR\AddIn.burn2\Clsid')"
win_run 120 regsvr32 /s /u 'C:\burn2.dll'
check_eq "unregistering the copy succeeds" 0 $?
check_not "copy: ProgID key removed" reg_key_exists 'HKCR\AddIn.burn2'

# Back to the shipped name, then remove everything.
win_run 120 regsvr32 /s "$long_path"
win_run 120 regsvr32 /s /u "$long_path"
check_eq "unregistration succeeds" 0 $?
check_not "class key removed" reg_key_exists "$clsid"
check_not "ProgID key removed" reg_key_exists 'HKCR\AddIn.arkburn'
check "CLSID itself stays" reg_key_exists 'HKCR\CLSID'

# Unregistering what is not registered is no error.
win_run 120 regsvr32 /s /u "$long_path"
check_eq "second unregistration succeeds" 0 $?

wine_test_end
