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
# Commands that the set-up scripts add, run at exit once Wine is stopped.
QV_EXIT_HOOKS=()
qv_stop_wine_env() {
  WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true
  if [ -n "$QV_XVFB_PID" ]; then kill "$QV_XVFB_PID" 2>/dev/null || true; wait "$QV_XVFB_PID" 2>/dev/null || true; fi
  local hook
  for hook in "${QV_EXIT_HOOKS[@]}"; do $hook || true; done
}
trap qv_stop_wine_env EXIT

# An Xvfb display that is this run's own: the server picks a free display number itself
# (its lock file is taken atomically) and reports it through -displayfd once it accepts
# connections, so two runs started at the same moment can never share one. Optional
# argument: the screen geometry (default 1280x800x24).
qv_start_xvfb() {
  local geometry="${1:-1280x800x24}" report
  report="$(mktemp "${TMPDIR:-/tmp}/qv-xvfb.XXXXXX")"
  Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp 3>"$report" >/dev/null 2>&1 &
  QV_XVFB_PID=$!
  local d=""
  for _ in $(seq 300); do
    if [ "$(wc -l <"$report")" -ge 1 ]; then d="$(tr -dc '0-9' <"$report")"; break; fi
    kill -0 "$QV_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$report"
  if [ -n "$d" ] && kill -0 "$QV_XVFB_PID" 2>/dev/null; then
    export DISPLAY=":$d"
    return 0
  fi
  echo "Xvfb did not start" >&2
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
