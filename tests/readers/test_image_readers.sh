#!/bin/bash
# Images from generated trees, built by mkimage through the burner, read
# back by independent readers and compared file by file.
#   test_image_readers.sh MKIMAGE
set -euo pipefail
mkimage=${1:?usage: test_image_readers.sh MKIMAGE}
work=$(mktemp -d /tmp/arkburn-readers.XXXXXX)
trap 'rm -rf "$work"' EXIT
for tool in xorriso isoinfo 7z bsdtar; do
  command -v "$tool" > /dev/null || { echo "missing reader: $tool"; exit 1; }
done
# pycdlib is the Debian package (the system interpreter).
exec /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/image_readers.py" "$mkimage" "$work"
