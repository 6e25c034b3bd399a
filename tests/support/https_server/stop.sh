#!/usr/bin/env bash
# ctest fixture cleanup: stops the HTTPS test server that start.sh started, by its
# process id, and only when that process is still our server.
BUILD="$1"
PID_FILE="$BUILD/https_server.pid"
rm -f "$BUILD/https_server.port"
[ -f "$PID_FILE" ] || exit 0
pid="$(cat "$PID_FILE")"
rm -f "$PID_FILE"
if [ -n "$pid" ] && grep -q "https_server/server.py" "/proc/$pid/cmdline" 2>/dev/null; then
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
fi
exit 0
