#!/usr/bin/env bash
# Win32Window's scaling at the DPIs 96, 120, 144 and 168: the DPI probe opens a window at
# (10, 10) with 1280 x 720 logical pixels and prints the DPI and the window rectangle.
# Wine reads the DPI (HKCU\Control Panel\Desktop, LogPixels) when a process starts, so
# the probe runs in a prefix of its own (the shared one must keep 96 for the other tests
# that run at the same time), on an Xvfb screen large enough that no size is clamped.
# usage: dpi_test.sh <folder of host_dpi_probe.exe>
set -euo pipefail
BIN="$1"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/qv-dpi-test.XXXXXX")"
export WINEPREFIX="$WORK/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
XVFB_PID=""
cleanup() {
  wineserver -k 2>/dev/null || true
  # Debian's Wine keeps its server's socket and lock in a folder of this prefix's own under
  # TMPDIR, and writes that folder's name into the prefix: remove exactly that one.
  local server_dir=""
  [ ! -f "$WINEPREFIX/wineserver" ] || server_dir="$(cat "$WINEPREFIX/wineserver")"
  if [[ "$server_dir" =~ ^wine-[A-Za-z0-9]+$ ]]; then rm -rf "${TMPDIR:-/tmp}/$server_dir"; fi
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# A display of its own, picked and reported by the server itself (see scripts/wine-env.sh).
unset DISPLAY
: >"$WORK/display"
Xvfb -displayfd 3 -screen 0 2600x1600x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 300); do
  if [ "$(wc -l <"$WORK/display")" -ge 1 ]; then export DISPLAY=":$(tr -dc '0-9' <"$WORK/display")"; break; fi
  kill -0 "$XVFB_PID" 2>/dev/null || { XVFB_PID=""; break; }
  sleep 0.1
done
[ "${DISPLAY:-:}" != ":" ] || XVFB_PID=""
[ -n "$XVFB_PID" ] || { echo "no free X display"; exit 1; }

mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1 || true

failures=0
while read -r dpi expected; do
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  # Output to a file: a pipe would stay open in Wine's helper processes.
  wine "$BIN/host_dpi_probe.exe" >"$WORK/out.txt" 2>&1 || true
  got="$(tr -d '\r' <"$WORK/out.txt")"
  if [ "$got" = "$dpi $expected" ]; then
    echo "ok   DPI $dpi: $got"
  else
    echo "FAIL DPI $dpi: expected '$dpi $expected', got '$got'"
    failures=$((failures + 1))
  fi
done <<'CASES'
96 10 10 1280 720
120 12 12 1600 900
144 15 15 1920 1080
168 17 17 2240 1260
CASES
exit "$failures"
