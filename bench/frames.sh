#!/usr/bin/env bash
# Benchmark, run by hand (never by the test command): the cost of one frame of the card,
# painting and presenting, under Wine on its own Xvfb. Prints the figures.
#
#   bash bench/frames.sh [build folder]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
cd "$ROOT"
cmake --build "$BUILD" --target bench_frame_cost qv_test_snapshot >/dev/null
BIN="$BUILD/bin"
RUN="$BUILD/bench-frames"
rm -rf "$RUN"
mkdir -p "$RUN"
BUILD="$RUN"
source scripts/wine-env.sh
qv_start_xvfb
qv_fresh_prefix
cd "$BIN"
wine ./bench_frame_cost.exe
