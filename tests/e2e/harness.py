"""End-to-end harness: a private X display (optionally with a window manager),
a private session bus, a loopback test server whose pages report back, and the
real client process with its own HOME and XDG directories."""

import json
import re
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
APP = os.environ.get("HALVENOR_E2E_APP", "")
FRONTEND_URL = os.environ.get("HALVENOR_E2E_FRONTEND_URL", "")
WINDOW_TITLE = "Halvenor Private Hire"
# Both parts of the WM_CLASS of the program's windows (and their app id on
# Wayland): the name of its desktop entry.
WINDOW_CLASS = "com.halvenor.mobility"
# The display server the tests run under: "x11" (Xvfb) or "wayland" (weston).
DISPLAY_KIND = os.environ.get("HALVENOR_E2E_DISPLAY", "x11")


def make_display(window_manager=False, size="1920x1080x24", scale=1):
    """A display of the kind this run uses (DISPLAY_KIND). `window_manager`
    only matters under X11: weston manages its windows itself."""
    if DISPLAY_KIND == "wayland":
        return WaylandDisplay(size=size, scale=scale)
    return Display(window_manager=window_manager, size=size, scale=scale)


def x11_only(reason):
    """Skips a test under Wayland, where what it drives or reads does not
    exist (`reason` says what)."""
    return unittest.skipUnless(DISPLAY_KIND == "x11", "X11 only: " + reason)


def frontend_port():
    return urllib.parse.urlsplit(FRONTEND_URL).port


def open_environment(case, pages, remote_pages=None, window_manager=False):
    """Starts what one test's client needs, each closed by the test's
    cleanups: a display (with openbox if `window_manager`), the frontend
    server with `pages`, a second loopback server one port up as a remote
    origin (when `remote_pages` is given), a session bus and a home
    directory. They become case.display, case.server, case.remote, case.bus
    and case.home. Call require_app(case) first."""
    def enter(resource):
        resource.__enter__()
        case.addCleanup(resource.__exit__, None, None, None)
        return resource

    case.display = enter(make_display(window_manager=window_manager))
    case.server = enter(TestServer(frontend_port(), pages))
    case.remote = (enter(TestServer(frontend_port() + 1, remote_pages))
                   if remote_pages is not None else None)
    case.bus = enter(SessionBus())
    case.home = tempfile.mkdtemp(prefix="halvenor-e2e-home-")
    case.addCleanup(shutil.rmtree, case.home, True)


def require_app(test_case):
    if not APP or not os.path.exists(APP):
        raise unittest.SkipTest("HALVENOR_E2E_APP is not set to the client binary")


def wait_until(predicate, timeout=20.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


class Display:
    """Xvfb on a free display number, optionally with openbox managing it.
    Clients draw at `scale` (GDK_SCALE); the screen is `size` in logical
    pixels."""

    kind = "x11"

    def __init__(self, window_manager=False, size="1920x1080x24", scale=1):
        self.window_manager = window_manager
        self.size = size
        self.scale = scale
        self.xvfb = None
        self.wm = None
        self.name = None

    def __enter__(self):
        # Xvfb takes the first free display number. Servers started side by
        # side may pick the same one: the loser exits without reporting a
        # number, and a new start finds the next one free.
        for attempt in range(5):
            number, errors = self._start_xvfb()
            if number:
                break
        else:
            raise RuntimeError("Xvfb did not report a display in five starts; it said: " + errors)
        self.name = ":" + number.decode().strip()
        if self.window_manager:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(lambda: self._wm_running(), what="the window manager")
        return self

    def _start_xvfb(self):
        """Starts Xvfb: the display number it took (None if it exited
        without taking one) and what it printed on its way out."""
        read_fd, write_fd = os.pipe()
        with tempfile.TemporaryFile() as errors:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self._screen(), "-nolisten",
                 "tcp", "-noreset"],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=errors)
            os.close(write_fd)
            number = b""
            with os.fdopen(read_fd, "rb") as pipe:
                while not number.endswith(b"\n"):
                    chunk = pipe.read(1)
                    if not chunk:
                        self.xvfb.wait()
                        errors.seek(0)
                        return None, errors.read().decode("utf-8", "replace")[-2000:]
                    number += chunk
        return number, ""

    def _screen(self):
        # `size` is in logical pixels, like the Wayland display's.
        width, height, depth = (int(part) for part in self.size.split("x"))
        return f"{width * self.scale}x{height * self.scale}x{depth}"

    def _wm_running(self):
        result = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env(),
                                capture_output=True, text=True)
        return "window id" in result.stdout

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        return env

    def client_env(self):
        """What a client's environment needs to use this display."""
        env = {"GDK_BACKEND": "x11", "DISPLAY": self.name, "WAYLAND_DISPLAY": None}
        if self.scale != 1:
            env["GDK_SCALE"] = str(self.scale)
        return env

    def __exit__(self, *exc):
        stop_process(self.wm)
        stop_process(self.xvfb)


def stop_process(process, group=False):
    """Terminates `process` (its whole process group if `group`), killing it
    if it does not end within 5 seconds."""
    if process is None or process.poll() is not None:
        return
    try:
        if group:
            os.killpg(process.pid, signal.SIGTERM)
        else:
            process.terminate()
        process.wait(5)
    except subprocess.TimeoutExpired:
        if group:
            os.killpg(process.pid, signal.SIGKILL)
        else:
            process.kill()
        process.wait(5)
    except ProcessLookupError:
        pass


class WaylandDisplay:
    """Weston, headless with its software renderer, in a runtime directory of
    its own. Its debug protocol is on: the requests and events of every
    client are logged (protocol()) and it draws screenshots (screenshot()).
    The output is `size` in logical pixels, drawn at `scale`."""

    kind = "wayland"
    SOCKET = "halvenor-e2e"

    def __init__(self, size="1920x1080x24", scale=1):
        width, height = size.split("x")[:2]
        self.width, self.height = int(width), int(height)
        self.scale = scale
        self.runtime = None
        self.weston = None
        self.protocol_log = None
        self.protocol_watch = None
        self.name = None

    def __enter__(self):
        self.runtime = tempfile.mkdtemp(prefix="halvenor-e2e-wayland-")
        os.chmod(self.runtime, 0o700)
        self.name = os.path.join(self.runtime, self.SOCKET)
        self.weston = subprocess.Popen(
            ["weston", "--no-config", "--backend=headless-backend.so", "--use-pixman",
             "--socket=" + self.SOCKET, "--debug", "--idle-time=0",
             f"--width={self.width}", f"--height={self.height}",
             f"--scale={self.scale}"],
            env=self.env(own_socket=False), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until(lambda: os.path.exists(self.name) or self.weston.poll() is not None,
                   what="weston's socket")
        if self.weston.poll() is not None:
            raise RuntimeError(f"weston ended with status {self.weston.returncode}")
        # The protocol log starts before any client connects; the listing
        # client below is the first, so its requests in the log show that
        # the log is running.
        self.protocol_log = os.path.join(self.runtime, "protocol.log")
        with open(self.protocol_log, "wb") as log:
            self.protocol_watch = subprocess.Popen(["weston-debug", "proto"], env=self.env(),
                                                   stdout=log, stderr=subprocess.STDOUT)

        def logging():
            subprocess.run(["weston-debug", "-l"], env=self.env(), capture_output=True,
                           timeout=10)
            return os.path.getsize(self.protocol_log) > 0

        wait_until(logging, interval=0.1, what="weston's protocol log")
        return self

    def env(self, own_socket=True):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        env.pop("DISPLAY", None)
        if own_socket:
            env["WAYLAND_DISPLAY"] = self.name
        return env

    def client_env(self):
        """What a client's environment needs to use this display (GTK finds
        the socket by its absolute path; DISPLAY is unset so that nothing
        falls back to X11)."""
        return {"GDK_BACKEND": "wayland", "WAYLAND_DISPLAY": self.name, "DISPLAY": None}

    def protocol(self):
        with open(self.protocol_log, encoding="utf-8", errors="replace") as log:
            return log.read()

    def window_requests(self, pid, request):
        """The arguments of every logged request named `request` (such as
        "xdg_toplevel.set_min_size") that the shown top-level window of
        process `pid` made, in order, as lists of strings. Weston's scene
        graph names the window's surface; the log shows which client made an
        xdg_surface of it, and the xdg_toplevel of that."""
        surface = next(view["surface"] for view in self.toplevels() if view["pid"] == pid)
        log = self.protocol()
        client, xdg_surface = re.findall(
            r"client (\S+) rq xdg_wm_base@\d+\.get_xdg_surface\(new id xdg_surface@(\d+), "
            rf"wl_surface@{surface}\)", log)[-1]
        toplevel = re.findall(
            rf"client {re.escape(client)} rq xdg_surface@{xdg_surface}\.get_toplevel\("
            r"new id xdg_toplevel@(\d+)\)", log)[-1]
        interface, _, name = request.partition(".")
        target = {"xdg_surface": xdg_surface, "xdg_toplevel": toplevel}[interface]
        pattern = re.compile(rf"client {re.escape(client)} rq {interface}@{target}\."
                             rf"{re.escape(name)}\((.*)\)$")
        found = []
        for line in log.splitlines():
            match = pattern.search(line)
            if match:
                found.append([part.strip().strip('"') for part in match.group(1).split(",")]
                             if match.group(1) else [])
        return found

    def toplevels(self):
        """The shown top-level windows from weston's scene graph, each a dict
        with "pid", "title", "app_id", "surface" (the surface's protocol id in
        its client) and "position" (the surface's x, y in logical pixels)."""
        out = subprocess.run(["weston-debug", "scene-graph"], env=self.env(),
                             capture_output=True, text=True, timeout=10).stdout
        found, current = [], None
        for line in out.splitlines():
            view = re.search(r"role xdg_toplevel, PID (\d+), surface ID (\d+), "
                             r"top-level window '(.*)' of (\S*),", line)
            if view:
                current = {"pid": int(view.group(1)), "surface": int(view.group(2)),
                           "title": view.group(3), "app_id": view.group(4)}
                found.append(current)
                continue
            position = re.search(r"position: \((-?\d+), (-?\d+)\)", line)
            if current is not None and position and "position" not in current:
                current["position"] = (int(position.group(1)), int(position.group(2)))
            if not line.startswith("\t"):
                current = None
        return found

    def screenshot(self):
        """The whole output as a picture, in device pixels."""
        with tempfile.TemporaryDirectory(prefix="halvenor-e2e-shot-") as directory:
            subprocess.run(["weston-screenshooter"], env=self.env(), cwd=directory,
                           capture_output=True, timeout=20, check=True)
            shots = [name for name in os.listdir(directory) if name.endswith(".png")]
            if not shots:
                raise AssertionError("weston-screenshooter wrote no picture")
            return PixelImage.from_png(os.path.join(directory, shots[0]))

    def __exit__(self, *exc):
        stop_process(self.protocol_watch)
        stop_process(self.weston, group=True)
        shutil.rmtree(self.runtime, ignore_errors=True)


class SessionBus:
    """A private session D-Bus without service activation. With
    `accessibility` (the default under Wayland, where it is how the tests
    press the header bar's buttons) it also carries an accessibility bus, and
    the clients on it take part in it."""

    def __init__(self, accessibility=None):
        self.process = None
        self.address = None
        self.accessibility = DISPLAY_KIND == "wayland" if accessibility is None else accessibility
        self.launcher = None
        self.launcher_runtime = None

    def __enter__(self):
        self.process = subprocess.Popen(
            ["dbus-daemon", "--nofork", "--print-address=1",
             "--config-file=" + os.path.join(HERE, "session.conf")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not report an address")
        if self.accessibility:
            self._start_accessibility()
        return self

    def env(self):
        """An environment for a helper on this bus, away from any display."""
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "NO_AT_BRIDGE"):
            env.pop(name, None)
        return env

    def _start_accessibility(self):
        # The launcher owns org.a11y.Bus and runs the accessibility bus (a
        # dbus-daemon of its own, in the launcher's process group).
        self.launcher_runtime = tempfile.mkdtemp(prefix="halvenor-e2e-a11y-")
        env = dict(self.env(), XDG_RUNTIME_DIR=self.launcher_runtime)
        self.launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher",
                                          "--launch-immediately"],
                                         env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         start_new_session=True)

        def owned():
            reply = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                env=self.env(), capture_output=True, text=True, timeout=10).stdout
            return "boolean true" in reply

        wait_until(owned, interval=0.1, what="the accessibility bus")

    def accessible(self, *arguments):
        """Runs accessibility.py with `arguments` on this bus; returns its
        decoded JSON output (None when it prints nothing)."""
        result = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "accessibility.py"),
                                 *arguments], env=self.env(), capture_output=True, text=True,
                                timeout=30)
        if result.returncode != 0:
            raise AssertionError(f"accessibility.py {' '.join(arguments)}: "
                                 f"{result.stderr.strip() or result.stdout.strip()}")
        return json.loads(result.stdout) if result.stdout.strip() else None

    def __exit__(self, *exc):
        stop_process(self.launcher, group=True)
        if self.launcher_runtime:
            shutil.rmtree(self.launcher_runtime, ignore_errors=True)
        self.process.terminate()
        self.process.wait(5)
        self.process.stdout.close()


def start_portal(bus, scheme, cleanup):
    """The settings-portal stand-in (portal_standin.py) on `bus`, reporting
    colour scheme `scheme`; each line "scheme N" on its standard input
    changes it. `cleanup` registers how to stop it. Returns the process once
    it owns its name."""
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address)
    portal = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "portal_standin.py"),
                               str(scheme)],
                              env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    cleanup(portal.stdout.close)
    cleanup(portal.stdin.close)
    cleanup(portal.wait)
    cleanup(portal.kill)
    if portal.stdout.readline().strip() != "ready":
        raise AssertionError("the portal stand-in did not start")
    return portal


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
    body."""

    def __init__(self, port, pages=None):
        self.port = port
        self.pages = dict(pages or {})
        self.reports = Reports()
        self.requests = []
        self.httpd = None
        self.thread = None

    @property
    def origin(self):
        return f"http://127.0.0.1:{self.port}"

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

        self.httpd = Server(("127.0.0.1", self.port), Handler)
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


class Client:
    """The real client process with a private home directory. `wrapper` is a
    command prefix that must end by exec'ing the client (so the process is
    still the client's), for example one that enters a namespace first.
    `program` is the executable to run (default: the build's client)."""

    def __init__(self, display, bus=None, home=None, env=None, args=(), wrapper=(),
                 program=None):
        self.display = display
        self.program = program
        self.bus = bus
        self.owns_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="halvenor-e2e-home-")
        self.extra_env = dict(env or {})
        self.args = list(args)
        self.wrapper = list(wrapper)
        self.process = None
        self.stderr_path = None
        self._stderr = None

    def environment(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self._runtime_dir(),
            "GDK_BACKEND": "x11",
            "LANG": "C.UTF-8",
        }
        if self.display is not None:
            env.update(self.display.client_env())
        if self.bus is not None:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        if self.bus is None or not self.bus.accessibility:
            env["NO_AT_BRIDGE"] = "1"
        env = {key: value for key, value in env.items() if value is not None}
        for key, value in self.extra_env.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def _runtime_dir(self):
        path = os.path.join(self.home, ".runtime")
        os.makedirs(path, mode=0o700, exist_ok=True)
        return path

    def start(self):
        self.stderr_path = os.path.join(self.home, "stderr.log")
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen(self.wrapper + [self.program or APP] + self.args,
                                        env=self.environment(),
                                        stdout=subprocess.DEVNULL, stderr=self._stderr,
                                        start_new_session=True)
        return self

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        if self.owns_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def stop(self):
        stop_process(self.process, group=True)
        if self._stderr:
            self._stderr.close()
            self._stderr = None

    def wait(self, timeout=20):
        return self.process.wait(timeout)

    def stderr(self):
        with open(self.stderr_path, "rb") as handle:
            return handle.read().decode("utf-8", "replace")

    def descendants(self, name_prefix=""):
        """Process ids of the client's descendant processes (WebKit's web and
        network processes), optionally only those whose executable's file name
        starts with `name_prefix` (e.g. "WebKitWebProcess")."""
        parents, names = {}, {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as handle:
                    stat = handle.read()
                with open(f"/proc/{entry}/cmdline", "rb") as handle:
                    program = handle.read().split(b"\0")[0].decode("utf-8", "replace")
            except OSError:
                continue
            names[int(entry)] = os.path.basename(program)
            parents[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])
        found, frontier = [], [self.process.pid]
        while frontier:
            parent = frontier.pop()
            for pid, ppid in parents.items():
                if ppid == parent:
                    frontier.append(pid)
                    if names[pid].startswith(name_prefix):
                        found.append(pid)
        return found

    @staticmethod
    def process_environment(pid):
        """The environment a process was started with, as a dict."""
        with open(f"/proc/{pid}/environ", "rb") as handle:
            entries = handle.read().split(b"\0")
        return dict(entry.decode("utf-8", "replace").split("=", 1)
                    for entry in entries if b"=" in entry)

    def rss(self):
        """Resident size of the client's own process, in bytes."""
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        raise AssertionError("no VmRSS line for the client")

    # The window, on either display ------------------------------------

    def window_id(self, timeout=20):
        """The client's main window once it is shown: its X window id, or
        under Wayland its process id (weston shows which process a window
        belongs to)."""
        if self.display.kind == "wayland":
            def shown():
                return any(view["pid"] == self.process.pid and view["title"] == WINDOW_TITLE
                           for view in self.display.toplevels())
            wait_until(shown, timeout, interval=0.1, what="the client's window")
            return str(self.process.pid)
        return self._x11_window_id(timeout)

    def window_titles(self):
        """The titles of the client's shown top-level windows."""
        if self.display.kind == "wayland":
            return [view["title"] for view in self.display.toplevels()
                    if view["pid"] == self.process.pid]
        ids = self.x("xdotool", "search", "--all", "--onlyvisible", "--pid",
                     str(self.process.pid), "--name", ".").split()
        return [self.x("xdotool", "getwindowname", window).strip() for window in ids]

    def frame(self, window):
        """Where the window is and how large, as the user sees it (without
        the window manager's frame or GTK's shadows): (x, y, width, height)
        in logical pixels."""
        if self.display.kind == "wayland":
            view = next(view for view in self.display.toplevels()
                        if view["pid"] == int(window))
            x, y, width, height = (int(value) for value in self.display.window_requests(
                int(window), "xdg_surface.set_window_geometry")[-1])
            return (view["position"][0] + x, view["position"][1] + y, width, height)
        geometry = self.geometry(window)
        return tuple(geometry[key] // self.display.scale
                     for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width",
                                 "Height"))

    def close_window(self, window):
        """A real close request: through the window manager under X11, by
        pressing the header bar's close button under Wayland."""
        if self.display.kind == "wayland":
            self.bus.accessible("act", f"pid:{self.process.pid}", "push button", "Close", "click")
        else:
            self.x("wmctrl", "-ic", hex(int(window)))

    def capture(self, window=None):
        """A picture of the window (or of the whole screen) in device pixels;
        None while the window cannot be read (not yet viewable)."""
        if self.display.kind == "wayland":
            shot = self.display.screenshot()
            if window is None:
                return shot
            scale = self.display.scale
            x, y, width, height = self.frame(window)
            return shot.crop(x * scale, y * scale, width * scale, height * scale)
        target = ["-id", str(window)] if window else ["-root"]
        data = subprocess.run(["xwd", "-silent"] + target, env=self.display.env(),
                              capture_output=True, timeout=20).stdout
        return Image(data) if len(data) >= 100 else None

    def pixel(self, window, x, y):
        """The (r, g, b) of a window pixel, or None while it cannot be read."""
        image = self.capture(window)
        return image.pixel(x, y) if image else None

    # X11 inspection -----------------------------------------------------

    def x(self, *command):
        return subprocess.run(list(command), env=self.display.env(), capture_output=True,
                              text=True, timeout=20).stdout

    def _x11_window_id(self, timeout=20):
        def find():
            out = self.x("xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.process.pid), "--name",
                         "^" + WINDOW_TITLE + "$")
            ids = [line for line in out.split() if line.strip()]
            return ids[0] if ids else None

        return wait_until(find, timeout, what="the client's window")

    def xprop(self, window, *names):
        return self.x("xprop", "-id", str(window), *names)

    def geometry(self, window):
        out = self.x("xwininfo", "-id", str(window))
        values = {}
        for line in out.splitlines():
            line = line.strip()
            for key in ("Width", "Height", "Absolute upper-left X", "Absolute upper-left Y"):
                if line.startswith(key + ":"):
                    values[key] = int(line.split(":")[1])
        return values

    def click(self, window, x, y, button=1):
        self.x("xdotool", "mousemove", "--sync", "--window", str(window), str(x), str(y),
               "click", str(button))

    def popup_menus(self, ids=False):
        """Geometry (x, y, width, height) of the client's mapped popup menus
        (with `ids`: pairs of X window id and geometry)."""
        windows = self.x("xdotool", "search", "--all", "--onlyvisible", "--pid",
                         str(self.process.pid), "--class", ".").split()
        found = []
        for window in windows:
            info = self.x("xwininfo", "-id", window)
            if "Override Redirect State: yes" not in info or "IsViewable" not in info:
                continue
            values = {}
            for line in info.splitlines():
                key, _, value = line.strip().partition(":")
                values[key] = value.strip()
            width, height = int(values["Width"]), int(values["Height"])
            if width > 20 and height > 20:
                geometry = (int(values["Absolute upper-left X"]),
                            int(values["Absolute upper-left Y"]), width, height)
                found.append((window, geometry) if ids else geometry)
        return found

    def choose_menu_item(self, window, menu_x, menu_y, index, count):
        """Opens the menu-bar entry at (menu_x, menu_y) of the menu bar and
        clicks item `index` of its `count` items. Under Wayland the item is
        clicked through the accessibility bus, as a screen reader would: a
        Wayland menu opens only with the grab of an input event, and headless
        weston has no seat."""
        if self.display.kind == "wayland":
            self.bus.accessible("choose", f"pid:{self.process.pid}", str(menu_x), str(menu_y),
                                str(index))
            return
        for attempt in range(5):
            self.click(window, menu_x, menu_y)
            try:
                wait_until(lambda: self.popup_menus(), timeout=3, what="the popup menu")
                break
            except AssertionError:
                if attempt == 4:
                    raise
        self.choose_popup_item(index, count)

    def choose_popup_item(self, index, count):
        """Clicks item `index` of the `count` equally high items of the open
        popup menu and waits for the menu to close."""
        x, y, width, height = wait_until(lambda: self.popup_menus(), timeout=10,
                                         what="the popup menu")[0]
        padding = 4
        row = (height - 2 * padding) / count
        target_y = int(y + padding + row * (index + 0.5))
        self.x("xdotool", "mousemove", "--sync", str(x + width // 2), str(target_y))
        self.x("xdotool", "click", "1")
        wait_until(lambda: not self.popup_menus(), what="the popup menu to close")

    def drag_files(self, window, points, *source_args, cleanup, release_on_source=False):
        """Drags from a drag_source.py window (started with `source_args`)
        over `points` of the client's window and releases the button at the
        last one, or back over the source when `release_on_source` is set.
        Returns the source's outcome lines ([["end"]] for a drop that
        succeeded). `cleanup` registers how to stop the source."""
        env = dict(self.display.env(), NO_AT_BRIDGE="1")
        source = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "drag_source.py"),
                                   *source_args], env=env, stdout=subprocess.PIPE, text=True)
        cleanup(source.stdout.close)
        cleanup(source.wait, 10)
        cleanup(source.kill)
        if source.stdout.readline().strip() != "ready":
            raise AssertionError("the drag source did not start")
        source_window = wait_until(lambda: self.x("xdotool", "search", "--onlyvisible",
                                                  "--name", "^drag source$").split(),
                                   what="the drag source")[0]
        self.x("xdotool", "mousemove", "--sync", "--window", source_window, "50", "50",
               "mousedown", "1")
        for step in range(1, 12):  # leave the source so GTK starts the drag
            self.x("xdotool", "mousemove", "--window", source_window, str(50 + step * 15),
                   str(50 + step * 10))
            time.sleep(0.05)
        for x, y in points:
            self.x("xdotool", "mousemove", "--window", window, str(x), str(y))
            time.sleep(0.3)
        if release_on_source:
            self.x("xdotool", "mousemove", "--window", source_window, "50", "50")
            time.sleep(0.3)
        self.x("xdotool", "mouseup", "1")
        outcome = [source.stdout.readline().split()]
        if outcome[0] and outcome[0][0] == "failed":
            outcome.append(source.stdout.readline().split())
        return outcome


class Picture:
    """What every picture offers besides pixel(x, y) -> (r, g, b)."""

    def crop(self, x, y, width, height):
        """The part of the picture at (x, y) of `width` x `height` (a view:
        nothing is copied)."""
        return Cropped(self, x, y, width, height)

    def save_png(self, path):
        """Writes the picture as a PNG (for looking at a failure)."""
        rows = bytearray()
        for y in range(self.height):
            rows.append(0)
            for x in range(self.width):
                rows.extend(self.pixel(x, y))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))

        with open(path, "wb") as handle:
            handle.write(b"\x89PNG\r\n\x1a\n")
            handle.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2,
                                                    0, 0, 0)))
            handle.write(chunk(b"IDAT", zlib.compress(bytes(rows), 6)))
            handle.write(chunk(b"IEND", b""))


class Cropped(Picture):
    def __init__(self, whole, x, y, width, height):
        self.whole, self.x, self.y = whole, x, y
        self.width, self.height = width, height

    def pixel(self, x, y):
        return self.whole.pixel(self.x + x, self.y + y)


class Image(Picture):
    """A decoded xwd dump (ZPixmap, true colour)."""

    def __init__(self, data):
        fields = struct.unpack(">25I", data[:100])
        self.header_size, self.byte_order = fields[0], fields[7]
        self.width, self.height = fields[4], fields[5]
        self.bits_per_pixel, self.bytes_per_line = fields[11], fields[12]
        self.masks = fields[14], fields[15], fields[16]
        self.data = data[self.header_size + fields[19] * 12:]

    def pixel(self, x, y):
        size = self.bits_per_pixel // 8
        offset = y * self.bytes_per_line + x * size
        value = int.from_bytes(self.data[offset:offset + size],
                               "little" if self.byte_order == 0 else "big")

        def channel(mask):
            return (value & mask) >> ((mask & -mask).bit_length() - 1)

        return tuple(channel(mask) for mask in self.masks)


class PixelImage(Picture):
    """Rows of 8-bit channels, red first (RGB, or RGBA of which alpha is
    ignored)."""

    def __init__(self, width, height, rowstride, channels, data):
        self.width, self.height = width, height
        self.rowstride, self.channels, self.data = rowstride, channels, data

    def pixel(self, x, y):
        offset = y * self.rowstride + x * self.channels
        return tuple(self.data[offset:offset + 3])

    @staticmethod
    def from_png(path):
        """A PNG file, such as a screenshot."""
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
        return PixelImage(pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride(),
                          pixbuf.get_n_channels(), pixbuf.get_pixels())


WEBDRIVER = shutil.which("WebKitWebDriver")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class WebDriver:
    """WebKitWebDriver on a free loopback port. Its session starts the client
    itself, with the environment of `client` (a Client that is never started
    on its own) and the automation switch on."""

    def __init__(self, client):
        self.client = client
        self.client.extra_env["HALVENOR_WEBVIEW_AUTOMATION"] = "true"
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.driver = None
        self.session = None

    def __enter__(self):
        self.driver = subprocess.Popen([WEBDRIVER, f"--port={self.port}"],
                                       env=self.client.environment(),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            with socket.socket() as probe:
                return probe.connect_ex(("127.0.0.1", self.port)) == 0

        wait_until(listening, what="the driver to listen")
        return self

    def __exit__(self, *exc):
        if self.session:
            try:
                self.call("DELETE", "")
            except OSError:
                pass
        self.driver.terminate()
        self.driver.wait(10)

    def call(self, method, path, body=None, session=True):
        """One WebDriver command; `path` is relative to the session unless
        `session` is false. Returns the reply's value."""
        prefix = f"/session/{self.session}" if session and self.session else ""
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.url + prefix + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=60) as response:
            return json.loads(response.read())["value"]

    def start_session(self):
        """Starts the client under automation; returns the session's capabilities."""
        value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": APP, "args": []}}}}, session=False)
        self.session = value["sessionId"]
        return value["capabilities"]

    def script(self, source, *args):
        """Runs `source` (a function body) in the page; an async body's
        promise is awaited."""
        return self.call("POST", "/execute/async", {
            "script": "const done = arguments[arguments.length - 1];"
                      f"Promise.resolve((async function () {{ {source} }}).apply(null, "
                      "Array.from(arguments).slice(0, -1))).then(done, e => done({error: String(e)}));",
            "args": list(args)})

    def click(self, selector):
        """Clicks the element that the CSS `selector` finds, with the pointer
        events a user's click makes."""
        found = self.call("POST", "/element", {"using": "css selector", "value": selector})
        element = next(iter(found.values()))
        self.call("POST", f"/element/{element}/click", {})

    def client_pid(self):
        """The client the session started (the one process of the app's name)."""
        return client_pid(self.client.home)


def client_pid(home):
    """The client process whose HOME is `home`, or None."""
    name = os.path.basename(APP)[:15]
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/comm") as handle:
                if handle.read().strip() == name and \
                        Client.process_environment(int(entry)).get("HOME") == home:
                    return int(entry)
        except (OSError, ValueError):
            continue
    return None
