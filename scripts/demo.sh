#!/usr/bin/env bash
# Installs what is needed, builds, and starts the launcher under Wine on a local demo
# configuration. One line a phase on the terminal; build/demo.log keeps all of it: what
# the demo printed, the build log, the set-up and the launcher's own output.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
BUILD="${BUILD_DIR:-$ROOT/build}"
source scripts/phases.sh
qv_log_start "$BUILD/demo.log"
qv_say "full log: $QV_LOG"
bash scripts/deps.sh
qv_phase "configuring $BUILD" cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Only what the demo uses: the shipped folder, the stand-in companion program (put into the
# demo package), the tasklist stand-in and the CA tool used by the prefix set-up. The local
# servers are Python scripts and need no build; the test programs are left out.
qv_phase "building the launcher's bundle and 3 stand-in programs" \
  cmake --build "$BUILD" --target bundle plimsy_standin tasklist_standin ca_trust
if [ ! -f "$BUILD/bundle/quorvi.exe" ]; then
  qv_say "quorvi.exe is not built yet; nothing to start."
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
  qv_phase "starting an Xvfb display (there is no display: the demo runs by itself)" qv_start_xvfb
  HEADLESS=1
fi
qv_prepare_demo_prefix() {
  mkdir -p "$WINEPREFIX" || return
  wineserver -p || return
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
  fi
  local f
  for f in scripts/prefix-setup.d/*.sh; do source "$f" || return; done
}
qv_phase "preparing the demo's Wine prefix $WINEPREFIX" qv_prepare_demo_prefix
qv_stop_demo() {
  bash tests/support/store_server/stop.sh "$BUILD" >/dev/null 2>&1 || true
  bash tests/support/https_server/stop.sh "$BUILD" >/dev/null 2>&1 || true
  qv_stop_wine_env
}
trap qv_stop_demo EXIT
qv_start_demo_servers() {
  bash tests/support/store_server/start.sh "$BUILD" || return
  bash tests/support/https_server/start.sh "$BUILD" || return
  STORE_PORT=$(head -n1 "$BUILD/store_server.port")
  HTTPS_PORT=$(head -n1 "$BUILD/https_server.port")
  PROJECT=$(sed -n 's/^QV_CLOUD_PROJECT_ID:STRING=//p' "$BUILD/CMakeCache.txt")
  mkdir -p "$BUILD/https_docroot" || return
  python3 - "$BUILD/bin/support/plimsy.exe" "$BUILD/https_docroot/demo-plimsy.zip" <<'PY' || return
import sys, zipfile
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    z.write(sys.argv[1], "plimsy.exe")
    z.writestr("README.txt", "demo companion package\n")
PY
  curl -fsS -w '\n' -X PUT "http://127.0.0.1:$STORE_PORT/_control/documents/$PROJECT/app_config/desktop" --data @- <<JSON
{"fields": {"latest_version": {"stringValue": "1.1.0"},
            "download_url_win": {"stringValue": "https://localhost:$HTTPS_PORT/file/demo-plimsy.zip"}}}
JSON
}
qv_phase "starting the local document store and HTTPS server" qv_start_demo_servers
export FIRESTORE_EMULATOR_HOST="127.0.0.1:$STORE_PORT"
# Every demo starts as a new user would: no companion installed, no stored version.
for f in Plimsy Plimsy_new Plimsy_old Plimsy_download.zip; do
  rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/"$f"
done
rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/"$(sed -n 's/^QV_COMPANY_NAME:STRING=//p' "$BUILD/CMakeCache.txt")"

qv_say "The card \"누비온 런처\" opens and offers \"차루네 설치하기\" (the demo document names version 1.1.0)."
qv_say "Install downloads the demo package over HTTPS; then \"차루네 실행하기\" starts the companion and the launcher closes."
qv_say "The companion in the demo package is an invisible stand-in (a tiny program that only stays running), not the real 차루네."
echo "== the launcher's output" >>"$QV_LOG"
(cd "$BUILD/bundle" && exec wine ./quorvi.exe) >>"$QV_LOG" 2>&1 &
QUORVI_PID=$!
if [ -z "$HEADLESS" ]; then
  wait "$QUORVI_PID" || true
  qv_say "the demo's log: $QV_LOG"
  exit 0
fi
# Without a display, walk the road by itself and keep a picture of each step.
shot() { import -window root "$BUILD/demo-$1.png"; qv_say "screenshot: $BUILD/demo-$1.png"; }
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
# Only a companion in this demo's prefix counts: other runs on the machine may have one.
companion_runs() {
  local p
  for p in $(pgrep -fi 'plimsy\.exe'); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}
code=0
for _ in $(seq 20); do kill -0 "$QUORVI_PID" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$QUORVI_PID" 2>/dev/null; then
  qv_say "the launcher is still open; see $QV_LOG"
else
  wait "$QUORVI_PID" || code=$?
  if companion_runs; then
    qv_say "the launcher ended with exit code $code; the companion program runs"
  else
    qv_say "the launcher ended with exit code $code, but no companion program runs"
  fi
fi
wine taskkill /F /IM plimsy.exe >/dev/null 2>&1 || true
qv_say "the demo's log: $QV_LOG; its screenshots: $BUILD/demo-*.png"
