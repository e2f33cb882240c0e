"""A private session bus (with an accessibility bus when asked for), and the
settings-portal stand-in on it."""

import json
import os
import shutil
import subprocess
import tempfile

from .settings import DISPLAY_KIND, HERE
from .waiting import stop_process, wait_until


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
