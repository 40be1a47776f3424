#!/bin/bash
# The Windows deliverables carry no stand-in: no symbol and no text of the
# native tree's stand-in library (tests/standins) or of a test hook in
# arkburn.dll or autorun.exe. Needs the Windows build tree
# (ARKBURN_WIN_BUILD_DIR); without it the test is skipped.
set -u
win=${ARKBURN_WIN_BUILD_DIR:-}
[ -n "$win" ] && [ -f "$win/arkburn.dll" ] || { echo "skip: no Windows build tree"; exit 77; }
nm=$(command -v i686-w64-mingw32-nm) || { echo "skip: no i686-w64-mingw32-nm"; exit 77; }

# Names of stand-ins and test hooks, old and new (AUTORUN_TRACE_OPEN: the
# launcher's former trace of its shell requests).
pattern='standin|fortests|ShownMessageBox|FakeDriveProvider|TRACE_OPEN'
failures=0
check() {  # FILE KNOWN_SYMBOL
  local file=$1 known=$2 symbols hits
  symbols=$("$nm" -C "$file" 2>/dev/null)
  # A file without a symbol table would pass any search: it must list one
  # symbol it is known to hold.
  if ! grep -qF "$known" <<<"$symbols"; then
    echo "FAIL $file: no symbol table to search (missing $known)"
    failures=$((failures + 1))
    return
  fi
  # Texts in 8-bit and in UTF-16 (the Windows calls' wide strings).
  hits=$( { grep -iE "$pattern" <<<"$symbols"; strings -a "$file" | grep -iE "$pattern"
            strings -a -el "$file" | grep -iE "$pattern"; } | sort -u)
  if [ -n "$hits" ]; then
    echo "FAIL $file carries stand-ins or test hooks:"
    head -20 <<<"$hits"
    failures=$((failures + 1))
  else
    echo "ok   $file"
  fi
}

check "$win/arkburn.dll" "platform::ShowMessageBox"
[ -f "$win/launcher/autorun.exe" ] && check "$win/launcher/autorun.exe" "WinMain"
exit $((failures > 0))
