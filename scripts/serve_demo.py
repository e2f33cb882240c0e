#!/usr/bin/env python3
"""Serves the offline demo frontend on a loopback port: the files of demo/ at
the root and the built page client (client/dist/) under /halvenor/.

    scripts/serve_demo.py --port 47580
    scripts/serve_demo.py --port 47580 --run build-demo/halvenor-mobility-app

With --run the command is started once the port is listening, and the server
stops when the command exits; the exit status is the command's. Only regular
files inside those two directories are served, and only to GET and HEAD."""

import argparse
import errno
import os
import signal
import subprocess
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO_DIR = os.path.join(ROOT, "demo")
CLIENT_DIST = os.path.join(ROOT, "client", "dist")
# The URL prefix under which the page client is served; the demo imports
# "./halvenor/index.js".
CLIENT_PREFIX = "halvenor"
HOST = "127.0.0.1"

# Module scripts are only run when served with a JavaScript type, so the
# types are fixed here rather than taken from the machine's mime.types.
CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".map": "application/json",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".ico": "image/x-icon",
    ".txt": "text/plain; charset=utf-8",
    ".ts": "text/plain; charset=utf-8",
    ".woff2": "font/woff2",
}


def content_type(file_path):
    return CONTENT_TYPES.get(os.path.splitext(file_path)[1].lower(), "application/octet-stream")


def resolve(url_path, demo_dir=DEMO_DIR, client_dist=CLIENT_DIST):
    """The file that a request path names, or None. A path that ends in "/"
    names its index.html; hidden names, "." and ".." are refused outright, and
    a file reached through a link must still lie inside its directory."""
    segments = urllib.parse.unquote(url_path).split("/")[1:]
    if not segments or segments[-1] == "":
        segments = segments[:-1] + ["index.html"]
    if any(not segment or segment.startswith(".") or "\\" in segment or "\0" in segment
           for segment in segments):
        return None
    base = demo_dir
    if segments[0] == CLIENT_PREFIX:
        base, segments = client_dist, segments[1:]
        if not segments:
            return None
    base = os.path.realpath(base)
    candidate = os.path.realpath(os.path.join(base, *segments))
    if os.path.commonpath([base, candidate]) != base or not os.path.isfile(candidate):
        return None
    return candidate


class DemoServer:
    """The server on its own thread; a context manager that stops it."""

    def __init__(self, port, demo_dir=DEMO_DIR, client_dist=CLIENT_DIST, verbose=False):
        self.port = port
        self.demo_dir = demo_dir
        self.client_dist = client_dist
        self.verbose = verbose
        self.httpd = None
        self.thread = None

    @property
    def origin(self):
        return f"http://{HOST}:{self.port}"

    def start(self):
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def version_string(self):
                return "halvenor-demo"

            def log_message(self, format, *args):
                if server.verbose:
                    sys.stderr.write("demo server: " + (format % args) + "\n")

            def do_GET(self):
                self._serve(with_body=True)

            def do_HEAD(self):
                self._serve(with_body=False)

            def _serve(self, with_body):
                path = urllib.parse.urlsplit(self.path).path
                found = resolve(path, server.demo_dir, server.client_dist)
                if found is None:
                    body, kind, status = b"not found\n", "text/plain; charset=utf-8", 404
                else:
                    try:
                        with open(found, "rb") as handle:
                            body = handle.read()
                    except OSError:
                        body, kind, status = b"not readable\n", "text/plain; charset=utf-8", 403
                    else:
                        kind, status = content_type(found), 200
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                # Edits to the demo show up on the next reload.
                self.send_header("Cache-Control", "no-cache")
                self.send_header("X-Content-Type-Options", "nosniff")
                self.end_headers()
                if with_body:
                    self.wfile.write(body)

        class Server(ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a client that went away mid-request

        self.httpd = Server((HOST, self.port), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        if self.httpd:
            self.httpd.shutdown()
            self.httpd.server_close()
            self.httpd = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def run_while_serving(command):
    """Runs `command` to its end and answers its exit status. A SIGTERM or
    SIGHUP to this script is passed on to it; Ctrl+C reaches both through the
    terminal, so this script only waits for the command to finish."""
    child = subprocess.Popen(command)

    def forward(signum, _frame):
        if child.poll() is None:
            child.send_signal(signum)

    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGHUP, forward)
    while True:
        try:
            status = child.wait()
            break
        except KeyboardInterrupt:
            continue
    return 128 - status if status < 0 else status


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, required=True, help="loopback port to listen on")
    parser.add_argument("--run", nargs=argparse.REMAINDER, metavar="COMMAND",
                        help="run COMMAND while serving, then stop")
    parser.add_argument("--verbose", action="store_true", help="log every request")
    options = parser.parse_args(argv)

    if not os.path.isfile(os.path.join(CLIENT_DIST, "index.js")):
        sys.stderr.write("serve_demo.py: the page client is not built (client/dist/index.js is "
                         "missing); build it with: (cd client && npm ci && npm run build)\n")
        return 1
    try:
        server = DemoServer(options.port, verbose=options.verbose).start()
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            sys.stderr.write(f"serve_demo.py: port {options.port} on {HOST} is already in use "
                             "(is another demo still running?)\n")
        else:
            sys.stderr.write(f"serve_demo.py: cannot listen on {HOST}:{options.port}: {error}\n")
        return 1
    print(f"Serving the demo frontend at {server.origin}/", flush=True)
    try:
        if options.run:
            return run_while_serving(options.run)
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        try:
            threading.Event().wait()
        except KeyboardInterrupt:
            pass
        return 0
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
