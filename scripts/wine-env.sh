# Sourced by the test and demo scripts: a fresh Wine prefix inside the build folder, a
# persistent wineserver and an Xvfb display, all stopped again when the shell exits.
# Needs BUILD set. Exports WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES and DISPLAY.
export WINEPREFIX="$BUILD/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
# Our own tasklist stand-in (installed into system32 by the tests) over Wine's empty
# stub; no Mono or Gecko installers at prefix creation.
export WINEDLLOVERRIDES="tasklist.exe=n;mscoree=;mshtml="
QV_XVFB_PID=""
qv_stop_wine_env() {
  WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true
  if [ -n "$QV_XVFB_PID" ]; then kill "$QV_XVFB_PID" 2>/dev/null || true; wait "$QV_XVFB_PID" 2>/dev/null || true; fi
}
trap qv_stop_wine_env EXIT

qv_start_xvfb() {
  local d
  for d in $(seq 91 160); do
    if [ ! -e "/tmp/.X11-unix/X$d" ] && [ ! -e "/tmp/.X$d-lock" ]; then
      Xvfb ":$d" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
      QV_XVFB_PID=$!
      for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X$d" ] && break
        sleep 0.1
      done
      if kill -0 "$QV_XVFB_PID" 2>/dev/null; then export DISPLAY=":$d"; return 0; fi
    fi
  done
  echo "no free X display for Xvfb" >&2
  return 1
}

qv_fresh_prefix() {
  WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineserver -p          # persistent: later Wine starts skip the server start-up
  wineboot -i >/dev/null 2>&1 || true
  # A crashing test program must fail, not wait for someone to close Wine's crash dialog.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
}
