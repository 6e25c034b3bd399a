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
BUILD="${BUILD_DIR:-$ROOT/build}"
RUNS="${QV_BENCH_RUNS:-10}"
IDLE="${QV_BENCH_IDLE_SECONDS:-30}"
source scripts/phases.sh
qv_log_start "$BUILD/bench-startup.log"
qv_say "full log: $QV_LOG"
bash scripts/deps.sh
if [ ! -f "$BUILD/build.ninja" ]; then
  qv_phase "configuring $BUILD" cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
fi
qv_phase "building $(qv_link_count "$BUILD") programs and libraries" cmake --build "$BUILD" -j4

source scripts/wine-env.sh
export WINEPREFIX="$BUILD/bench-prefix"   # the tests' prefix is recreated by every test run
qv_phase "starting an Xvfb display" qv_start_xvfb
# Only our tasklist stand-in (the launcher polls it): the bench reads no HTTPS address, and
# the test CA's files in the build folder belong to the tests.
qv_prepare_bench_prefix() {
  qv_fresh_prefix || return
  source scripts/prefix-setup.d/tasklist.sh
}
qv_phase "preparing the Wine prefix $WINEPREFIX" qv_prepare_bench_prefix
# The server's port and process files go to a folder of the bench's own, so a test run
# in the same build folder keeps its server.
STATE="$BUILD/bench-state"
mkdir -p "$STATE"
qv_stop_bench() {
  bash tests/support/store_server/stop.sh "$STATE" >/dev/null 2>&1 || true
  qv_stop_wine_env
}
trap qv_stop_bench EXIT
# A newer companion than none at all: the card settles on "차루네 설치하기". The package is
# never fetched, so no HTTPS server is needed.
qv_start_bench_store() {
  bash tests/support/store_server/start.sh "$STATE" || return
  STORE_PORT=$(head -n1 "$STATE/store_server.port")
  PROJECT=$(sed -n 's/^QV_CLOUD_PROJECT_ID:STRING=//p' "$BUILD/CMakeCache.txt")
  curl -fsS -w '\n' -X PUT "http://127.0.0.1:$STORE_PORT/_control/documents/$PROJECT/app_config/desktop" --data @- <<JSON
{"fields": {"latest_version": {"stringValue": "1.2.0"},
            "download_url_win": {"stringValue": "https://localhost:9/bench-plimsy.zip"}}}
JSON
}
qv_phase "starting the local document store" qv_start_bench_store
export FIRESTORE_EMULATOR_HOST="127.0.0.1:$STORE_PORT"
# A first start of each program outside the figures: Wine's first run of a program in a
# fresh prefix sets up fonts and the like.
qv_phase "a first start of each program, outside the figures" \
  python3 bench/measure_startup.py "$BUILD/bundle" "$BUILD/bin/minimal_window.exe" 1 1
qv_say "measuring: $RUNS starts of each program, each followed by $IDLE s of idle CPU"
python3 bench/measure_startup.py "$BUILD/bundle" "$BUILD/bin/minimal_window.exe" "$RUNS" "$IDLE" 2>&1 | tee -a "$QV_LOG"
