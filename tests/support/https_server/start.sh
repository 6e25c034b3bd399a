#!/usr/bin/env bash
# ctest fixture: starts the local HTTPS test server in the background for the tests that
# download (usage: start.sh <build folder>). Runs natively, not under Wine. The server's
# port lands in <build>/https_server.port, its process id in <build>/https_server.pid.
set -euo pipefail
BUILD="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
CA="$BUILD/testca"
PORT_FILE="$BUILD/https_server.port"
PID_FILE="$BUILD/https_server.pid"
if [ ! -f "$CA/server.pem" ]; then
  echo "no test certificate in $CA: source scripts/prefix-setup.d/ca.sh first" >&2
  exit 1
fi
bash "$HERE/stop.sh" "$BUILD"
python3 "$HERE/server.py" --cert "$CA/server.pem" --key "$CA/server.key" \
  --untrusted-cert "$CA/untrusted.pem" --untrusted-key "$CA/untrusted.key" \
  --docroot "$BUILD/https_docroot" --port-file "$PORT_FILE" \
  </dev/null >"$BUILD/https_server.log" 2>&1 &
echo $! >"$PID_FILE"
for _ in $(seq 100); do
  if [ -s "$PORT_FILE" ]; then
    echo "HTTPS test server on ports $(tr '\n' ' ' <"$PORT_FILE")pid $(cat "$PID_FILE")"
    exit 0
  fi
  kill -0 "$(cat "$PID_FILE")" 2>/dev/null || break
  sleep 0.1
done
echo "the HTTPS test server did not start:" >&2
cat "$BUILD/https_server.log" >&2
exit 1
