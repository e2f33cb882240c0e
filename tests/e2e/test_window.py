"""The main window: identity, size limits, icon, theme following, closing and
fatal start-up errors, observed on a real X display."""

import os
import re
import subprocess
import time
import unittest

from harness import (APP, Client, Display, REPORT_SCRIPT, SessionBus, TestServer, frontend_port,
                     require_app, wait_until)

PAGE = ("<!doctype html><title>start</title><body style='background:#808080'>start" +
        REPORT_SCRIPT + "<script>report('loaded', {href: location.href});</script>")


def luminance(rgb):
    red, green, blue = rgb
    return (red * 299 + green * 587 + blue * 114) // 1000


class MainWindowTest(unittest.TestCase):
    def setUp(self):
        require_app(self)
        self.display = Display(window_manager=True).__enter__()
        self.server = TestServer(frontend_port(), {"/": PAGE}).__enter__()

    def tearDown(self):
        self.server.__exit__(None, None, None)
        self.display.__exit__(None, None, None)

    def test_window_identity_size_limits_and_icon(self):
        with SessionBus() as bus, Client(self.display, bus) as client:
            window = client.window_id()
            props = client.xprop(window, "WM_NAME", "_NET_WM_NAME", "WM_NORMAL_HINTS")
            self.assertIn('_NET_WM_NAME(UTF8_STRING) = "Halvenor Private Hire"', props)
            self.assertIn("program specified minimum size: 360 by 600", props)
            self.assertNotIn("maximum size", props)
            wait_until(lambda: client.geometry(window).get("Width") == 1200,
                       what="a width of 1200")
            geometry = client.geometry(window)
            self.assertEqual((geometry["Width"], geometry["Height"]), (1200, 800))
            icon = client.xprop(window, "-notype", "_NET_WM_ICON")
            self.assertIn("Icon (32 x 32)", icon)
            self.assertEqual(icon.count("Icon ("), 1)

    def test_user_cannot_shrink_below_the_minimum(self):
        with SessionBus() as bus, Client(self.display, bus) as client:
            window = client.window_id()
            wait_until(lambda: client.geometry(window).get("Width") == 1200,
                       what="the window at its first size")
            client.x("xdotool", "windowsize", window, "100", "100")
            # The window manager answers the request with the size it allows.
            wait_until(lambda: client.geometry(window).get("Width") != 1200,
                       what="the window to be resized")
            geometry = client.geometry(window)
            self.assertGreaterEqual(geometry["Width"], 360)
            self.assertGreaterEqual(geometry["Height"], 600)

    def test_closing_the_window_exits_with_status_zero(self):
        with SessionBus() as bus, Client(self.display, bus) as client:
            window = client.window_id()
            client.close_window(window)
            self.assertEqual(client.wait(20), 0, client.stderr())
            self.assertNotIn("fatal error", client.stderr())

    def test_gtk_options_are_honoured_and_other_arguments_ignored(self):
        # With DISPLAY unset only GTK's --display option names the display:
        # every process of the client must use it, or the page never loads.
        with SessionBus() as bus, Client(self.display, bus, env={"DISPLAY": None},
                                         args=["--display", self.display.name,
                                               "--no-such-option", "extra"]) as client:
            window = client.window_id()
            loaded = self.server.reports.wait_kind("loaded", timeout=30)
            self.assertEqual(loaded["href"], self.server.origin + "/")
            web = wait_until(lambda: client.descendants("WebKitWebProcess"),
                             what="the web process")
            self.assertEqual(client.process_environment(web[0]).get("DISPLAY"),
                             self.display.name)
            # Still running, and it ends as asked, with status 0.
            self.assertIsNone(client.process.poll(), client.stderr())
            client.close_window(window)
            self.assertEqual(client.wait(20), 0, client.stderr())

    def test_window_opens_without_any_session_bus(self):
        env = {"DBUS_SESSION_BUS_ADDRESS": None}
        with Client(self.display, None, env=env) as client:
            started = time.monotonic()
            client.window_id()
            print(f"\nwindow shown {time.monotonic() - started:.2f}s after start, no session bus")
            self.assertIsNone(client.process.poll())

    def test_two_copies_run_as_independent_instances(self):
        with SessionBus() as bus, Client(self.display, bus) as first, \
                Client(self.display, bus) as second:
            self.assertNotEqual(first.window_id(), second.window_id())
            second.close_window(second.window_id())
            self.assertEqual(second.wait(20), 0)
            self.assertIsNone(first.process.poll())


class ThemeFollowingTest(unittest.TestCase):
    """A portal stand-in on a private bus decides GTK's dark preference."""

    def setUp(self):
        require_app(self)
        self.display = Display(window_manager=True).__enter__()
        self.server = TestServer(frontend_port(), {"/": PAGE}).__enter__()
        self.bus = SessionBus().__enter__()

    def tearDown(self):
        self.bus.__exit__(None, None, None)
        self.server.__exit__(None, None, None)
        self.display.__exit__(None, None, None)

    def start_portal(self, scheme):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address)
        portal = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__),
                                                                    "portal_standin.py"),
                                   str(scheme)],
                                  env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)
        self.assertEqual(portal.stdout.readline().strip(), "ready")
        self.addCleanup(portal.stdout.close)
        self.addCleanup(portal.stdin.close)
        self.addCleanup(portal.wait)
        self.addCleanup(portal.kill)
        return portal

    def chrome_luminance(self, client, window):
        # The top strip of the window is GTK's own chrome (menu bar or window
        # background), drawn in the theme's light or dark variant.
        pixel = client.pixel(window, 1150, 8)
        return luminance(pixel) if pixel else None

    def test_dark_scheme_from_the_first_frame_and_switch_back(self):
        portal = self.start_portal(1)
        with Client(self.display, self.bus) as client:
            window = client.window_id()
            wait_until(lambda: (self.chrome_luminance(client, window) or 255) < 110,
                       what="dark chrome")
            portal.stdin.write("scheme 0\n")
            portal.stdin.flush()
            self.assertEqual(portal.stdout.readline().split(), ["changed", "0"])
            wait_until(lambda: (self.chrome_luminance(client, window) or 0) > 180,
                       what="light chrome")

    def test_light_scheme_and_no_portal_keep_gtk_light(self):
        with Client(self.display, self.bus) as client:
            window = client.window_id()
            wait_until(lambda: (self.chrome_luminance(client, window) or 0) > 180,
                       what="light chrome")


class FatalStartTest(unittest.TestCase):
    def setUp(self):
        require_app(self)

    def report_lines(self, client):
        lines = client.stderr().split("\n")
        start = lines.index("")
        header, message, hint = lines[start + 1], lines[start + 2], lines[start + 3]
        self.assertRegex(header, r"^fatal error in thread 'main' \(os thread id \d+\) at "
                                 r"\S+\.cpp:\d+:$")
        self.assertTrue(hint.startswith("hint: "), hint)
        return message

    def test_no_display_exits_101_with_the_gtk_report(self):
        with Client(None, None, env={"DISPLAY": None, "WAYLAND_DISPLAY": None}) as client:
            self.assertEqual(client.wait(20), 101)
            message = self.report_lines(client)
            self.assertTrue(message.startswith("Failed to initialize gtk backend!: "), message)

    def test_a_failing_family_set_up_ends_start_up(self):
        with Display() as display, Client(display, None,
                                          env={"HALVENOR_TEST_FAIL_SETUP": "1"}) as client:
            self.assertEqual(client.wait(20), 101)
            self.assertEqual(self.report_lines(client),
                             "error while running Halvenor Private Hire: TestFamily: "
                             "set-up refused on request")


if __name__ == "__main__":
    unittest.main()
