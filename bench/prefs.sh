#!/usr/bin/env bash
# Benchmark, run by hand (never by the test command): opening the preference store when
# preferences.json is very large (200 MB unless a size in MB is given). Prints the time
# until the store is ready and the peak working set.
#
#   bash bench/prefs.sh [megabytes] [build folder]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SIZE="${1:-200}"
REAL_BUILD="$(cd "${2:-$ROOT/build}" && pwd)"
cd "$ROOT"
cmake --build "$REAL_BUILD" --target bench_prefs >/dev/null
RUN="$REAL_BUILD/bench-prefs-run"
rm -rf "$RUN"
mkdir -p "$RUN"
BUILD="$RUN"
source scripts/wine-env.sh
qv_fresh_prefix
wine "$REAL_BUILD/bin/bench_prefs.exe" "$SIZE" </dev/null | tr -d '\r'
