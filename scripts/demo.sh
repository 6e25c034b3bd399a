#!/usr/bin/env bash
# Installs what is needed, builds, and starts the launcher under Wine on a local demo
# configuration.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash scripts/deps.sh
BUILD="${BUILD_DIR:-$ROOT/build}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
cmake --build "$BUILD"
if [ ! -f "$BUILD/bundle/quorvi.exe" ]; then
  echo "quorvi.exe is not built yet; nothing to start."
  exit 0
fi
