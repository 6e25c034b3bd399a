#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test under Wine and Xvfb.
# One line a phase on the terminal, then ctest's own output; everything (the build log
# too) is kept in build/test.log. The arguments go to ctest.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
BUILD="${BUILD_DIR:-$ROOT/build}"
source scripts/phases.sh
qv_log_start "$BUILD/test.log"
qv_say "full log: $QV_LOG"
bash scripts/deps.sh
qv_phase "configuring $BUILD" cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
qv_phase "building $(qv_link_count "$BUILD") programs and libraries" cmake --build "$BUILD"
source scripts/wine-env.sh
qv_phase "starting an Xvfb display" qv_start_xvfb
qv_say "display $DISPLAY, temporary files in $TMPDIR (removed at the end)"
# Test-only set-up of the prefix (stand-in programs, the test CA), one script a piece.
qv_prepare_test_prefix() {
  qv_fresh_prefix || return
  local f
  for f in scripts/prefix-setup.d/*.sh; do
    source "$f" || return
  done
}
qv_phase "preparing the Wine prefix $WINEPREFIX" qv_prepare_test_prefix
export QV_BUILD_DIR="$BUILD" QV_SOURCE_DIR="$ROOT"
# Every test runs once: a test that fails or stalls is a fault to find, not to retry.
# Twice as many test programs as cores: most of their time is spent waiting on Wine.
jobs=$((2 * $(nproc)))
qv_say "testing: ctest -j $jobs $*"
touch "$BUILD/.test-run-start"
set +e
ctest --test-dir "$BUILD" --output-on-failure -j "$jobs" "$@" 2>&1 | tee -a "$QV_LOG"
rc=${PIPESTATUS[0]}
set -e
qv_say "each test's output: $BUILD/Testing/Temporary/LastTest.log; everything: $QV_LOG"
# ctest keeps a passing test's output to itself: name the end-to-end screenshots here.
if [ -n "$(find "$BUILD/e2e-shots" -newer "$BUILD/.test-run-start" -name '*.png' 2>/dev/null | head -1)" ]; then
  qv_say "screenshots of the end-to-end run: $BUILD/e2e-shots"
fi
exit "$rc"
