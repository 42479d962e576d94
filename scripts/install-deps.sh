#!/usr/bin/env bash
# Installs the Debian packages the build needs, but only those that are missing.
# Uses sudo only when not root; runs apt-get update only when something must be installed.
set -euo pipefail

packages=(cmake g++ clang make pkg-config libsqlite3-dev libxml2-dev libusb-1.0-0-dev
          libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev python3 iproute2)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
