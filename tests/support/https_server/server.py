#!/usr/bin/env python3
"""Local HTTPS server for the download tests, on 127.0.0.1 only.

Usage: server.py --cert C --key K --untrusted-cert C2 --untrusted-key K2 --docroot D --port-file P
Binds two free ports and writes them to the port file, one a line: the first presents
the certificate signed by the test CA, the second one that no trusted CA signed. Serves
the same paths on both until it is killed.

Paths:
  /file/<name>            the file <name> from the docroot (tests write packages there)
  /bytes/<n>              n bytes of a fixed pattern
  /status/<code>          that status with a short text body
  /redirect/<n>/<rest>    n redirects in a row (302), the last to /<rest>
  /redirect-http/<port>/<rest>
                          302 to http://127.0.0.1:<port>/<rest>
  /stall-headers          reads the request, then sends nothing
Query options for bodies:
  len=none     no declared length (chunked transfer)
  len=<N>      declare N whatever the body holds; the connection closes after the body
  chunks=<K>   send the body in K pieces ...
  pause=<ms>   ... with this pause before every piece after the first
  delay=<ms>   pause between the headers and the first piece
  stall_after=<K>  send headers and K pieces, then nothing
  hold=<ms>    how long a stall lasts at most (default 15000); it also ends when the
               client closes the connection
"""
import argparse
import os
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def pattern(n):
    block = bytes(range(256))
    return (block * (n // 256 + 1))[:n]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "quorvi-test"

    def log_message(self, fmt, *args):
        if os.environ.get("QV_HTTPS_LOG"):
            sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))

    def hold(self, ms):
        """Sends nothing until the client closes the connection or ms pass."""
        end = time.monotonic() + ms / 1000.0
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            r, _, _ = select.select([self.connection], [], [], min(left, 0.2))
            if r:
                try:
                    if not self.connection.recv(1024):
                        return
                except (OSError, ssl.SSLError):
                    return

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = {k: v[-1] for k, v in urllib.parse.parse_qs(url.query).items()}
        parts = [urllib.parse.unquote(p) for p in url.path.split("/")[1:]]
        try:
            self.route(parts, q, url.query)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    def route(self, parts, q, query):
        head = parts[0] if parts else ""
        if head == "redirect" and len(parts) >= 2:
            n = int(parts[1])
            rest = "/".join(parts[2:])
            if n > 1:
                target = "/redirect/%d/%s" % (n - 1, rest)
            else:
                target = "/" + rest
            if query:
                target += "?" + query
            return self.redirect(target)
        if head == "redirect-http" and len(parts) >= 2:
            target = "http://127.0.0.1:%s/%s" % (parts[1], "/".join(parts[2:]))
            return self.redirect(target)
        if head == "stall-headers":
            self.hold(int(q.get("hold", "15000")))
            self.close_connection = True
            return
        if head == "status" and len(parts) >= 2:
            return self.send_body(int(parts[1]), b"status %s\n" % parts[1].encode(), q)
        if head == "bytes" and len(parts) >= 2:
            return self.send_body(200, pattern(int(parts[1])), q)
        if head == "file" and len(parts) >= 2:
            root = os.path.realpath(self.server.docroot)
            path = os.path.realpath(os.path.join(root, "/".join(parts[1:])))
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                return self.send_body(404, b"not found\n", {})
            with open(path, "rb") as f:
                return self.send_body(200, f.read(), q)
        return self.send_body(404, b"not found\n", {})

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def send_body(self, status, body, q):
        length = q.get("len")
        chunks = max(1, int(q.get("chunks", "1")))
        pause = int(q.get("pause", "0")) / 1000.0
        delay = int(q.get("delay", "0")) / 1000.0
        stall_after = int(q["stall_after"]) if "stall_after" in q else None
        chunked = length == "none"
        self.send_response(status)
        if status in (204, 304):  # never a body
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_header("Content-Type", "application/octet-stream")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body) if length is None else int(length)))
            if length is not None and int(length) != len(body):
                self.send_header("Connection", "close")
                self.close_connection = True
        self.end_headers()
        self.wfile.flush()
        if delay:
            time.sleep(delay)
        size = (len(body) + chunks - 1) // chunks if body else 0
        pieces = [body[i:i + size] for i in range(0, len(body), size)] if size else []
        for i, piece in enumerate(pieces):
            if stall_after is not None and i == stall_after:
                break
            if i > 0 and pause:
                time.sleep(pause)
            if chunked:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            else:
                self.wfile.write(piece)
            self.wfile.flush()
        if stall_after is not None:
            self.hold(int(q.get("hold", "15000")))
            self.close_connection = True
            return
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, docroot, context):
        self.docroot = docroot
        self.context = context
        super().__init__(("127.0.0.1", 0), Handler)

    def finish_request(self, request, client_address):
        # For a benchmark: when each connection came in, on the system's monotonic clock.
        arrivals = os.environ.get("QV_HTTPS_ARRIVALS")
        if arrivals:
            with open(arrivals, "a") as f:
                f.write("%.6f\n" % time.monotonic())
        # The handshake runs on the connection's own thread, so a client that stalls
        # in it holds up nobody else.
        try:
            conn = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            Handler(conn, client_address, self)
        finally:
            try:
                conn.close()
            except OSError:
                pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--untrusted-cert", required=True)
    ap.add_argument("--untrusted-key", required=True)
    ap.add_argument("--docroot", required=True)
    ap.add_argument("--port-file", required=True)
    args = ap.parse_args()
    os.makedirs(args.docroot, exist_ok=True)
    servers = []
    for cert, key in ((args.cert, args.key), (args.untrusted_cert, args.untrusted_key)):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        servers.append(Server(args.docroot, context))
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("".join("%d\n" % s.server_address[1] for s in servers))
    os.replace(tmp, args.port_file)
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
