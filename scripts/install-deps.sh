#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Morvane need.
# Quick when everything is present: each package is checked with dpkg first.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  clang libclang-rt-14-dev
  qt6-base-dev libqcustomplot-dev qt6-multimedia-dev
  sigrok-cli python3 python3-crcmod
  xvfb desktop-file-utils
  # What the window needs at run time. libqt6gui6 holds the platform plugins for X11 (xcb)
  # and for no display (offscreen) and the JPEG image format plugin (PNG is built into Qt
  # GUI); qt6-wayland the Wayland platform plugins; libqt6multimedia6 plays the sounds.
  libqt6gui6 libqt6widgets6 libqt6printsupport6 libqcustomplot2.1-qt6 qt6-wayland
  libqt6multimedia6 fontconfig fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg -s "$p" >/dev/null 2>&1; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
