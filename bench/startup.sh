#!/usr/bin/env bash
# Start-up benchmark (run by hand; not a test): builds if needed, then under Wine + Xvfb
# starts the shipped launcher (build/bundle) on a local configuration document and a
# minimal MinGW program with one layered window (bench/minimal_window.cpp) by turns, and
# prints medians and ratios of: start -> card visible, start -> final state, idle CPU,
# peak working set; and the size of build/bundle.
#   QV_BENCH_RUNS (default 10)          starts of each program
#   QV_BENCH_IDLE_SECONDS (default 30)  idle CPU window after the final state
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash scripts/deps.sh
BUILD="${BUILD_DIR:-$ROOT/build}"
RUNS="${QV_BENCH_RUNS:-10}"
IDLE="${QV_BENCH_IDLE_SECONDS:-30}"
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
cmake --build "$BUILD" -j4

source scripts/wine-env.sh
export WINEPREFIX="$BUILD/bench-prefix"   # the tests' prefix is recreated by every test run
qv_start_xvfb
qv_fresh_prefix
# Only our tasklist stand-in (the launcher polls it): the bench reads no HTTPS address, and
# the test CA's files in the build folder belong to the tests.
source scripts/prefix-setup.d/tasklist.sh
# The server's port and process files go to a folder of the bench's own, so a test run
# in the same build folder keeps its server.
STATE="$BUILD/bench-state"
mkdir -p "$STATE"
qv_stop_bench() {
  bash tests/support/store_server/stop.sh "$STATE" >/dev/null 2>&1 || true
  qv_stop_wine_env
}
trap qv_stop_bench EXIT
bash tests/support/store_server/start.sh "$STATE" >/dev/null
STORE_PORT=$(head -n1 "$STATE/store_server.port")
PROJECT=$(sed -n 's/^QV_CLOUD_PROJECT_ID:STRING=//p' "$BUILD/CMakeCache.txt")
# A newer companion than none at all: the card settles on "차루네 설치하기". The package is
# never fetched, so no HTTPS server is needed.
curl -fsS -X PUT "http://127.0.0.1:$STORE_PORT/_control/documents/$PROJECT/app_config/desktop" --data @- >/dev/null <<JSON
{"fields": {"latest_version": {"stringValue": "1.2.0"},
            "download_url_win": {"stringValue": "https://localhost:9/bench-plimsy.zip"}}}
JSON
export FIRESTORE_EMULATOR_HOST="127.0.0.1:$STORE_PORT"
# A first start of each program outside the figures: Wine's first run of a program in a
# fresh prefix sets up fonts and the like.
python3 bench/measure_startup.py "$BUILD/bundle" "$BUILD/bin/minimal_window.exe" 1 1 >/dev/null
python3 bench/measure_startup.py "$BUILD/bundle" "$BUILD/bin/minimal_window.exe" "$RUNS" "$IDLE"
