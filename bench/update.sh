#!/usr/bin/env bash
# Update benchmark, run by hand (never by the test command): the shipped launcher
# (build/bundle) installs a package of about 100 MB in 2,000 files through its card,
# clicked under Wine + Xvfb, side by side with curl, a bare WinHTTP reader, Info-ZIP unzip
# with sync or with an fsync of every file, and curl + unzip + sync, all on the same local
# HTTPS server and disk, interleaved round by round. Prints every round, then medians,
# min and max, the ratios, the launcher's peak working set, its UI thread's CPU and frames
# during the download, and the load average (bench/measure_update.py says how each figure
# is taken).
#   QV_BENCH_ROUNDS (default 5)   counted rounds, after one warm-up round
#   BUILD_DIR (default build)     the build folder
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash scripts/deps.sh
BUILD="${BUILD_DIR:-$ROOT/build}"
ROUNDS="${QV_BENCH_ROUNDS:-5}"
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
cmake --build "$BUILD" --target bundle plimsy_standin tasklist_standin ca_trust envrun winhttp_read >/dev/null

# The package, made once and kept in the build folder: the same bytes every time (fixed
# seed and entry dates), so runs on different days read the same archive. Half of the
# files are random bytes (like compressed assets), half word soup that deflates to about
# a third, with the companion stand-in as app/plimsy.exe.
PLIMSY="$BUILD/bin/support/plimsy.exe"
PKG="$BUILD/bench-package/bench-package.zip"
if ! [ "$PKG" -nt "$PLIMSY" ] || ! [ "$PKG" -nt "$ROOT/bench/update.sh" ]; then
  mkdir -p "$(dirname "$PKG")"
  python3 - "$PLIMSY" "$PKG.part" <<'PY'
import random, sys, zipfile
rng = random.Random(20240601)
words = ["".join(rng.choices("abcdefghijklmnopqrstuvwxyz", k=rng.randint(2, 9))) for _ in range(512)]
def entry(name):
    info = zipfile.ZipInfo(name, date_time=(2024, 6, 1, 12, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    return info
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    with open(sys.argv[1], "rb") as f:
        z.writestr(entry("app/plimsy.exe"), f.read())
    for i in range(1999):
        folder = "app/data/%02d/%d" % (i % 40, i % 3)
        if i % 2:
            z.writestr(entry("%s/blob%04d.bin" % (folder, i)), rng.randbytes(65536))
        else:
            z.writestr(entry("%s/text%04d.txt" % (folder, i)), " ".join(rng.choices(words, k=16000)).encode())
PY
  mv "$PKG.part" "$PKG"
fi

# Everything of the run (prefix, test CA, servers, per-user folders, outputs) lives in a
# folder of its own, so a test run in the same build folder is not disturbed.
RUN="$BUILD/bench-update"
rm -rf "$RUN"
mkdir -p "$RUN/https_docroot"
ln -s "$BUILD/bin" "$RUN/bin"
ln "$PKG" "$RUN/https_docroot/bench-package.zip" 2>/dev/null || cp "$PKG" "$RUN/https_docroot/"
PROJECT=$(sed -n 's/^QV_CLOUD_PROJECT_ID:STRING=//p' "$BUILD/CMakeCache.txt")
BUNDLE="$BUILD/bundle"
BIN="$BUILD/bin"
BUILD="$RUN"  # the prefix and the test CA go into the run's folder
source scripts/wine-env.sh
qv_stop_bench() {
  bash tests/support/https_server/stop.sh "$RUN" >/dev/null 2>&1 || true
  bash tests/support/store_server/stop.sh "$RUN" >/dev/null 2>&1 || true
  qv_stop_wine_env
}
trap qv_stop_bench EXIT
qv_start_xvfb
qv_fresh_prefix
for f in scripts/prefix-setup.d/*.sh; do source "$f"; done
export QV_HTTPS_ARRIVALS="$RUN/https_arrivals.txt"  # when the card connects for the package
bash tests/support/https_server/start.sh "$RUN" >/dev/null
bash tests/support/store_server/start.sh "$RUN" >/dev/null
HTTPS_PORT=$(head -n1 "$RUN/https_server.port")
STORE_PORT=$(head -n1 "$RUN/store_server.port")
URL="https://localhost:$HTTPS_PORT/file/bench-package.zip"
curl -fsS -X PUT "http://127.0.0.1:$STORE_PORT/_control/documents/$PROJECT/app_config/desktop" --data @- >/dev/null <<JSON
{"fields": {"latest_version": {"stringValue": "1.2.0"}, "download_url_win": {"stringValue": "$URL"}}}
JSON
export FIRESTORE_EMULATOR_HOST="127.0.0.1:$STORE_PORT"
echo "package: $(stat -c %s "$PKG" | awk '{printf "%.1f", $1/1e6}') MB, $(unzip -Z1 "$PKG" | wc -l) files, $(unzip -l "$PKG" | tail -1 | awk '{printf "%.1f", $1/1e6}') MB unpacked; $URL"
python3 bench/measure_update.py "$RUN" "$BUNDLE" "$BIN" "$PKG" "$URL" "$ROUNDS"
