#!/bin/sh
# Runs a test program as a user without root rights, where folder and file
# rights are what they say: as root (CI) it drops to nobody; otherwise it
# runs as the user it is. Skips (77) with the reason when nobody cannot
# reach the program (a build tree in a folder only root may enter).
program=$1
if [ "$(id -u)" != 0 ]; then
  exec "$@"
fi
if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$program"; then
  echo "SKIPPED: the user nobody cannot run $program (its folders are closed to other users)"
  exit 77
fi
# /tmp is where the tests make their folders: nobody needs its own TMPDIR there too.
exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all env HOME=/tmp TMPDIR=/tmp "$@"
