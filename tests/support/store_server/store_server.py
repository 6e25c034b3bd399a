#!/usr/bin/env python3
"""Local stand-in for the document store's REST API, on 127.0.0.1 only, plain http.

Usage: store_server.py --port-file P [--config C.json] [--port N]
Binds a free port (or N), writes it to the port file and serves until it is killed.

Documents are kept per project, so tests that run at the same time each use a project
id of their own and never see each other's documents or requests.

The REST shape (what the launcher reads):
  GET /v1/projects/<project>/databases/<db>/documents/<doc path>
      answered by the scenario stored for (project, doc path); 404 NOT_FOUND without one.
Scenarios (JSON):
  {"fields": {...}}            200, a document with these fields (REST value encoding)
  {}                           200, a document without fields (no "fields" member)
  {"status": 403}              that status with the API's error body (PERMISSION_DENIED, ...)
  {"status": N, "raw": "text"} that status with exactly this body
  {"stall": seconds}           reads the request, then answers nothing for that long (or
                               until the client closes the connection)

Control (for tests):
  PUT    /_control/documents/<project>/<doc path>   body: the scenario
  DELETE /_control/documents/<project>/<doc path>
  GET    /_control/requests/<project>   every REST request for that project so far:
                                        [{"method", "path", "headers": {name: value}}]
  DELETE /_control/requests/<project>   forgets them

--config C.json holds {"<project>": {"<doc path>": scenario, ...}, ...} to start with.
"""
import argparse
import json
import os
import select
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STATUS_NAMES = {
    400: "INVALID_ARGUMENT", 401: "UNAUTHENTICATED", 403: "PERMISSION_DENIED",
    404: "NOT_FOUND", 409: "ABORTED", 429: "RESOURCE_EXHAUSTED", 500: "INTERNAL",
    501: "UNIMPLEMENTED", 503: "UNAVAILABLE", 504: "DEADLINE_EXCEEDED",
}


class Store:
    def __init__(self):
        self.lock = threading.Lock()
        self.documents = {}   # (project, path) -> scenario
        self.requests = {}    # project -> [request]

    def put(self, project, path, scenario):
        with self.lock:
            self.documents[(project, path)] = scenario

    def remove(self, project, path):
        with self.lock:
            self.documents.pop((project, path), None)

    def get(self, project, path):
        with self.lock:
            return self.documents.get((project, path))

    def record(self, project, request):
        with self.lock:
            self.requests.setdefault(project, []).append(request)

    def recorded(self, project):
        with self.lock:
            return list(self.requests.get(project, []))

    def forget(self, project):
        with self.lock:
            self.requests.pop(project, None)


STORE = Store()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "quorvi-store-test"

    def log_message(self, fmt, *args):
        if os.environ.get("QV_STORE_LOG"):
            sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))

    def send_json(self, status, body):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=UTF-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def send_error_body(self, status, message):
        self.send_json(status, {"error": {"code": status, "message": message,
                                          "status": STATUS_NAMES.get(status, "UNKNOWN")}})

    def hold(self, seconds):
        """Answers nothing until the client closes the connection or the time is up."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            readable, _, _ = select.select([self.connection], [], [], 0.2)
            if readable and not self.connection.recv(1024):
                return
        self.close_connection = True

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def control(self):
        parts = urllib.parse.urlsplit(self.path).path.split("/")[2:]
        parts = [urllib.parse.unquote(p) for p in parts]
        if len(parts) >= 3 and parts[0] == "documents":
            project, path = parts[1], "/".join(parts[2:])
            if self.command == "PUT":
                try:
                    scenario = json.loads(self.body() or b"{}")
                except ValueError:
                    return self.send_json(400, {"error": "the scenario is not JSON"})
                STORE.put(project, path, scenario)
                return self.send_json(200, {"ok": True})
            if self.command == "DELETE":
                STORE.remove(project, path)
                return self.send_json(200, {"ok": True})
        if len(parts) == 2 and parts[0] == "requests":
            if self.command == "GET":
                return self.send_json(200, STORE.recorded(parts[1]))
            if self.command == "DELETE":
                STORE.forget(parts[1])
                return self.send_json(200, {"ok": True})
        self.send_json(404, {"error": "unknown control path"})

    def rest(self):
        path = urllib.parse.urlsplit(self.path).path
        parts = [urllib.parse.unquote(p) for p in path.split("/")]
        # ['', 'v1', 'projects', P, 'databases', D, 'documents', ...]
        if len(parts) < 9 or parts[1] != "v1" or parts[2] != "projects" or parts[4] != "databases" \
                or parts[6] != "documents":
            return self.send_error_body(400, "not a document path")
        project, database, doc = parts[3], parts[5], "/".join(parts[7:])
        STORE.record(project, {"method": self.command, "path": self.path,
                               "headers": {k: v for k, v in self.headers.items()}})
        if self.command != "GET":
            return self.send_error_body(400, "only GET is served")
        scenario = STORE.get(project, doc)
        if scenario is None:
            name = "projects/%s/databases/%s/documents/%s" % (project, database, doc)
            return self.send_error_body(404, 'Document "%s" not found.' % name)
        if "stall" in scenario:
            return self.hold(float(scenario["stall"]))
        status = int(scenario.get("status", 200))
        if "raw" in scenario:
            return self.send_json(status, scenario["raw"].encode())
        if status != 200:
            return self.send_error_body(status, scenario.get("message", "refused by the test server"))
        document = {"name": "projects/%s/databases/%s/documents/%s" % (project, database, doc),
                    "createTime": "2024-01-01T00:00:00.000000Z",
                    "updateTime": "2024-01-01T00:00:00.000000Z"}
        if "fields" in scenario:
            document["fields"] = scenario["fields"]
        self.send_json(200, document)

    def dispatch(self):
        if self.path.startswith("/_control/"):
            self.control()
        else:
            self.rest()

    do_GET = do_PUT = do_DELETE = do_POST = dispatch


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--config")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    if args.config:
        with open(args.config, encoding="utf-8") as f:
            for project, documents in json.load(f).items():
                for path, scenario in documents.items():
                    STORE.put(project, path, scenario)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.port_file)  # readers never see a half-written port
    server.serve_forever()


if __name__ == "__main__":
    main()
