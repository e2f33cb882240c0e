"""The real client process, with a private home directory, and its windows on
either kind of display."""

import os
import shutil
import subprocess
import tempfile

from .drags import FileDrags
from .pictures import Image
from .settings import WINDOW_TITLE, app
from .waiting import stop_process, wait_until
from .xtools import XTools


class Client(XTools, FileDrags):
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
        self.process = subprocess.Popen(self.wrapper + [self.program or app()] + self.args,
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


def client_pid(home):
    """The client process whose HOME is `home`, or None."""
    name = os.path.basename(app())[:15]
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/comm") as handle:
                if handle.read().strip() == name and \
                        Client.process_environment(int(entry)).get("HOME") == home:
                    return int(entry)
        except (OSError, ValueError):
            continue
    return None
