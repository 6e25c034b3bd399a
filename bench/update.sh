#!/usr/bin/env bash
# Benchmark, run by hand: the launcher's download and install of a package of about 50 MB
# with 1,000 files (bench_update.exe under Wine), next to curl + unzip on the same package
# on this machine. Needs a build with the target bench_update, curl and unzip.
#
#   bash tests/support/https_server/bench_update.sh [build folder]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
cd "$ROOT"
cmake --build "$BUILD" --target bench_update ca_trust >/dev/null
source scripts/wine-env.sh
qv_start_xvfb
qv_fresh_prefix
source scripts/prefix-setup.d/ca.sh
bash tests/support/https_server/start.sh "$BUILD" >/dev/null
trap 'bash "$ROOT/tests/support/https_server/stop.sh" "$BUILD"; qv_stop_wine_env' EXIT
PORT="$(head -1 "$BUILD/https_server.port")"

wine "$BUILD/bin/bench_update.exe" make
wine "$BUILD/bin/bench_update.exe" "https://localhost:$PORT"

WORK="$(mktemp -d)"
start=$(date +%s.%N)
curl -sS --cacert "$BUILD/testca/ca.pem" -o "$WORK/package.zip" "https://localhost:$PORT/file/bench-package.zip"
mid=$(date +%s.%N)
unzip -q "$WORK/package.zip" -d "$WORK/out"
sync -f "$WORK/out"
end=$(date +%s.%N)
awk -v s="$start" -v m="$mid" -v e="$end" 'BEGIN {
  printf "curl download:                %6.2f s\n", m - s
  printf "unzip:                        %6.2f s\n", e - m
  printf "curl + unzip total:           %6.2f s\n", e - s }'
rm -rf "$WORK"
