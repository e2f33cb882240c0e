"""A WebDriver session (WebKitWebDriver) attaches to and drives the main web
view when the automation switch is exactly "true"."""

import shutil
import unittest

from harness import (WEBDRIVER, Client, Display, REPORT_SCRIPT, SessionBus, TestServer,
                     WebDriver, frontend_port, require_app)


@unittest.skipIf(WEBDRIVER is None, "WebKitWebDriver (webkit2gtk-driver) is not installed")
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

    def test_webdriver_drives_the_main_web_view(self):
        # The driver starts the client itself; it passes its environment on.
        client = Client(self.display, self.bus)
        self.addCleanup(shutil.rmtree, client.home, True)
        driver = WebDriver(client).__enter__()
        self.addCleanup(driver.__exit__, None, None, None)

        capabilities = driver.start_session()
        self.assertEqual(capabilities["browserName"], "Halvenor Private Hire")
        self.assertEqual(capabilities["browserVersion"], "1.0.3")

        self.assertEqual(driver.call("GET", "/url"), self.server.origin + "/")
        self.assertEqual(driver.call("POST", "/execute/sync",
                                     {"script": "return document.getElementById('h').textContent",
                                      "args": []}), "start")
        driver.call("POST", "/url", {"url": self.server.origin + "/two"})
        self.assertEqual(driver.call("GET", "/title"), "second")


if __name__ == "__main__":
    unittest.main()
