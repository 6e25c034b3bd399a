#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test under Wine and Xvfb.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash scripts/deps.sh
BUILD="${BUILD_DIR:-$ROOT/build}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
cmake --build "$BUILD"
source scripts/wine-env.sh
qv_start_xvfb
qv_fresh_prefix
# Test-only set-up of the prefix (stand-in programs, the test CA), one script a piece.
for f in scripts/prefix-setup.d/*.sh; do
  [ -e "$f" ] && source "$f"
done
export QV_BUILD_DIR="$BUILD" QV_SOURCE_DIR="$ROOT"
# Every test runs once: a test that fails or stalls is a fault to find, not to retry.
# Twice as many test programs as cores: most of their time is spent waiting on Wine.
rc=0
touch "$BUILD/.test-run-start"
ctest --test-dir "$BUILD" --output-on-failure -j "$((2 * $(nproc)))" "$@" || rc=$?
# ctest keeps a passing test's output to itself: name the end-to-end screenshots here.
if [ -n "$(find "$BUILD/e2e-shots" -newer "$BUILD/.test-run-start" -name '*.png' 2>/dev/null | head -1)" ]; then
  echo "screenshots of the end-to-end run: $BUILD/e2e-shots"
fi
exit "$rc"
