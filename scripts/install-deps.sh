#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Installs what building and testing need on Debian 12; installs only what is
# missing, so running it again is cheap. Given package names, it sees to
# those instead (for the scripts that need more).
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config clang libclang-rt-14-dev clang-format
  libsdl2-dev libsdl2-image-dev libdbus-1-dev
  libimagequant-dev libgif-dev  # reelkit-encode's colour reduction, reelkit-dump's GIF
  # tests
  libgtest-dev
  dbus-daemon python3 python3-dbus python3-xlib python3-gi python3-pil
  xvfb xdotool
  xdg-desktop-portal xdg-desktop-portal-gtk
  # benchmarks (bench/run.sh, bench/instructions.sh, bench/encode_memory.sh)
  libbenchmark-dev valgrind time
)
if [ $# -gt 0 ]; then packages=("$@"); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
