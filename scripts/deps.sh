#!/usr/bin/env bash
# Installs everything the build, the demo and the tests need on a fresh Debian 12 machine.
# Idempotent: packages already present are left alone.
set -euo pipefail
pkgs=(g++-mingw-w64-x86-64-posix cmake ninja-build wine wine64 xvfb xauth x11-utils
      libz-mingw-w64-dev libstb-dev nlohmann-json3-dev googletest
      fonts-nanum fonts-symbola python3-fonttools xdotool imagemagick openssl python3 procps curl unzip)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
