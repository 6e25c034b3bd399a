#!/usr/bin/env bash
# Installs everything the build, the demo and the tests need on a fresh Debian 12 machine,
# with apt-get from the Debian package registry: as root, or through sudo otherwise.
# Idempotent: packages already present are left alone.
set -euo pipefail
source "$(dirname "$0")/phases.sh"
pkgs=(g++-mingw-w64-x86-64-posix cmake ninja-build wine wine64 xvfb xauth x11-utils
      libz-mingw-w64-dev libstb-dev nlohmann-json3-dev googletest
      fonts-nanum fonts-symbola python3-fonttools xdotool imagemagick openssl python3 procps curl unzip)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  qv_say "packages: all ${#pkgs[@]} present"
  exit 0
fi
SUDO=""
how="as root"
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
  how="through sudo (root rights; it may ask for your password)"
fi
install_missing() {
  $SUDO apt-get update -qq || return
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
qv_phase "installing ${#missing[@]} Debian packages with apt-get $how, from the package registry: ${missing[*]}" install_missing
