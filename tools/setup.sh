#!/bin/bash
# Installs everything the builds, the demo and the tests need on a Debian 12
# machine: the native and the mingw-w64 tool chains, 32-bit Wine with Xvfb,
# and the independent readers of disc images. Run as root, or with sudo
# available; does nothing else.
set -euo pipefail

packages=(
  # build
  cmake make g++ git ca-certificates pkg-config
  libgtest-dev googletest
  # fuzzing (libFuzzer) and its sanitizer runtimes
  clang libclang-rt-14-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  # running the Windows deliverables
  wine wine32:i386 xvfb xauth x11-apps x11-utils imagemagick xdotool
  # independent readers of disc images
  xorriso genisoimage p7zip-full libarchive-tools python3 python3-pycdlib
  # burning programs the recorder is checked against (tests/conformance),
  # and the 32-bit tool chain for the recorder's i386 preload library
  wodim growisofs dvd+rw-tools cdrskin cdrdao g++-multilib
  # the manual's compiled help file (chmcmd, Markdown) and a reader of it;
  # zip for the download of the product's CD
  fp-utils-3.2.2 python3-markdown libchm-bin zip
  # used by the test scripts; locales for the Russian settings of the Wine tests
  file procps util-linux locales
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

export DEBIAN_FRONTEND=noninteractive
as_root dpkg --add-architecture i386
as_root apt-get update
as_root apt-get install -y --no-install-recommends "${packages[@]}"

# The Wine tests run the component under LC_ALL=ru_RU.UTF-8 (Windows-1251,
# Russian separators). Wine takes the code page of Unix names from that
# locale: when it is not installed, Wine falls back to ASCII and the
# regional settings the tests check are not the ones they claim.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf-\?8'; then
  as_root sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
  as_root locale-gen
fi
