"""The web view and its website data, the "Navigate" menu, new-window
requests, window.close() and the mouse side buttons, in the real client."""

import os
import subprocess
import threading
import time
import unittest

from harness import (HERE, REPORT_SCRIPT, WINDOW_TITLE, Client, open_environment, require_app,
                     wait_until, x11_only)

DATA_DIR = "com.halvenor.mobility"
MENU_X, MENU_Y = 30, 12  # the "Navigate" entry, in window coordinates
BACK, FORWARD, RELOAD = 0, 1, 2
# A link at a fixed place of the page, and where to click it in the window
# (below the menu bar).
LINK = ("<a id='next' href='{href}' style='position:absolute;left:0;top:200px;width:400px;"
        "height:100px;display:block'>next</a>")
LINK_AT = (200, 280)


def page(name, body="", head=""):
    return (f"<!doctype html><html><head><title>{name}</title>{head}{REPORT_SCRIPT}</head>"
            f"<body><h1>{name}</h1>{body}"
            # "pageshow" also fires when history steps restore a page from the page cache.
            f"<script>addEventListener('pageshow', e => report('loaded', "
            f"{{page: {name!r}, cookie: document.cookie, persisted: e.persisted}}))</script>"
            f"</body></html>")


class WebviewCase(unittest.TestCase):
    pages = {}

    def setUp(self):
        require_app(self)
        open_environment(self, self.pages, window_manager=True)

    def client(self, **kwargs):
        client = Client(self.display, self.bus, home=self.home, **kwargs).start()
        self.addCleanup(client.stop)
        return client

    def loads(self, name):
        return [r for r in self.server.reports.all() if r.get("kind") == "loaded"
                and r.get("page") == name]

    def wait_loads(self, name, count):
        return wait_until(lambda: len(self.loads(name)) >= count,
                          what=f"{count} load(s) of {name}")

    def follow_link(self, first, second):
        """Starts the client, waits for page `first` and follows its link to
        page `second`; returns the client and its window."""
        client = self.client()
        window = client.window_id()
        self.wait_loads(first, 1)
        client.click(window, *LINK_AT)
        self.wait_loads(second, 1)
        return client, window


class WebsiteDataTest(WebviewCase):
    pages = {"/": page("start", "<script>document.cookie = "
                                "'ride=booked; Max-Age=86400; path=/'</script>")}

    def test_cookie_survives_a_restart_in_the_default_data_directory(self):
        data = os.path.join(self.home, ".local", "share", DATA_DIR)
        first = self.client(env={"XDG_DATA_HOME": None})
        window = first.window_id()
        self.wait_loads("start", 1)
        cookies = os.path.join(data, "cookies")
        wait_until(lambda: os.path.exists(cookies) and "ride" in open(cookies).read(),
                   what="the cookie in the cookie file")
        self.assertEqual(os.stat(data).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(cookies).st_mode & 0o777, 0o600)
        line = [l for l in open(cookies).read().splitlines() if "\tride\t" in l][0]
        self.assertIn("booked", line)
        first.close_window(window)
        self.assertEqual(first.wait(20), 0)

        second = self.client(env={"XDG_DATA_HOME": None})
        second.window_id()
        self.wait_loads("start", 2)
        self.assertIn("ride=booked", self.loads("start")[1]["cookie"])

    def test_xdg_data_home_holds_the_data_directory(self):
        data_home = os.path.join(self.home, "elsewhere")
        client = self.client(env={"XDG_DATA_HOME": data_home})
        client.window_id()
        self.wait_loads("start", 1)
        self.assertTrue(os.path.isdir(os.path.join(data_home, DATA_DIR)))
        self.assertFalse(os.path.exists(os.path.join(self.home, ".local", "share", DATA_DIR)))

    def test_relative_xdg_data_home_falls_back_to_the_home_directory(self):
        client = self.client(env={"XDG_DATA_HOME": "relative/data"})
        client.window_id()
        self.wait_loads("start", 1)
        self.assertTrue(os.path.isdir(os.path.join(self.home, ".local", "share", DATA_DIR)))

    def test_a_data_directory_that_cannot_be_created_is_fatal(self):
        # A plain file where a parent directory should be: no user, root
        # included, can create the directory below it.
        blocker = os.path.join(self.home, "not-a-directory")
        open(blocker, "w").close()
        client = self.client(env={"XDG_DATA_HOME": blocker})
        self.assertEqual(client.wait(20), 101)
        report = client.stderr().split("\nfatal error in thread 'main'")[1]
        message = report.split("\n")[1]
        self.assertTrue(message.startswith("Failed to setup app: "), client.stderr())
        self.assertIn("Not a directory", message)


class NavigateMenuTest(WebviewCase):
    pages = {
        "/": page("one", LINK.format(href="/two")),
        "/two": page("two"),
    }

    @x11_only("follows a link with a real click: headless weston has no seat")
    def test_back_forward_and_reload_act_on_the_page(self):
        client, window = self.follow_link("one", "two")

        client.choose_menu_item(window, MENU_X, MENU_Y, BACK, 3)
        self.wait_loads("one", 2)
        client.choose_menu_item(window, MENU_X, MENU_Y, FORWARD, 3)
        self.wait_loads("two", 2)
        client.choose_menu_item(window, MENU_X, MENU_Y, RELOAD, 3)
        self.wait_loads("two", 3)
        self.assertIsNone(client.process.poll())


class QueuedScriptTest(WebviewCase):
    release = threading.Event()

    @classmethod
    def slow_start(cls, handler):
        # Hold the first document until the test has chosen a menu item.
        cls.release.wait(30)
        return page("slow")

    pages = {"/": slow_start}

    def setUp(self):
        QueuedScriptTest.release.clear()
        self.pages = {"/": QueuedScriptTest.slow_start}
        super().setUp()

    def test_a_menu_choice_before_the_first_commit_runs_after_it(self):
        client = self.client()
        window = client.window_id()
        # Nothing has committed yet: Reload waits in the queue...
        client.choose_menu_item(window, MENU_X, MENU_Y, RELOAD, 3)
        # A load that did not happen can only be waited for.
        time.sleep(0.5)
        self.assertEqual(self.loads("slow"), [])
        QueuedScriptTest.release.set()
        # ...and runs once the first page has committed: the page is asked
        # for again. (The reload may replace the first document before it
        # has shown, so the page's own reports can count one showing only.)
        wait_until(lambda: sum(path == "/" for _, path, _ in self.server.requests) >= 2,
                   what="the page asked for again")
        self.wait_loads("slow", 1)


class PageBehaviourTest(WebviewCase):
    pages = {
        "/": page("home", LINK.format(href="/two")),
        "/two": page("two", """
<div id='pad' style='position:absolute;left:0;top:0;width:100%;height:100%'></div>
<script>
for (const type of ['mousedown', 'mouseup']) {
  document.addEventListener(type, e => {
    report(type, {button: e.button, buttons: e.buttons, target: e.target.id});
    if (type === 'mouseup' && location.search === '?cancel') e.preventDefault();
  });
}
</script>"""),
        "/blank": page("blank", """
<a id='popup' href='/other' target='_blank'
   style='position:absolute;left:100px;top:100px;width:300px;height:60px;display:block'>open</a>
<script>report('opened', {result: String(window.open('/other'))})</script>"""),
        "/closing": page("closing", "<script>fetch('/proceed').then(() => window.close())</script>"),
        "/other": page("other"),
    }

    @x11_only("follows a link with a real click: headless weston has no seat")
    def test_mouse_button_8_goes_back(self):
        client, window = self.follow_link("home", "two")
        client.click(window, 600, 400, button=8)
        down = self.server.reports.wait_kind("mousedown")
        up = self.server.reports.wait_kind("mouseup")
        self.assertEqual((down["button"], down["buttons"], down["target"]), (3, 8, "pad"))
        self.assertEqual((up["button"], up["buttons"]), (3, 0))
        self.wait_loads("home", 2)

    @x11_only("follows a link with a real click: headless weston has no seat")
    def test_mouse_button_8_stays_when_the_page_cancels_mouseup(self):
        self.server.pages["/"] = page("home", LINK.format(href="/two?cancel"))
        client, window = self.follow_link("home", "two")
        client.click(window, 600, 400, button=8)
        self.server.reports.wait_kind("mouseup")
        # The step back that must not happen can only be waited for.
        time.sleep(1.0)
        self.assertEqual(len(self.loads("home")), 1)

    def test_new_window_requests_open_nothing(self):
        self.server.pages["/"] = self.server.pages["/blank"]
        client = self.client()
        window = client.window_id()
        self.assertEqual(self.server.reports.wait_kind("opened")["result"], "null")
        if self.display.kind == "x11":
            # A link with a target, clicked (headless weston has no seat to
            # click with).
            client.click(window, 200, 130)
        # A window or load that must not open can only be waited for.
        time.sleep(1.5)
        self.assertEqual(self.loads("other"), [])
        self.assertFalse(any(path.startswith("/other") for _, path, _ in self.server.requests))
        if self.display.kind == "x11":
            self.assertEqual(client.popup_menus(), [])
        self.assertEqual(client.window_titles(), [WINDOW_TITLE])

    def test_window_close_leaves_an_empty_window_and_a_running_process(self):
        self.server.pages["/"] = self.server.pages["/closing"]
        proceed = threading.Event()  # the page closes itself once this is set
        self.addCleanup(proceed.set)
        self.server.pages["/proceed"] = lambda handler: (proceed.wait(30), "go")[1]
        client = self.client()
        window = client.window_id()
        self.wait_loads("closing", 1)
        # The page is drawn (white) before it closes itself; then its area
        # turns into the window's own background.
        wait_until(lambda: client.pixel(window, 600, 400) == (255, 255, 255),
                   what="the page drawn")
        proceed.set()
        wait_until(lambda: client.pixel(window, 600, 400) not in (None, (255, 255, 255)),
                   what="the web view to go")
        self.assertEqual(client.window_id(), window)
        # The navigation menu now finds no page to act on.
        client.choose_menu_item(window, MENU_X, MENU_Y, RELOAD, 3)
        # A reload that must not happen can only be waited for.
        time.sleep(1.0)
        self.assertEqual(len(self.loads("closing")), 1)
        self.assertIsNone(client.process.poll())
        client.close_window(window)
        self.assertEqual(client.wait(20), 0)


class FileDropTest(WebviewCase):
    pages = {"/": page("drop", """
<div style='position:absolute;left:0;top:0;width:100%;height:100%'></div>
<script>
for (const type of ['dragenter', 'drop']) {
  document.addEventListener(type, e => {
    e.preventDefault();
    report(type, {files: e.dataTransfer.files.length, types: [...e.dataTransfer.types]});
  });
}
document.addEventListener('dragover', e => e.preventDefault());
</script>""")}

    def drag_onto_page(self, client, window, *source_args):
        return client.drag_files(window, ((600, 400), (620, 420), (640, 440)), *source_args,
                                 cleanup=self.addCleanup)

    @x11_only("drags with an X drag source")
    def test_dropped_files_never_reach_the_page(self):
        client = self.client()
        window = client.window_id()
        self.wait_loads("drop", 1)
        outcome = self.drag_onto_page(client, window, "file:///tmp/a%20b.txt",
                                      "file:///tmp/c.txt")
        # The shell finished the drop as successful, and the page saw nothing.
        self.assertEqual(outcome, [["end"]])
        # Page events that must not come can only be waited for.
        time.sleep(0.5)
        kinds = {report["kind"] for report in self.server.reports.all()}
        self.assertNotIn("drop", kinds)
        self.assertNotIn("dragenter", kinds)

    @x11_only("drags with an X drag source")
    def test_text_drags_still_reach_the_page(self):
        client = self.client()
        window = client.window_id()
        self.wait_loads("drop", 1)
        self.drag_onto_page(client, window, "--text", "pickup at 9")
        drop = self.server.reports.wait_kind("drop")
        self.assertIn("text/plain", drop["types"])


if __name__ == "__main__":
    unittest.main()
