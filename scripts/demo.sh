#!/usr/bin/env bash
# Installs what is needed, builds, and starts the launcher under Wine on a local demo
# configuration.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash scripts/deps.sh
BUILD="${BUILD_DIR:-$ROOT/build}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
# Only what the demo uses: the shipped folder, the stand-in companion program (put into the
# demo package), the tasklist stand-in and the CA tool used by the prefix set-up. The local
# servers are Python scripts and need no build; the test programs are left out.
cmake --build "$BUILD" --target bundle plimsy_standin tasklist_standin ca_trust
if [ ! -f "$BUILD/bundle/quorvi.exe" ]; then
  echo "quorvi.exe is not built yet; nothing to start."
  exit 0
fi

# The demo configuration: the local document store (plain http, reached through
# FIRESTORE_EMULATOR_HOST) names version 1.1.0 of the companion program, served as a
# package built now by the local HTTPS server, whose test CA is trusted in the demo's
# own Wine prefix only.
source scripts/wine-env.sh
export WINEPREFIX="$BUILD/demo-prefix"   # the tests' prefix is recreated by every test run
HEADLESS=""
if [ -z "${DISPLAY:-}" ]; then
  qv_start_xvfb
  HEADLESS=1
fi
mkdir -p "$WINEPREFIX"
wineserver -p
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
fi
for f in scripts/prefix-setup.d/*.sh; do source "$f"; done
qv_stop_demo() {
  bash tests/support/store_server/stop.sh "$BUILD" >/dev/null 2>&1 || true
  bash tests/support/https_server/stop.sh "$BUILD" >/dev/null 2>&1 || true
  qv_stop_wine_env
}
trap qv_stop_demo EXIT
bash tests/support/store_server/start.sh "$BUILD" >/dev/null
bash tests/support/https_server/start.sh "$BUILD" >/dev/null
STORE_PORT=$(head -n1 "$BUILD/store_server.port")
HTTPS_PORT=$(head -n1 "$BUILD/https_server.port")
PROJECT=$(sed -n 's/^QV_CLOUD_PROJECT_ID:STRING=//p' "$BUILD/CMakeCache.txt")
mkdir -p "$BUILD/https_docroot"
python3 - "$BUILD/bin/support/plimsy.exe" "$BUILD/https_docroot/demo-plimsy.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    z.write(sys.argv[1], "plimsy.exe")
    z.writestr("README.txt", "demo companion package\n")
PY
curl -fsS -X PUT "http://127.0.0.1:$STORE_PORT/_control/documents/$PROJECT/app_config/desktop" --data @- >/dev/null <<JSON
{"fields": {"latest_version": {"stringValue": "1.1.0"},
            "download_url_win": {"stringValue": "https://localhost:$HTTPS_PORT/file/demo-plimsy.zip"}}}
JSON
export FIRESTORE_EMULATOR_HOST="127.0.0.1:$STORE_PORT"
# Every demo starts as a new user would: no companion installed, no stored version.
for f in Plimsy Plimsy_new Plimsy_old Plimsy_download.zip; do
  rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/"$f"
done
rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/"$(sed -n 's/^QV_COMPANY_NAME:STRING=//p' "$BUILD/CMakeCache.txt")"

echo "The card \"누비온 런처\" opens and offers \"차루네 설치하기\" (the demo document names version 1.1.0)."
echo "Install downloads the demo package over HTTPS; then \"차루네 실행하기\" starts the companion and the launcher closes."
echo "The companion in the demo package is an invisible stand-in (a tiny program that only stays running), not the real 차루네."
LOG="$BUILD/demo.log"
(cd "$BUILD/bundle" && exec wine ./quorvi.exe) >"$LOG" 2>&1 &
QUORVI_PID=$!
if [ -z "$HEADLESS" ]; then
  wait "$QUORVI_PID" || true
  exit 0
fi
# Without a display, walk the road by itself and keep a picture of each step.
shot() { import -window root "$BUILD/demo-$1.png"; echo "screenshot: $BUILD/demo-$1.png"; }
card_origin() { xdotool search --name "누비온 런처" getwindowgeometry --shell 2>/dev/null | sed -n 's/^[XY]=//p' | tr '\n' ' '; }
for _ in $(seq 60); do [ -n "$(card_origin)" ] && break; sleep 0.5; done
read -r CX CY <<<"$(card_origin)"
sleep 6
shot 1-offered
xdotool mousemove --sync $((CX + 150)) $((CY + 158)) click 1
# Installed once the main button turns from yellow to the accent colour ("차루네 실행하기").
button_colour() { import -window root -crop "1x1+$((CX + 40))+$((CY + 146))" -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -n1; }
for _ in $(seq 120); do [ "$(button_colour)" = "#FFB4A2" ] && break; sleep 0.5; done
shot 2-installed
xdotool mousemove --sync $((CX + 150)) $((CY + 158)) click 1
code=0
for _ in $(seq 20); do kill -0 "$QUORVI_PID" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$QUORVI_PID" 2>/dev/null; then
  echo "the launcher is still open; see $LOG"
else
  wait "$QUORVI_PID" || code=$?
  if pgrep -fi 'plimsy\.exe' >/dev/null; then
    echo "the launcher ended with exit code $code; the companion program runs"
  else
    echo "the launcher ended with exit code $code, but no companion program runs"
  fi
fi
wine taskkill /F /IM plimsy.exe >/dev/null 2>&1 || true
