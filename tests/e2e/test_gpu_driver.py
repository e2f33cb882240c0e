"""The DMA-BUF renderer switch for NVIDIA's proprietary driver, read from the
environment of the client's WebKit helper processes. The driver is faked in a
private mount namespace (needs root), so the host's mounts stay untouched."""

import os
import subprocess
import unittest

from harness import (Client, Display, REPORT_SCRIPT, SessionBus, TestServer, frontend_port,
                     require_app, wait_until)

VARIABLE = "WEBKIT_DISABLE_DMABUF_RENDERER"
PAGE = ("<!doctype html><title>start</title><body>start" + REPORT_SCRIPT +
        "<script>report('loaded')</script>")

# Runs in a fresh mount namespace whose mounts do not propagate back: a tmpfs
# over /proc/driver holding the driver's information file and one over
# /sys/module holding its module directory; then it becomes the client.
FAKE_DRIVER = """set -e
mount -t tmpfs -o size=64k,mode=755 halvenor-fake-driver /proc/driver
mkdir /proc/driver/nvidia
echo 'NVRM version: NVIDIA UNIX x86_64 Kernel Module  0.0  (faked by a test)' \
    > /proc/driver/nvidia/version
mount -t tmpfs -o size=64k,mode=755 halvenor-fake-driver /sys/module
mkdir /sys/module/nvidia
exec "$@"
"""
FAKE_DRIVER_WRAPPER = ["unshare", "--mount", "--propagation", "private",
                       "sh", "-c", FAKE_DRIVER, "sh"]


def driver_present(root="/"):
    """The three places the driver shows, looked at directly."""
    if os.path.exists(os.path.join(root, "proc/driver/nvidia/version")):
        return True
    if os.path.isdir(os.path.join(root, "sys/module/nvidia")):
        return True
    try:
        with open(os.path.join(root, "proc/modules")) as modules:
            return any(line.split(None, 1)[:1] == ["nvidia"] for line in modules)
    except OSError:
        return False


def require_private_mount_namespace():
    if os.geteuid() != 0:
        raise unittest.SkipTest("faking the driver needs root for a private mount namespace")
    try:
        probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                               capture_output=True, text=True, timeout=30)
    except OSError as error:
        raise unittest.SkipTest(f"unshare cannot run: {error}")
    if probe.returncode != 0:
        raise unittest.SkipTest("unshare refused a private mount namespace: " +
                                probe.stderr.strip())


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, pending = [], list(children.get(pid, []))
    while pending:
        child = pending.pop()
        found.append(child)
        pending.extend(children.get(child, []))
    return found


def webkit_helpers(pid):
    """{pid: executable name} of the WebKit helper processes below `pid`."""
    helpers = {}
    for child in descendants(pid):
        try:
            name = os.path.basename(os.readlink(f"/proc/{child}/exe"))
        except OSError:
            continue
        if name.startswith("WebKit"):
            helpers[child] = name
    return helpers


def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as handle:
        entries = handle.read().split(b"\0")
    return dict(entry.decode("utf-8", "replace").partition("=")[::2] for entry in entries if entry)


class DmabufRendererTest(unittest.TestCase):
    def setUp(self):
        require_app(self)
        self.display = Display().__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.server = TestServer(frontend_port(), {"/": PAGE}).__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        self.bus = SessionBus().__enter__()
        self.addCleanup(self.bus.__exit__, None, None, None)

    def helper_environments(self, client):
        """Waits for the client's page to load and returns {label: environment}
        of its WebKit helper processes, the web process among them."""
        self.server.reports.wait_kind("loaded", timeout=90)

        def helpers():
            found = webkit_helpers(client.process.pid)
            return found if "WebKitWebProcess" in found.values() else None

        environments = {f"{name} {pid}": environment_of(pid)
                        for pid, name in wait_until(helpers, timeout=30,
                                                    what="the client's web process").items()}
        for label, environment in environments.items():
            # The right processes: they carry the client's private home directory.
            self.assertEqual(environment.get("HOME"), client.home, label)
        return environments

    def assert_host_mounts_untouched(self):
        with open("/proc/self/mounts") as mounts:
            self.assertNotIn("halvenor-fake-driver", mounts.read())

    def test_without_the_driver_the_web_process_gets_no_setting(self):
        if driver_present():
            self.skipTest("this machine runs NVIDIA's proprietary driver")
        with Client(self.display, self.bus) as client:
            for label, environment in self.helper_environments(client).items():
                self.assertNotIn(VARIABLE, environment, label)

    def test_with_the_driver_the_renderer_is_switched_off(self):
        require_private_mount_namespace()
        with Client(self.display, self.bus, wrapper=FAKE_DRIVER_WRAPPER) as client:
            environments = self.helper_environments(client)
            # The client ran with the driver faked, the test's own view did not change.
            self.assertTrue(driver_present(f"/proc/{client.process.pid}/root"))
            self.assert_host_mounts_untouched()
            for label, environment in environments.items():
                self.assertEqual(environment.get(VARIABLE), "1", label)

    def test_with_the_driver_the_users_own_values_stay(self):
        require_private_mount_namespace()
        for value in ("0", ""):
            with self.subTest(value=value):
                self.server.reports.clear()
                with Client(self.display, self.bus, wrapper=FAKE_DRIVER_WRAPPER,
                            env={VARIABLE: value}) as client:
                    environments = self.helper_environments(client)
                    self.assertTrue(driver_present(f"/proc/{client.process.pid}/root"))
                    for label, environment in environments.items():
                        self.assertEqual(environment.get(VARIABLE), value, label)


if __name__ == "__main__":
    unittest.main()
