#!/usr/bin/env bash
# Benchmark, run by hand (never by the test command): the launcher's update flow
# (download to the package file, unpack, swap) on a package of about 100 MB with 2,000
# files, next to curl (download) and Info-ZIP unzip + sync (install) on the same package
# and disk. Prints the times, the ratios and the launcher's peak memory.
#
#   bash bench/update.sh [build folder]
#
# Targets: peak working set < 64 MB, download >= 0.9 x curl's speed, install >= 0.8 x the
# speed of unzip + sync.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
cd "$ROOT"
cmake --build "$BUILD" --target bench_update ca_trust >/dev/null

# Everything of the run (prefix, test CA, server docroot, unpacked trees) lives in its own
# folder, so a test run in the same build folder is not disturbed.
RUN="$BUILD/bench-run"
rm -rf "$RUN"
mkdir -p "$RUN"
ln -s "$BUILD/bin" "$RUN/bin"
REAL_BUILD="$BUILD"
BUILD="$RUN"
source scripts/wine-env.sh
qv_start_xvfb
qv_fresh_prefix
source scripts/prefix-setup.d/ca.sh
bash tests/support/https_server/start.sh "$RUN" >/dev/null
trap 'bash "$ROOT/tests/support/https_server/stop.sh" "$RUN"; qv_stop_wine_env' EXIT
PORT="$(head -1 "$RUN/https_server.port")"

# The package: 1,000 text files (compressible) and 1,000 files of random bytes (like
# compressed assets) in nested folders, with plimsy.exe in a subfolder.
mkdir -p "$RUN/https_docroot"
python3 - "$RUN/https_docroot/bench-package.zip" <<'PY'
import os, random, sys, zipfile
random.seed(7)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))) for _ in range(5000)]
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    z.writestr("app/plimsy.exe", b"MZ" + os.urandom(300_000))
    for i in range(1000):
        folder = f"app/data/{i % 10}/{i % 7}"
        text = b" ".join(random.choice(words) for _ in range(9000))
        z.writestr(f"{folder}/text{i}.txt", text)
        z.writestr(f"{folder}/blob{i}.bin", os.urandom(90_000))
PY
PKG="$RUN/https_docroot/bench-package.zip"
URL="https://localhost:$PORT/file/bench-package.zip"
echo "package: $(du -m "$PKG" | cut -f1) MB, $(unzip -Z1 "$PKG" | wc -l) entries, $(unzip -l "$PKG" | tail -1 | awk '{printf "%.0f", $1/1e6}') MB unpacked"

# The HTTP client alone, nothing written (a diagnostic: what the download could reach).
wine "$REAL_BUILD/bin/bench_update.exe" read-only "$URL" | tr -d '\r'

# The launcher, through its own update flow (prints key=value lines).
wine "$REAL_BUILD/bin/bench_update.exe" "$URL" | tr -d '\r' | tee "$RUN/launcher.txt"
grep -q '^launcher_outcome=installed$' "$RUN/launcher.txt" || { echo "the launcher's update failed" >&2; exit 1; }

# curl, then unzip + sync, on the same disk as the Wine prefix.
start=$(date +%s.%N)
curl -sS --cacert "$RUN/testca/ca.pem" -o "$RUN/curl-package.zip" "$URL"
mid=$(date +%s.%N)
unzip -q "$RUN/curl-package.zip" -d "$RUN/unzip-out"
sync -f "$RUN/unzip-out"
end=$(date +%s.%N)

awk -F= -v s="$start" -v m="$mid" -v e="$end" '
  { v[$1] = $2 }
  END {
    cd = m - s; ui = e - m; ld = v["launcher_download_s"]; li = v["launcher_install_s"]
    printf "curl download:            %7.2f s\n", cd
    printf "launcher download:        %7.2f s   speed %.2f x curl        (target >= 0.9)\n", ld, cd / ld
    printf "unzip + sync:             %7.2f s\n", ui
    printf "launcher install:         %7.2f s   speed %.2f x unzip+sync  (target >= 0.8)\n", li, ui / li
    printf "launcher peak working set: %6.1f MB                       (target < 64)\n", v["launcher_peak_working_set_mb"]
  }' "$RUN/launcher.txt"
rm -rf "$RUN/unzip-out" "$RUN/curl-package.zip"
