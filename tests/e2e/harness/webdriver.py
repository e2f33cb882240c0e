"""WebKitWebDriver driving the client under automation."""

import json
import shutil
import socket
import subprocess
import urllib.request

from .client import client_pid
from .settings import app
from .waiting import wait_until


WEBDRIVER = shutil.which("WebKitWebDriver")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class WebDriver:
    """WebKitWebDriver on a free loopback port. Its session starts the client
    itself, with the environment of `client` (a Client that is never started
    on its own) and the automation switch on."""

    def __init__(self, client):
        self.client = client
        self.client.extra_env["HALVENOR_WEBVIEW_AUTOMATION"] = "true"
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.driver = None
        self.session = None

    def __enter__(self):
        self.driver = subprocess.Popen([WEBDRIVER, f"--port={self.port}"],
                                       env=self.client.environment(),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            with socket.socket() as probe:
                return probe.connect_ex(("127.0.0.1", self.port)) == 0

        wait_until(listening, what="the driver to listen")
        return self

    def __exit__(self, *exc):
        if self.session:
            try:
                self.call("DELETE", "")
            except OSError:
                pass
        self.driver.terminate()
        self.driver.wait(10)

    def call(self, method, path, body=None, session=True):
        """One WebDriver command; `path` is relative to the session unless
        `session` is false. Returns the reply's value."""
        prefix = f"/session/{self.session}" if session and self.session else ""
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.url + prefix + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=60) as response:
            return json.loads(response.read())["value"]

    def start_session(self):
        """Starts the client under automation; returns the session's capabilities."""
        value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": app(), "args": []}}}}, session=False)
        self.session = value["sessionId"]
        return value["capabilities"]

    def script(self, source, *args):
        """Runs `source` (a function body) in the page; an async body's
        promise is awaited."""
        return self.call("POST", "/execute/async", {
            "script": "const done = arguments[arguments.length - 1];"
                      f"Promise.resolve((async function () {{ {source} }}).apply(null, "
                      "Array.from(arguments).slice(0, -1))).then(done, e => done({error: String(e)}));",
            "args": list(args)})

    def click(self, selector):
        """Clicks the element that the CSS `selector` finds, with the pointer
        events a user's click makes."""
        found = self.call("POST", "/element", {"using": "css selector", "value": selector})
        element = next(iter(found.values()))
        self.call("POST", f"/element/{element}/click", {})

    def client_pid(self):
        """The client the session started (the one process of the app's name)."""
        return client_pid(self.client.home)
