"""A WebDriver session (WebKitWebDriver) attaches to and drives the main web
view when the automation switch is exactly "true"; the README's selenium
recipe works as written."""

import os
import re
import shutil
import signal
import socket
import subprocess
import unittest

import harness
from harness import (WEBDRIVER, Client, Display, REPORT_SCRIPT, SessionBus, TestServer,
                     WebDriver, free_port, frontend_port, require_app, wait_until)

README = os.path.join(os.path.dirname(os.path.dirname(harness.HERE)), "README.md")
RECIPE_HEADING = "## Driving the client with WebDriver"
# What the recipe names and the test replaces: the installed program and the
# driver's port.
RECIPE_PROGRAM = "/usr/bin/halvenor-mobility-app"
RECIPE_PORT = "4444"


def recipe():
    """The README's recipe: its shell line and its Python script."""
    with open(README, encoding="utf-8") as handle:
        text = handle.read()
    section = text[text.index(RECIPE_HEADING):]
    following = section.find("\n## ", len(RECIPE_HEADING))
    section = section if following < 0 else section[:following]
    blocks = dict(re.findall(r"```(\w+)\n(.*?)```", section, re.S))
    return blocks["sh"].strip(), blocks["python"]


def has_selenium():
    return subprocess.run(["/usr/bin/python3", "-c", "import selenium"],
                          capture_output=True).returncode == 0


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

    @unittest.skipUnless(has_selenium(), "python3-selenium is not installed")
    def test_the_readme_recipe(self):
        """Runs the README's shell line and Python script as they stand, but
        for the program's path and the port."""
        shell_line, script = recipe()
        self.assertTrue(shell_line.endswith(" &"), shell_line)
        self.assertIn(RECIPE_PROGRAM, script)
        port = str(free_port())
        client = Client(self.display, self.bus)  # only its environment is used
        self.addCleanup(shutil.rmtree, client.home, True)
        # The line without its "&", in a process group of its own to stop.
        driver = subprocess.Popen(["bash", "-c", shell_line[:-2].replace(RECIPE_PORT, port)],
                                  env=client.environment(), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(driver.wait, 10)
        self.addCleanup(os.killpg, driver.pid, signal.SIGTERM)

        def listening():
            with socket.socket() as probe:
                return probe.connect_ex(("127.0.0.1", int(port))) == 0

        wait_until(listening, what="the driver to listen")
        script = script.replace(RECIPE_PROGRAM, harness.APP).replace(RECIPE_PORT, port)
        session = subprocess.Popen(["/usr/bin/python3", "-c", script], env=client.environment(),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: session.poll() is None and session.kill())
        # The client the driver started, seen while the recipe runs, so the
        # check that it ended below is about a process that existed.
        seen = wait_until(lambda: harness.client_pid(client.home), timeout=120,
                          what="the driver to start the client")
        stdout, stderr = session.communicate(timeout=120)
        self.assertEqual(session.returncode, 0, stderr)
        self.assertEqual(stdout.splitlines(),
                         ["Halvenor Private Hire 1.0.3", self.server.origin + "/", "driven"])
        # Quitting the session closed the client.
        wait_until(lambda: harness.client_pid(client.home) != seen, what="the client to end")


if __name__ == "__main__":
    unittest.main()
