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

# Start the launcher under Wine: on the user's display when there is one (until its
# window is closed), otherwise on Xvfb, photographing the screen after a few seconds.
source scripts/wine-env.sh
export WINEPREFIX="$BUILD/demo-prefix"   # the tests' prefix is recreated by every test run
HEADLESS=""
if [ -z "${DISPLAY:-}" ]; then
  qv_start_xvfb
  HEADLESS=1
fi
mkdir -p "$WINEPREFIX"
wineserver -p
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true
[ -f "$BUILD/bundle/data/app.so" ] || echo "data/app.so is not built yet: quorvi will end with exit code 1."
LOG="$BUILD/demo.log"
(cd "$BUILD/bundle" && exec wine ./quorvi.exe) >"$LOG" 2>&1 &
QUORVI_PID=$!
echo "quorvi started (output in $LOG)"
if [ -n "$HEADLESS" ]; then
  sleep "${DEMO_WAIT_SECONDS:-10}"
  if ! kill -0 "$QUORVI_PID" 2>/dev/null; then
    code=0; wait "$QUORVI_PID" || code=$?
    echo "quorvi ended with exit code $code; see $LOG"
  fi
  SHOT="$BUILD/demo-screenshot.png"
  import -window root "$SHOT"
  echo "screenshot: $SHOT"
else
  wait "$QUORVI_PID" || true
fi
