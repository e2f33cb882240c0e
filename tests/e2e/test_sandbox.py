"""Web content confined: the main web view's web process runs in WebKit's
sandbox (a mount namespace of its own, nothing of the user's home or of this
project in sight), documents of different sites run in different web
processes, a document left behind in another process reaches nothing of the
next document's grants through either transport, and where the sandbox
cannot be made the client runs unconfined and says so once."""

import os
import secrets
import subprocess
import tempfile
import threading
import unittest

from harness import (HERE, REPORT_SCRIPT, Client, TestServer, frontend_port, namespace,
                     open_environment, process_holding, require_app, sees, wait_until,
                     web_processes)
from test_bridge import CSP

PROJECT = os.path.dirname(os.path.dirname(HERE))
FRONTEND = f"http://127.0.0.1:{frontend_port()}" if frontend_port() else ""
# Another site than the frontend's: another host (a port alone is the same site).
OTHER_HOST = "127.0.0.2"
OTHER_SITE = f"http://{OTHER_HOST}:{frontend_port() + 1}" if frontend_port() else ""
OFF_LINE = "halvenor-mobility-app: web content runs without its sandbox: "
PAGE_TYPE = "text/html; charset=utf-8"

# Every page keeps a marker of its own in memory (the test finds the web
# process that holds it) and reports it with whether a granted call works.
MARKED = REPORT_SCRIPT + r"""<script>
const B = window.__HALVENOR_BRIDGE__;
window.__marker = 'halvenor-marker-' + Array.from(crypto.getRandomValues(new Uint8Array(12)),
                                                  b => b.toString(16).padStart(2, '0')).join('');
async function granted() {
  try { return {ok: await B.invoke('plugin:echo|echo', {n: 1})}; } catch (e) { return {err: e}; }
}
</script>"""


def marked(name, script=""):
    return ("<!doctype html><html><head>" + MARKED + "</head><body><script>"
            f"granted().then(async call => {{ await report('loaded', {{page: {name!r}, "
            f"marker: window.__marker, call}}); {script} }});"
            "</script></body></html>")


class SandboxCase(unittest.TestCase):
    pages = {}
    other_pages = None

    def setUp(self):
        require_app(self)
        open_environment(self, self.pages)
        if self.other_pages is not None:
            self.other = TestServer(frontend_port() + 1, self.other_pages,
                                    host=OTHER_HOST).__enter__()
            self.addCleanup(self.other.__exit__, None, None, None)

    def start(self, **kwargs):
        client = Client(self.display, self.bus, home=self.home, **kwargs).start()
        self.addCleanup(client.stop)
        return client

    def loaded(self, server, page, count=1, timeout=60):
        found = wait_until(
            lambda: [r for r in server.reports.all()
                     if r.get("kind") == "loaded" and r.get("page") == page][count - 1:],
            timeout=timeout, what=f"load {count} of {page}")
        return found[0]

    def process_of(self, client, report):
        return wait_until(lambda: process_holding(client, report["marker"]),
                          what=f"the web process of {report['page']}")


class ConfinementTest(SandboxCase):
    pages = {"/": marked("frontend")}

    def test_the_web_process_sees_nothing_of_the_home_or_the_project(self):
        secret = os.path.join(self.home, "secret.txt")
        with open(secret, "w") as handle:
            handle.write("only for the user\n")
        client = self.start()
        loaded = self.loaded(self.server, "frontend")
        self.assertEqual(loaded["call"], {"ok": {"n": 1}})
        web = self.process_of(client, loaded)
        # A mount namespace of its own, whose root lacks the user's files
        # and the project's, which the client's own process sees.
        self.assertNotEqual(namespace(web), namespace(client.process.pid))
        # (WebKit mounts what the web process needs of the data directory, so
        # the home directory's path is there, with nothing of it but that.)
        for path in (secret, PROJECT + "/CMakeLists.txt", "/root"):
            self.assertTrue(sees(client.process.pid, path), path)
            self.assertFalse(sees(web, path), path)
        # Every web process of the client is confined alike.
        for pid in web_processes(client):
            self.assertNotEqual(namespace(pid), namespace(client.process.pid))
        self.assertNotIn(OFF_LINE, client.stderr())


def gate():
    """A page entry that answers once the test lets it, with the event that
    lets it: a page that fetches it waits for the test."""
    event = threading.Event()

    def entry(handler):
        event.wait(120)
        return ("go", "text/plain")

    return event, entry


# Each page waits, once it has reported, until the test has found its web
# process, then goes on to the next page.
GO = "await fetch('/go', {cache: 'no-store'}); "


class ProcessPerSiteTest(SandboxCase):
    def setUp(self):
        self.first_gate, first = gate()
        self.other_gate, other = gate()
        # The frontend, a document of another site, and the frontend again.
        self.pages = {"/": marked("frontend", GO + f"location.href = '{OTHER_SITE}/';"),
                      "/go": first, "/again": marked("again")}
        self.other_pages = {"/": marked("other", GO + f"location.href = '{FRONTEND}/again';"),
                            "/go": other}
        super().setUp()

    def test_each_site_runs_in_a_web_process_of_its_own(self):
        client = self.start()
        frontend = self.loaded(self.server, "frontend")
        first = self.process_of(client, frontend)
        self.first_gate.set()
        other = self.loaded(self.other, "other")
        other_process = self.process_of(client, other)
        self.other_gate.set()
        again = self.loaded(self.server, "again")
        again_process = self.process_of(client, again)
        self.assertEqual(frontend["call"], {"ok": {"n": 1}})
        self.assertEqual(other["call"],
                         {"err": "Command plugin:echo|echo not allowed by ACL"})
        self.assertEqual(again["call"], {"ok": {"n": 1}})
        self.assertNotEqual(first, other_process)
        self.assertNotEqual(again_process, other_process)
        # Each in a sandbox of its own.
        self.assertEqual(len({namespace(pid) for pid in (first, other_process)}), 2)


# A document of another site that keeps calling, as fast as it can, while it
# navigates to the frontend: the calls it sends late, from the process the
# web view is leaving, must not be taken for the frontend's (each would park
# a body for the frontend's document). The frontend counts what is parked.
FLOOD = r"""<script>
const B = window.__HALVENOR_BRIDGE__;
async function flood() {
  // Over the message interface when the page's policy blocks the scheme:
  // the first call finds out.
  try { await B.invoke('plugin:echo|park', {count: 1, size: 1}); } catch (e) {}
  let sent = 0;
  const burst = () => {
    for (let i = 0; i < 50; i++) {
      B.invoke('plugin:echo|park', {count: 1, size: 1}).catch(() => {});
      sent += 1;
    }
    if (sent === 2000) location.href = FRONTEND + '/counted';
    setTimeout(burst, 0);
  };
  burst();
}
flood();
</script>"""

COUNTED = REPORT_SCRIPT + r"""<script>
const B = window.__HALVENOR_BRIDGE__;
(async () => {
  // Late calls of the document before keep arriving for a while.
  await new Promise(resolve => setTimeout(resolve, 1500));
  report('counted', {parked: await B.invoke('plugin:echo|parked', {})});
})();
</script>"""


class LateCallsTest(SandboxCase):
    # The frontend sends the client to the other site's flooding page.
    pages = {"/": f"<!doctype html><script>location.href = '{OTHER_SITE}/';</script>",
             "/counted": COUNTED}

    def flood_page(self, blocked):
        body = (f"<!doctype html><html><head>{REPORT_SCRIPT}<script>const FRONTEND = "
                f"'{FRONTEND}';</script></head><body>{FLOOD}</body></html>")
        return (body, PAGE_TYPE, [CSP] if blocked else [])

    def check(self, blocked):
        self.other = TestServer(frontend_port() + 1, {"/": self.flood_page(blocked)},
                                host=OTHER_HOST).__enter__()
        self.addCleanup(self.other.__exit__, None, None, None)
        client = self.start()
        counted = self.server.reports.wait_kind("counted", timeout=120)
        self.assertEqual(counted["parked"], {"count": 0, "bytes": 0})
        self.assertIsNone(client.process.poll())

    def test_late_calls_over_the_message_interface_reach_nothing(self):
        self.check(blocked=True)

    def test_late_calls_over_the_scheme_reach_nothing(self):
        self.check(blocked=False)


class UnconfinedTest(SandboxCase):
    pages = {"/": marked("frontend")}

    def test_without_a_usable_bubblewrap_the_client_runs_unconfined_and_says_so(self):
        # In a mount namespace of the client's own, bubblewrap is a program
        # that fails as it does where user namespaces are refused.
        stub = tempfile.NamedTemporaryFile("w", suffix=".sh", delete=False)
        self.addCleanup(os.unlink, stub.name)
        stub.write("#!/bin/sh\necho 'bwrap: setting up uid map: Permission denied' >&2\n"
                   "exit 1\n")
        stub.close()
        os.chmod(stub.name, 0o755)
        wrapper = ("unshare", "--mount", "--propagation", "private", "sh", "-c",
                   f'mount --bind "{stub.name}" /usr/bin/bwrap && exec "$@"', "wrapper")
        client = self.start(wrapper=wrapper)
        loaded = self.loaded(self.server, "frontend")
        self.assertEqual(loaded["call"], {"ok": {"n": 1}})
        web = self.process_of(client, loaded)
        self.assertEqual(namespace(web), namespace(client.process.pid))
        lines = [line for line in client.stderr().splitlines() if line.startswith(OFF_LINE)]
        self.assertEqual(lines, [
            OFF_LINE + "bubblewrap cannot create the sandbox's namespaces (bwrap: setting up "
            "uid map: Permission denied). Install the bubblewrap and xdg-dbus-proxy packages "
            "and allow this program unprivileged user namespaces (the Debian package's "
            "AppArmor profile does where AppArmor restricts them)."])


if __name__ == "__main__":
    unittest.main()
