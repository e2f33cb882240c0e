"""The offline demo frontend (demo/, with the built page client) in the real
window. Each panel must show what the client really reports, checked against
what the test knows on its own: the product's name and version, the window
size the X server reports, the colour scheme of the stand-in portal, the
directories of the test's own HOME, the badge's pixels as they appear on the
screen, the menu items the test chooses and the window's close button."""

import os
import re
import shutil
import socket
import sys
import unittest
import urllib.error

from harness import (APP, WEBDRIVER, Client, Display, SessionBus, WebDriver, frontend_port,
                     require_app, start_portal, wait_until)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import serve_demo  # noqa: E402  (the server that scripts/run-client.sh uses)

CLIENT_BUILT = os.path.isfile(os.path.join(serve_demo.CLIENT_DIST, "index.js"))
# A directory to save screenshots of the demo in, when set.
SCREENSHOTS = os.environ.get("HALVENOR_E2E_SCREENSHOTS")

NAME, VERSION, IDENTIFIER = "Halvenor Private Hire", "1.0.3", "com.halvenor.mobility"
MENU_Y = 12
NAVIGATE_X = 30  # the "Navigate" entry
RIDE_X = 18  # the page's "Ride" entry, first in its menu bar
RIDE_ITEMS = 4  # Next trip update, a separator, Put Navigate back, Quit
NEXT_UPDATE, PUT_NAVIGATE_BACK = 0, 2
RELOAD = 2
TRIP_UPDATES = 5  # updates from booking to arrival

# The demo's badge as the test expects to see it: a white car on teal.
BADGE = [
    "..tttttttttttt..",
    ".tttttttttttttt.",
    "tttttttttttttttt",
    "tttttttttttttttt",
    "ttttwwwwwwwttttt",
    "tttwwssswsswtttt",
    "ttwwsssswssswttt",
    "twwwwwwwwwwwwwwt",
    "tywwwwwwwwwwwwrt",
    "twwwwwwwwwwwwwwt",
    "ttwwddwwwwwddwtt",
    "tttdggdtttdggdtt",
    "ttttddtttttddttt",
    "tttttttttttttttt",
    ".tttttttttttttt.",
    "..tttttttttttt..",
]
# The page's background in its two colour schemes.
LIGHT_BACKGROUND, DARK_BACKGROUND = (242, 245, 245), (13, 21, 22)
COLOURS = {"t": (15, 124, 124), "w": (255, 255, 255), "s": (168, 220, 220),
           "y": (255, 200, 61), "r": (226, 74, 60), "d": (24, 38, 40), "g": (150, 160, 162)}

PAGE_STATE = """
const state = {};
for (const element of document.querySelectorAll('[data-field]')) {
  if (!(element.dataset.field in state)) state[element.dataset.field] = element.textContent;
}
state.errors = [...document.querySelectorAll('.panel-error')]
  .filter(element => !element.hidden).map(element => element.textContent);
state.theme = document.documentElement.dataset.theme || null;
state.ready = document.documentElement.dataset.ready === 'true';
state.progress = document.getElementById('trip-progress').getAttribute('aria-valuenow');
const dialog = document.getElementById('close-dialog');
state.dialog = !dialog.open ? null :
  dialog.querySelector('[data-step="ask"]').hidden ? 'released' : 'ask';
state.marked = window.demoTestMark === true;
return state;
"""


@unittest.skipIf(WEBDRIVER is None, "WebKitWebDriver (webkit2gtk-driver) is not installed")
@unittest.skipUnless(CLIENT_BUILT, "the page client is not built (client/dist/index.js is "
                                   "missing): run scripts/build-page-client.sh first")
class DemoTest(unittest.TestCase):
    def setUp(self):
        require_app(self)
        self.display = Display(window_manager=True).__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.bus = SessionBus().__enter__()
        self.addCleanup(self.bus.__exit__, None, None, None)
        self.portal = start_portal(self.bus, 0, self.addCleanup)
        server = serve_demo.DemoServer(frontend_port()).start()
        self.addCleanup(server.stop)
        self.client = Client(self.display, self.bus)
        self.home = self.client.home
        self.addCleanup(shutil.rmtree, self.home, True)
        self.driver = WebDriver(self.client).__enter__()
        self.addCleanup(self.driver.__exit__, None, None, None)
        self.driver.start_session()
        self.state(lambda state: state["ready"], "the demo to start")
        pid = self.driver.client_pid()
        self.assertIsNotNone(pid)
        self.client.process = type("Process", (), {"pid": pid})()
        self.window = self.client.window_id()

    def state(self, predicate=lambda state: True, what="the demo's state", timeout=30):
        """The page's panel values once `predicate` holds for them."""
        seen = []

        def read():
            try:
                state = self.driver.script(PAGE_STATE)
            except urllib.error.HTTPError:
                return None  # the page is being replaced (a reload)
            seen[:] = [state]
            return state if isinstance(state, dict) and predicate(state) else None

        try:
            return wait_until(read, timeout, interval=0.2, what=what)
        except AssertionError as error:
            raise AssertionError(f"{error}; last state: {seen}") from None

    def x_size(self):
        geometry = self.client.geometry(self.window)
        return geometry.get("Width"), geometry.get("Height")

    def capture(self):
        return wait_until(lambda: self.client.capture(self.window), what="a capture")

    def screenshot(self, name, background):
        """Saves the window as SCREENSHOTS/name.png once the page's
        `background` colour shows at its bottom left corner: what the screen
        shows can lag behind the page by seconds on a busy machine."""
        if not SCREENSHOTS:
            return
        os.makedirs(SCREENSHOTS, exist_ok=True)

        def painted():
            image = self.capture()
            return image if image.pixel(4, image.height - 4) == background else None

        image = wait_until(painted, timeout=30, interval=0.5, what=f"{name} on the screen")
        image.save_png(os.path.join(SCREENSHOTS, name + ".png"))

    def badge_on_screen(self):
        """The colour of each badge pixel as drawn on the screen, sampled in
        the middle of its square: {(x, y): (r, g, b)}."""
        box = self.driver.script("""
            const canvas = document.getElementById('badge');
            canvas.scrollIntoView({block: 'center'});
            const r = canvas.getBoundingClientRect();
            return {left: r.left, top: r.top, width: r.width, height: r.height,
                    viewport: window.innerHeight, ratio: window.devicePixelRatio};""")
        self.assertEqual(box["ratio"], 1)
        image = self.capture()
        # The web view fills the window below the menu bar.
        left, top = box["left"], image.height - box["viewport"] + box["top"]
        cell = box["width"] / 16
        return {(x, y): image.pixel(int(left + (x + 0.5) * cell), int(top + (y + 0.5) * cell))
                for y in range(16) for x in range(16)}

    def test_each_panel_shows_what_the_client_reports(self):
        state = self.state()
        self.assertEqual(state["errors"], [])
        self.assertEqual((state["app-name"], state["app-version"], state["app-identifier"]),
                         (NAME, VERSION, IDENTIFIER))
        # The stand-in portal reports a light scheme.
        self.assertEqual((state["theme"], state["theme-events"]), ("light", "0"))

        # The window's size as the X server has it.
        wait_until(lambda: self.x_size() == (1200, 800), what="the window's first size")
        self.state(lambda state: state["window-size"] == "1200 × 800", "the first size")

        # The badge went to the client as pixels and what came back is drawn.
        self.assertEqual((state["image-size"], state["image-bytes"], state["image-check"]),
                         ("16 × 16 px", "1024", "identical to the pixels sent"))
        self.assertRegex(state["image-closed"], r"^The resource id \d+ is invalid\.$")
        # The web view's first frame can reach the screen a while after the
        # page is ready.
        wrong = []

        def badge_drawn():
            drawn = self.badge_on_screen()
            wrong[:] = [((x, y), drawn[(x, y)], COLOURS[key])
                        for y, row in enumerate(BADGE) for x, key in enumerate(row)
                        if key in COLOURS and
                        max(abs(a - b) for a, b in zip(drawn[(x, y)], COLOURS[key])) > 2]
            return not wrong

        try:
            wait_until(badge_drawn, timeout=30, interval=0.5, what="the badge on the screen")
        except AssertionError:
            self.fail(f"{len(wrong)} badge pixels differ (pixel, on screen, sent): {wrong[:4]}")
        self.driver.script("window.scrollTo(0, 0);")
        self.screenshot("demo-light", LIGHT_BACKGROUND)

        self.portal.stdin.write("scheme 1\n")
        self.portal.stdin.flush()
        self.assertEqual(self.portal.stdout.readline().split(), ["changed", "1"])
        state = self.state(lambda state: state["theme"] == "dark", "the dark theme")
        self.assertEqual((state["theme-events"], state["window-size"]), ("1", "1200 × 800"))
        self.screenshot("demo-dark", DARK_BACKGROUND)

        # The window manager resizes the window; the page follows.
        self.client.x("xdotool", "windowsize", self.window, "900", "700")
        wait_until(lambda: self.x_size() == (900, 700), timeout=30, what="the resize")
        state = self.state(lambda state: state["window-size"] == "900 × 700", "the new size")
        self.assertGreater(int(state["resize-events"]), 0)

        # Directories from the test's own HOME (no XDG variables): no
        # download folder until the user-dirs file names one.
        state = self.state()
        self.assertEqual(state["data-dir"],
                         os.path.join(self.home, ".local/share", IDENTIFIER))
        self.assertEqual(state["download-dir"], "not set")
        self.assertIn("XDG_DOWNLOAD_DIR", state["download-note"])
        os.makedirs(os.path.join(self.home, ".config"), exist_ok=True)
        with open(os.path.join(self.home, ".config", "user-dirs.dirs"), "w") as handle:
            handle.write('XDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n')
        self.driver.script("window.demoTestMark = true; setTimeout(() => location.reload(), 100);")
        state = self.state(lambda state: not state["marked"] and state["ready"], "the reload")
        self.assertEqual(state["download-dir"], os.path.join(self.home, "Téléchargements"))
        self.assertEqual(state["download-note"], "")
        self.assertEqual(state["errors"], [])

    def choose(self, x, index, count):
        self.client.choose_menu_item(self.window, x, MENU_Y, index, count)

    def test_ride_menu_streams_updates_and_navigate_comes_back(self):
        state = self.state()
        self.assertEqual(state["menu-owner"], "Navigate (the client’s own)")
        # The page names the client's own menu without reading it; that the
        # menu bar holds it is shown by its Reload, chosen in the native menu.
        self.driver.script("window.demoTestMark = true;")
        self.choose(NAVIGATE_X, RELOAD, 3)
        state = self.state(lambda state: not state["marked"] and state["ready"],
                           "the reload from the client's own menu")
        self.assertEqual(state["menu-owner"], "Navigate (the client’s own)")
        self.driver.click("#request-ride")
        state = self.state(lambda state: state["trip-state"] == "Live", "the trip")
        self.assertEqual((state["menu-owner"], state["menu-entries"], state["trip-updates"]),
                         ("Ride menu (this page’s)", "Ride · Help", "0"))

        # Each update is one click in the native menu, streamed to the page.
        for update in range(1, TRIP_UPDATES + 1):
            self.choose(RIDE_X, NEXT_UPDATE, RIDE_ITEMS)
            state = self.state(lambda state: state["trip-updates"] == str(update),
                               f"update {update}")
            self.assertEqual(state["progress"], str(update))
            if update == 3:
                self.screenshot("demo-trip", LIGHT_BACKGROUND)
        self.assertEqual(state["trip-state"], "Arrived")
        self.assertEqual(state["errors"], [])

        # A second ride streams on a new channel; the first one's stream is
        # ended by the client.
        self.driver.click("#request-ride")
        state = self.state(lambda state: state["stream-ended"] != "", "the first stream's end")
        self.assertEqual(state["stream-ended"],
                         "Trip 1’s stream was ended by the client after 5 updates.")
        self.assertEqual((state["trip-state"], state["trip-updates"]), ("Live", "0"))
        self.choose(RIDE_X, NEXT_UPDATE, RIDE_ITEMS)
        self.state(lambda state: state["trip-updates"] == "1", "the second trip's update")

        # A reload while the Ride menu shows: the new document takes its
        # items over, so its own "Put Navigate back" reaches it.
        self.driver.script("window.demoTestMark = true; setTimeout(() => location.reload(), 100);")
        state = self.state(lambda state: not state["marked"] and state["ready"],
                           "the reload with the Ride menu showing")
        self.assertEqual((state["menu-owner"], state["menu-entries"]),
                         ("Ride menu (this page’s)", "Ride · Help"))
        # The Ride menu's own item puts "Navigate" back, whose Reload then
        # reloads the page.
        self.choose(RIDE_X, PUT_NAVIGATE_BACK, RIDE_ITEMS)
        state = self.state(lambda state: state["menu-owner"] == "Navigate (the client’s own)",
                           "Navigate back")
        self.assertEqual(state["menu-entries"], "Navigate")
        self.driver.script("window.demoTestMark = true;")
        self.choose(NAVIGATE_X, RELOAD, 3)
        state = self.state(lambda state: not state["marked"] and state["ready"], "the reload")
        self.assertEqual((state["menu-owner"], state["menu-entries"]),
                         ("Navigate (the client’s own)", "Navigate"))
        self.assertEqual(state["errors"], [])

    def alive(self):
        try:
            with open(f"/proc/{self.client.process.pid}/stat") as handle:
                return handle.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def test_closing_with_no_trip_ends_the_client_at_once(self):
        self.assertEqual(self.state()["close-guard"], "Closes at once: no trip in progress")
        self.client.close_window(self.window)
        wait_until(lambda: not self.alive(), timeout=30, what="the client to exit")

    def test_closing_during_a_trip_asks_first_and_close_anyway_lets_it_close(self):
        self.driver.click("#request-ride")
        self.state(lambda state: state["close-guard"] == "Asks first: a trip is in progress",
                   "the close guard of a trip in progress")
        self.client.close_window(self.window)
        state = self.state(lambda state: state["dialog"] == "ask", "the close dialog")
        self.assertTrue(state["close-reason"])
        self.assertTrue(self.alive())
        self.assertIn("Map State: IsViewable", self.client.x("xwininfo", "-id", self.window))

        # Staying keeps the guard: the next close request asks again.
        self.driver.click("#close-stay")
        self.state(lambda state: state["dialog"] is None, "the dialog to close")
        self.client.close_window(self.window)
        self.state(lambda state: state["dialog"] == "ask", "the dialog again")

        self.driver.click("#close-anyway")
        state = self.state(lambda state: state["dialog"] == "released", "the released step")
        self.assertEqual(state["close-guard"], "Closes at once: you chose Close anyway")
        self.assertTrue(self.alive())
        self.client.close_window(self.window)
        wait_until(lambda: not self.alive(), timeout=30, what="the client to exit")

    def test_the_guard_lets_go_when_the_trip_arrives(self):
        self.driver.click("#request-ride")
        self.state(lambda state: state["close-guard"] == "Asks first: a trip is in progress",
                   "the close guard of a trip in progress")
        for update in range(1, TRIP_UPDATES + 1):
            self.choose(RIDE_X, NEXT_UPDATE, RIDE_ITEMS)
            self.state(lambda state: state["trip-updates"] == str(update), f"update {update}")
        self.state(lambda state: state["close-guard"] == "Closes at once: no trip in progress",
                   "the guard to let go")
        self.client.close_window(self.window)
        wait_until(lambda: not self.alive(), timeout=30, what="the client to exit")


@unittest.skipUnless(CLIENT_BUILT, "the page client is not built (client/dist/index.js is "
                                   "missing): run scripts/build-page-client.sh first")
class RunCommandTest(unittest.TestCase):
    """The run command's server (scripts/serve_demo.py --run) with the
    client: closing the window with no trip ends both, with status 0."""

    def test_closing_the_window_ends_the_client_and_its_server(self):
        require_app(self)
        with Display(window_manager=True) as display, SessionBus() as bus:
            client = Client(display, bus, program="/usr/bin/python3",
                            args=[os.path.join(ROOT, "scripts", "serve_demo.py"),
                                  "--port", str(frontend_port()), "--run", APP])
            with client:
                app = wait_until(lambda: client.descendants("halvenor-mob"),
                                 what="the client under the run command")[0]
                window = wait_until(lambda: client.x(
                    "xdotool", "search", "--all", "--onlyvisible", "--pid", str(app),
                    "--name", "^Halvenor Private Hire$").split(), what="the window")[0]
                client.x("wmctrl", "-ic", hex(int(window)))
                self.assertEqual(client.wait(30), 0, client.stderr())
            with socket.socket() as probe:
                self.assertNotEqual(probe.connect_ex(("127.0.0.1", frontend_port())), 0,
                                    "the demo's server still listens")


if __name__ == "__main__":
    unittest.main()
