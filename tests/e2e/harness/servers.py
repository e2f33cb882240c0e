"""The loopback test server whose pages report back, and the script those
pages include to do it."""

import json
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Reports:
    """What pages posted to /report, in arrival order."""

    def __init__(self):
        self._items = []
        self._lock = threading.Condition()

    def add(self, item):
        with self._lock:
            self._items.append(item)
            self._lock.notify_all()

    def all(self):
        with self._lock:
            return list(self._items)

    def clear(self):
        with self._lock:
            self._items.clear()

    def wait_for(self, predicate, timeout=20.0, what="a report"):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for item in self._items:
                    if predicate(item):
                        return item
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(
                        f"timed out waiting for {what}; reports so far: {self._items!r}")
                self._lock.wait(remaining)

    def wait_kind(self, kind, timeout=20.0):
        return self.wait_for(lambda item: isinstance(item, dict) and item.get("kind") == kind,
                             timeout, what=f"report {kind!r}")


class TestServer:
    """A loopback HTTP server. `pages` maps a path to a body (str or bytes), to
    (body, content type, extra headers[, status]), or to a function of the
    request handler that returns one of these. POST /report stores a JSON
    body. `host` is the loopback address it listens on: 127.0.0.2 is
    another site than 127.0.0.1, whatever the ports."""

    def __init__(self, port, pages=None, host="127.0.0.1"):
        self.host = host
        self.port = port
        self.pages = dict(pages or {})
        self.reports = Reports()
        self.requests = []
        self.httpd = None
        self.thread = None

    @property
    def origin(self):
        return f"http://{self.host}:{self.port}"

    def __enter__(self):
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _send(self, status, body, content_type="text/html; charset=utf-8", headers=()):
                if isinstance(body, str):
                    body = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                server.requests.append(("GET", self.path, dict(self.headers)))
                entry = server.pages.get(path)
                if entry is None:
                    self._send(404, "not found", "text/plain")
                    return
                if callable(entry):
                    entry = entry(self)
                if isinstance(entry, tuple):
                    body, content_type, headers, status = entry + (None, (), 200)[len(entry) - 1:]
                    self._send(status, body, content_type or "text/html; charset=utf-8", headers)
                else:
                    self._send(200, entry)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                path = urllib.parse.urlsplit(self.path).path
                server.requests.append(("POST", self.path, dict(self.headers)))
                if path == "/report":
                    try:
                        server.reports.add(json.loads(body or b"null"))
                    except ValueError:
                        server.reports.add({"kind": "unparsable", "body": body.decode("latin-1")})
                    self._send(204, b"", "text/plain", [("Access-Control-Allow-Origin", "*")])
                else:
                    self._send(404, "not found", "text/plain")

            def do_OPTIONS(self):
                self._send(204, b"", "text/plain", [("Access-Control-Allow-Origin", "*"),
                                                    ("Access-Control-Allow-Headers", "*"),
                                                    ("Access-Control-Allow-Methods", "POST")])

        class Server(ThreadingHTTPServer):
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                pass  # a client that went away mid-request (the app was stopped)

        self.httpd = Server((self.host, self.port), Handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


# The page script every test page can include to report back.
REPORT_SCRIPT = """
<script>
function report(kind, data) {
  const body = JSON.stringify(Object.assign({kind: kind}, data || {}));
  // keepalive lets a report leave while the page unloads, but takes at
  // most 64 KiB: larger reports go without it.
  return fetch('/report', {method: 'POST', body: body, keepalive: body.length < 60000});
}
</script>
"""
