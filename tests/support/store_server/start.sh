#!/usr/bin/env bash
# ctest fixture "store_server": starts the local document-store stand-in in the
# background (usage: start.sh <build folder> [config.json]). Runs natively, not under
# Wine. The port lands in <build>/store_server.port, the process id in
# <build>/store_server.pid, its output in <build>/store_server.log.
set -euo pipefail
BUILD="$1"
CONFIG="${2:-}"
HERE="$(cd "$(dirname "$0")" && pwd)"
PORT_FILE="$BUILD/store_server.port"
PID_FILE="$BUILD/store_server.pid"
bash "$HERE/stop.sh" "$BUILD"
extra=()
[ -n "$CONFIG" ] && extra=(--config "$CONFIG")
# Own session and no inherited output pipes, so ctest does not wait for the server.
setsid python3 "$HERE/store_server.py" --port-file "$PORT_FILE" "${extra[@]}" \
  </dev/null >"$BUILD/store_server.log" 2>&1 &
echo $! >"$PID_FILE"
for _ in $(seq 100); do
  if [ -s "$PORT_FILE" ]; then
    echo "document-store test server on port $(cat "$PORT_FILE"), pid $(cat "$PID_FILE")"
    exit 0
  fi
  kill -0 "$(cat "$PID_FILE")" 2>/dev/null || break
  sleep 0.1
done
echo "the document-store test server did not start:" >&2
cat "$BUILD/store_server.log" >&2
exit 1
