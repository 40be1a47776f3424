#!/bin/bash
# A file above 4 GiB (sparse, with marker blocks) beside a small tree, in an
# image built by mkimage through the burner, read back by independent
# readers byte for byte (large_file_readers.py).
#   test_image_readers_large.sh MKIMAGE
set -euo pipefail
mkimage=${1:?usage: test_image_readers_large.sh MKIMAGE}
for tool in xorriso isoinfo 7z bsdtar; do
  command -v "$tool" > /dev/null || { echo "missing reader: $tool"; exit 1; }
done
readers="$(dirname "${BASH_SOURCE[0]}")/large_file_readers.py"
# The image takes the large file's bytes for real: next to the build, not in
# a memory-backed /tmp.
work=$(mktemp -d "${TMPDIR:-/var/tmp}/arkburn-large.XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$readers" make "$work/src" >/dev/null
"$mkimage" "$work/src/DATA" -V "Large 1" -o "$work/large.iso"
/usr/bin/python3 "$readers" check "$work/large.iso" "$work/src/DATA"
