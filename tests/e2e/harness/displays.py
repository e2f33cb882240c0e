"""The displays a test's clients run on: Xvfb (with openbox if asked for) or
headless weston."""

import os
import re
import shutil
import subprocess
import tempfile

from .pictures import PixelImage
from .settings import DISPLAY_KIND
from .waiting import stop_process, wait_until


def make_display(window_manager=False, size="1920x1080x24", scale=1):
    """A display of the kind this run uses (DISPLAY_KIND). `window_manager`
    only matters under X11: weston manages its windows itself."""
    if DISPLAY_KIND == "wayland":
        return WaylandDisplay(size=size, scale=scale)
    return Display(window_manager=window_manager, size=size, scale=scale)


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
