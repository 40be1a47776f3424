#!/bin/bash
# The reader tests with the Windows mkimage.exe under Wine: the images come
# from the Win32 file layer (wide file search with Windows' own alternate
# names, handles, streams) and must read back file by file all the same.
. "${ARKBURN_SOURCE_DIR:?}/tests/wine/lib.sh"
wine_test_begin
exe=$(require_win_artifact mkimage.exe)
work="$TEST_DIR/readers"
mkdir -p "$work"
MKIMAGE_WRAPPER="timeout --kill-after=10 600 wine" /usr/bin/python3 \
  "$ARKBURN_SOURCE_DIR/tests/readers/image_readers.py" "$exe" "$work"
