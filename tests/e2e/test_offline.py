"""When the frontend cannot be reached the window shows the client's own page:
what failed in plain words and a Retry button. That page is granted nothing;
Retry and Navigate > Reload load the frontend once it answers."""

import shutil
import unittest
import urllib.error

from harness import (WEBDRIVER, Client, Display, REPORT_SCRIPT, SessionBus, TestServer,
                     WebDriver, frontend_port, require_app, wait_until)

MENU_X, MENU_Y = 30, 12  # the "Navigate" entry, in window coordinates
RELOAD = 2

FRONTEND = ("<!doctype html><title>frontend</title><p id='p'>frontend</p>" + REPORT_SCRIPT +
            "<script>report('loaded', {});</script>")

OFFLINE_STATE = """
const B = window.__HALVENOR_BRIDGE__;
let call;
try { call = {ok: await B.invoke('plugin:echo|echo', {})}; } catch (e) { call = {err: e}; }
const retry = document.getElementById('retry');
return {title: document.getElementById('title').textContent,
        explanation: document.getElementById('explanation').textContent,
        retry: retry ? retry.textContent : null, href: location.href, call};
"""


@unittest.skipIf(WEBDRIVER is None, "WebKitWebDriver (webkit2gtk-driver) is not installed")
class OfflinePageTest(unittest.TestCase):
    def setUp(self):
        require_app(self)
        self.display = Display(window_manager=True).__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.bus = SessionBus().__enter__()
        self.addCleanup(self.bus.__exit__, None, None, None)
        # Nothing listens on the frontend's port yet.
        self.client = Client(self.display, self.bus)
        self.addCleanup(shutil.rmtree, self.client.home, True)
        self.driver = WebDriver(self.client).__enter__()
        self.addCleanup(self.driver.__exit__, None, None, None)
        self.driver.start_session()

    def offline_state(self):
        def shown():
            try:
                state = self.driver.script("""
                    return document.getElementById('retry') ? 'offline' : null;""")
            except urllib.error.HTTPError:
                # The driver refuses scripts while the page it would run in
                # is being replaced (the failed load, then the offline page).
                return False
            return state == "offline"

        wait_until(shown, what="the offline page")
        return self.driver.script(OFFLINE_STATE)

    def start_frontend(self):
        server = TestServer(frontend_port(), {"/": FRONTEND}).__enter__()
        self.addCleanup(server.__exit__, None, None, None)
        return server

    def test_refused_connection_shows_the_page_and_retry_loads_the_frontend(self):
        state = self.offline_state()
        self.assertEqual(state["title"], "The service is not answering")
        self.assertEqual(state["explanation"],
                         "The server at 127.0.0.1 refused the connection. The service may be "
                         "down for maintenance; please try again in a few minutes.")
        self.assertEqual(state["retry"], "Retry")
        # It stands in for the frontend (so reloading retries it), yet the
        # page is granted no command.
        self.assertEqual(state["href"], f"http://127.0.0.1:{frontend_port()}/")
        self.assertEqual(state["call"], {"err": "Command plugin:echo|echo not allowed by ACL"})

        server = self.start_frontend()
        self.driver.call("POST", "/execute/sync", {
            "script": "document.getElementById('retry').click()", "args": []})
        server.reports.wait_kind("loaded")
        # The frontend's own document is granted again.
        self.assertEqual(self.driver.script("""
            return await window.__HALVENOR_BRIDGE__.invoke('plugin:echo|echo', {back: 1});"""),
            {"back": 1})

    def test_navigate_reload_retries(self):
        self.assertEqual(self.offline_state()["title"], "The service is not answering")
        server = self.start_frontend()
        pid = self.driver.client_pid()
        self.assertIsNotNone(pid)
        self.client.process = type("Process", (), {"pid": pid})()
        window = self.client.window_id()
        self.client.choose_menu_item(window, MENU_X, MENU_Y, RELOAD, 3)
        server.reports.wait_kind("loaded")
        self.assertEqual(self.driver.script("return document.getElementById('p').textContent;"),
                         "frontend")


if __name__ == "__main__":
    unittest.main()
