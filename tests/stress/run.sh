#!/usr/bin/env bash
# Runs the hand-off stress program under Wine with an added CPU load (one busy process
# per core) and several copies side by side. Not part of the test run.
#   bash tests/stress/run.sh [copies] [chains] [rounds]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
copies="${1:-4}" chains="${2:-16}" rounds="${3:-100}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$BUILD" --target handoff_stress install_stress >/dev/null
source "$ROOT/scripts/wine-env.sh"
qv_start_xvfb
qv_fresh_prefix
load=()
for _ in $(seq "$(nproc)"); do (while :; do :; done) & load+=($!); done
trap 'kill "${load[@]}" 2>/dev/null; qv_stop_wine_env' EXIT
rm -f "$BUILD"/stress-handoff-*.log
status=0
pids=()
for i in $(seq "$copies"); do
  wine "$BUILD/bin/handoff_stress.exe" "$chains" "$rounds" 60 > "$BUILD/stress-handoff-$i.log" 2>&1 & pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
tail -qn1 "$BUILD"/stress-handoff-*.log
wine "$BUILD/bin/install_stress.exe" "${INSTALLS:-500}" 60 || status=1
exit $status
