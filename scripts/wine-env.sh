# Sourced by the test, demo, benchmark and stress scripts: a Wine prefix inside the build
# folder, a persistent wineserver, an Xvfb display and a temporary folder of this run's
# own, all stopped or removed again when the shell exits. Needs BUILD set. Exports
# WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES, TMPDIR and DISPLAY.
export WINEPREFIX="$BUILD/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
# Our own tasklist stand-in (installed into system32 by the tests) over Wine's empty
# stub; no Mono or Gecko installers at prefix creation.
export WINEDLLOVERRIDES="tasklist.exe=n;mscoree=;mshtml="

# This run's temporary files go to a folder of its own, removed when the run ends: the
# scripts' and the tests' own files, and the Wine server's folder (its socket and lock),
# which Debian's Wine makes under TMPDIR, in a folder whose name it keeps in the prefix.
# So a run leaves nothing in the system's temporary folder and never removes another
# run's server folder. The folder is inside the build folder unless that is so deep that
# the server's socket path (at most 107 bytes: this folder, about 44 bytes of Wine's own
# names) would not fit; then it is in the system's temporary folder.
qv_private_tmp() {
  mkdir -p "$BUILD/tmp"
  QV_RUN_TMP="$(mktemp -d "$BUILD/tmp/XXXXXX")"
  if ((${#QV_RUN_TMP} + 44 > 107)); then
    rmdir "$QV_RUN_TMP"
    QV_RUN_TMP="$(mktemp -d "${TMPDIR:-/tmp}/qv-run.XXXXXX")"
  fi
  export TMPDIR="$QV_RUN_TMP"
}
qv_private_tmp
QV_XVFB_PID=""
# Commands that the set-up scripts add, run at exit once Wine is stopped.
QV_EXIT_HOOKS=()
qv_stop_wine_env() {
  WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true
  if [ -n "$QV_XVFB_PID" ]; then kill "$QV_XVFB_PID" 2>/dev/null || true; wait "$QV_XVFB_PID" 2>/dev/null || true; fi
  local hook
  for hook in "${QV_EXIT_HOOKS[@]}"; do $hook || true; done
  rm -rf "$QV_RUN_TMP"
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

# Returns its own failures: the scripts run it as a phase, where `set -e` does not apply.
qv_fresh_prefix() {
  WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX" || return
  wineserver -p || return   # persistent: later Wine starts skip the server start-up
  wineboot -i >/dev/null 2>&1 || true
  # A crashing test program must fail, not wait for someone to close Wine's crash dialog.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
}
