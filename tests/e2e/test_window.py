"""The main window: identity, size limits, icon, theme following, closing and
fatal start-up errors, observed on a real display: Xvfb, or weston when the
run is for Wayland."""

import os
import re
import subprocess
import time
import unittest

from harness import (APP, WINDOW_CLASS, WINDOW_TITLE, Client, REPORT_SCRIPT, SessionBus,
                     TestServer, frontend_port, make_display, require_app, wait_until, x11_only)

PAGE_COLOUR = (0x80, 0x80, 0x80)
PAGE = ("<!doctype html><title>start</title><body style='background:#808080'>start" +
        REPORT_SCRIPT + "<script>report('loaded', {href: location.href, "
        "viewport: [innerWidth, innerHeight]});</script>")


def luminance(rgb):
    red, green, blue = rgb
    return (red * 299 + green * 587 + blue * 114) // 1000


def find_node(node, role, name=None):
    if node["role"] == role and name in (None, node["name"]) and node["showing"]:
        return node
    for child in node.get("children", []):
        found = find_node(child, role, name)
        if found:
            return found
    return None


def layout(client, window):
    """What the window is made of, in logical pixels: the frame (x, y, width,
    height) the user sees, the header bar's height above the box (0 where
    the window manager draws the title bar) and the menu bar's height, read
    from the accessibility tree. Its coordinates count from the window's
    surface, which under Wayland includes GTK's shadows: the frame's offset
    in the surface is taken off."""
    tree = client.bus.accessible("tree", f"pid:{client.process.pid}")
    bar = find_node(tree, "menu bar")
    offset_y = 0
    if client.display.kind == "wayland":
        offset_y = int(client.display.window_requests(
            client.process.pid, "xdg_surface.set_window_geometry")[-1][1])
    return {"frame": client.frame(window), "header": bar["extents"][1] - offset_y,
            "menu_bar": bar["extents"][3], "tree": tree}


class MainWindowTest(unittest.TestCase):
    def setUp(self):
        require_app(self)
        self.display = make_display(window_manager=True).__enter__()
        self.server = TestServer(frontend_port(), {"/": PAGE}).__enter__()

    def tearDown(self):
        self.server.__exit__(None, None, None)
        self.display.__exit__(None, None, None)

    def identity(self, client, window):
        """Title, class (X11) or app id (Wayland), the minimum size and
        whether there is a maximum, as the window manager or compositor
        received them."""
        if self.display.kind == "wayland":
            def requests(name):
                return self.display.window_requests(client.process.pid, name)
            maximum = requests("xdg_toplevel.set_max_size")
            return {"title": requests("xdg_toplevel.set_title")[-1][0],
                    "class": [requests("xdg_toplevel.set_app_id")[-1][0]],
                    "minimum": tuple(int(value)
                                     for value in requests("xdg_toplevel.set_min_size")[-1]),
                    # A maximum of 0 x 0 is none.
                    "maximum": bool(maximum) and maximum[-1] != ["0", "0"]}
        props = client.xprop(window, "_NET_WM_NAME", "WM_CLASS", "WM_NORMAL_HINTS")
        minimum = re.search(r"program specified minimum size: (\d+) by (\d+)", props)
        return {"title": re.search(r'_NET_WM_NAME\(UTF8_STRING\) = "(.*)"', props).group(1),
                # Instance and class: both the desktop entry's name.
                "class": re.findall(r'"([^"]*)"', re.search(r"WM_CLASS\(STRING\) = (.*)",
                                                            props).group(1)),
                "minimum": (int(minimum.group(1)), int(minimum.group(2))) if minimum else None,
                "maximum": "maximum size" in props}

    def test_identity_size_box_and_viewport(self):
        # The box under the title bar (menu bar and web view) is 1200 x 800
        # and the page gets all of it below the menu bar; the window can
        # never be made smaller than a box of 360 x 600.
        with SessionBus(accessibility=True) as bus, Client(self.display, bus) as client:
            window = client.window_id()
            loaded = self.server.reports.wait_kind("loaded", timeout=30)
            wait_until(lambda: client.frame(window)[2] == 1200, what="a width of 1200")
            shape = layout(client, window)
            identity = self.identity(client, window)
            self.assertEqual(identity["title"], WINDOW_TITLE)
            expected = [WINDOW_CLASS] * (2 if self.display.kind == "x11" else 1)
            self.assertEqual(identity["class"], expected)
            self.assertFalse(identity["maximum"])
            header, menu_bar = shape["header"], shape["menu_bar"]
            width, height = shape["frame"][2:]
            self.assertEqual((width, height - header), (1200, 800), shape)
            self.assertGreater(menu_bar, 15)
            self.assertEqual(loaded["viewport"], [1200, 800 - menu_bar])
            self.assertEqual(identity["minimum"], (360, 600 + header))
            if self.display.kind == "wayland":
                self.assertGreater(header, 20)
                # The header bar is the title bar: minimise, maximise and
                # close, and the window's title.
                buttons = [find_node(shape["tree"], "push button", name)
                           for name in ("Minimize", "Maximize", "Close")]
                self.assertTrue(all(buttons), buttons)
                self.assertEqual(sorted(buttons, key=lambda node: node["extents"][0]), buttons)
                self.assertTrue(find_node(shape["tree"], "label", WINDOW_TITLE))
            else:
                self.assertEqual(header, 0)

    @x11_only("X11 window icons (_NET_WM_ICON) have no Wayland counterpart in weston")
    def test_window_icon(self):
        with SessionBus() as bus, Client(self.display, bus) as client:
            window = client.window_id()
            icon = client.xprop(window, "-notype", "_NET_WM_ICON")
            self.assertIn("Icon (32 x 32)", icon)
            self.assertEqual(icon.count("Icon ("), 1)

    def test_the_accessibility_bus_names_the_application(self):
        with SessionBus(accessibility=True) as bus, Client(self.display, bus) as client:
            client.window_id()
            tree = bus.accessible("tree", f"pid:{client.process.pid}")
            self.assertEqual(tree["name"], "Halvenor Private Hire")
            self.assertIn("Halvenor Private Hire", bus.accessible("apps"))

    @x11_only("xdotool resizes X windows")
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

    @x11_only("reads the X display the web process inherits")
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
            # Each process shows a window of its own: the second did not hand
            # its start over to the first.
            for client in (first, second):
                wait_until(lambda: client.window_titles() == [WINDOW_TITLE],
                           what=f"process {client.process.pid}'s own window")
            second.close_window(second.window_id())
            self.assertEqual(second.wait(20), 0)
            self.assertIsNone(first.process.poll())


class PaintedViewportTest(unittest.TestCase):
    def test_the_page_is_painted_in_the_whole_viewport_at_scale_1_and_2(self):
        require_app(self)
        for scale in (1, 2):
            with self.subTest(scale=scale), \
                    make_display(window_manager=True, scale=scale) as display, \
                    TestServer(frontend_port(), {"/": PAGE}) as server, \
                    SessionBus(accessibility=True) as bus, Client(display, bus) as client:
                window = client.window_id()
                server.reports.wait_kind("loaded", timeout=30)
                wait_until(lambda: client.frame(window)[2] == 1200, what="a width of 1200")
                shape = layout(client, window)
                top = (shape["header"] + shape["menu_bar"]) * scale
                right, bottom = shape["frame"][2] * scale - 1, shape["frame"][3] * scale - 1
                corners = [(0, top), (right, top), (0, bottom), (right, bottom),
                           (right // 2, (top + bottom) // 2)]

                def painted():
                    picture = client.capture(window)
                    return picture if picture and all(
                        picture.pixel(x, y) == PAGE_COLOUR for x, y in corners) else None

                picture = wait_until(painted, timeout=20, interval=0.2,
                                     what=f"the page colour in the viewport's corners {corners}")
                # The row above is the menu bar's, not the page's.
                self.assertNotEqual(picture.pixel(right // 2, top - 1), PAGE_COLOUR)


class ThemeFollowingTest(unittest.TestCase):
    """A portal stand-in on a private bus decides GTK's dark preference."""

    def setUp(self):
        require_app(self)
        self.display = make_display(window_manager=True).__enter__()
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
        # GTK's own warnings may come first (weston without a seat has no
        # keyboard to ask for): the report starts after its empty line.
        lines = client.stderr().split("\n")
        start = next(index for index, line in enumerate(lines)
                     if line.startswith("fatal error in thread")) - 1
        self.assertEqual(lines[start], "")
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
        with make_display() as display, Client(display, None,
                                          env={"HALVENOR_TEST_FAIL_SETUP": "1"}) as client:
            self.assertEqual(client.wait(20), 101)
            self.assertEqual(self.report_lines(client),
                             "error while running Halvenor Private Hire: TestFamily: "
                             "set-up refused on request")


if __name__ == "__main__":
    unittest.main()
