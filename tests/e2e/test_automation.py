"""A WebDriver session (WebKitWebDriver) attaches to and drives the main web
view when the automation switch is exactly "true"."""

import json
import shutil
import socket
import subprocess
import time
import unittest
import urllib.request

from harness import (APP, Client, Display, REPORT_SCRIPT, SessionBus, TestServer, frontend_port,
                     require_app, wait_until)

DRIVER = shutil.which("WebKitWebDriver")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@unittest.skipIf(DRIVER is None, "WebKitWebDriver (webkit2gtk-driver) is not installed")
class AutomationTest(unittest.TestCase):
    def setUp(self):
        require_app(self)
        self.display = Display(window_manager=True).__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        pages = {"/": "<!doctype html><title>driven</title><h1 id='h'>start</h1>" + REPORT_SCRIPT,
                 "/two": "<!doctype html><title>second</title><p>two</p>"}
        self.server = TestServer(frontend_port(), pages).__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        self.bus = SessionBus().__enter__()
        self.addCleanup(self.bus.__exit__, None, None, None)

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.driver_url + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=60) as response:
            return json.loads(response.read())["value"]

    def test_webdriver_drives_the_main_web_view(self):
        # The driver starts the client itself; it passes its environment on.
        client = Client(self.display, self.bus, env={"HALVENOR_WEBVIEW_AUTOMATION": "true"})
        self.addCleanup(shutil.rmtree, client.home, True)
        port = free_port()
        self.driver_url = f"http://127.0.0.1:{port}"
        driver = subprocess.Popen([DRIVER, f"--port={port}"], env=client.environment(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(driver.wait, 10)
        self.addCleanup(driver.terminate)
        def listening():
            with socket.socket() as probe:
                return probe.connect_ex(("127.0.0.1", port)) == 0

        wait_until(listening, what="the driver to listen")

        session = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": APP, "args": []}}}})
        self.assertEqual(session["capabilities"]["browserName"], "Halvenor Private Hire")
        self.assertEqual(session["capabilities"]["browserVersion"], "1.0.3")
        base = "/session/" + session["sessionId"]
        self.addCleanup(self.call, "DELETE", base)

        self.assertEqual(self.call("GET", base + "/url"), self.server.origin + "/")
        self.assertEqual(self.call("POST", base + "/execute/sync",
                                   {"script": "return document.getElementById('h').textContent",
                                    "args": []}), "start")
        self.call("POST", base + "/url", {"url": self.server.origin + "/two"})
        self.assertEqual(self.call("GET", base + "/title"), "second")


if __name__ == "__main__":
    unittest.main()
