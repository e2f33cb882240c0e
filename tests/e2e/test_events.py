"""The event channel in the real window: page listeners and emissions, the
target rules, window events produced by the window manager and the desktop
portal, the close veto, file drags, and listeners left behind by a reload."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import (HERE, Client, Display, REPORT_SCRIPT, SessionBus, TestServer, frontend_port,
                     require_app, wait_until)

# Page helpers. Every listener made by listener(name) reports each delivery it
# takes part in: the listeners one delivery script reaches share one event
# object, so they are grouped by it and reported once, after all of them ran,
# as {kind: 'delivery', event, payload, listeners: [names], ids: [event ids]}.
HELPERS = r"""<script>
const B = window.__HALVENOR_BRIDGE__;
const E = (command, args) => B.invoke('plugin:event|' + command, args);
const errors = [];
window.addEventListener('error', e => errors.push(String(e.message)));
window.addEventListener('unhandledrejection', e => errors.push(String(e.reason)));
const open = new Map();
function listener(name) {
  return B.transformCallback(function (e) {
    let record = open.get(e);
    if (!record) {
      record = {event: e.event, payload: e.payload, listeners: [], ids: []};
      open.set(e, record);
      setTimeout(function () { open.delete(e); report('delivery', record); }, 0);
    }
    record.listeners.push(name);
    record.ids.push(e.id);
  });
}
function listen(name, event, target) {
  return E('listen', {event: event, target: target, handler: listener(name)});
}
async function attempt(promise) {
  try { return {ok: await promise}; } catch (e) { return {err: e}; }
}
function until(predicate) {
  return new Promise(function (resolve, reject) {
    const end = Date.now() + 30000;
    (function poll() {
      if (predicate()) resolve();
      else if (Date.now() > end) reject(new Error('timed out waiting in the page'));
      else setTimeout(poll, 20);
    })();
  });
}
function run(main) {
  main().catch(e => report('failed', {error: String(e && e.stack || e)}));
}
const TARGETS = [
  ['any', {kind: 'Any'}],
  ['anyLabel', {kind: 'AnyLabel', label: 'main'}],
  ['window', {kind: 'Window', label: 'main'}],
  ['webview', {kind: 'Webview', label: 'main'}],
  ['webviewWindow', {kind: 'WebviewWindow', label: 'main'}],
  ['app', {kind: 'App'}],
];
async function listenAll(event) {
  for (const [name, target] of TARGETS) await listen(name, event, target);
}
</script>"""

NAME_TEXT = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."


def page(script):
    return (f"<!doctype html><html><head><meta charset='utf-8'>{REPORT_SCRIPT}{HELPERS}</head>"
            f"<body>events<script>run(async () => {{ {script} }});</script></body></html>")


class EventCase(unittest.TestCase):
    page = ""
    window_manager = True

    def setUp(self):
        require_app(self)
        self.display = Display(window_manager=self.window_manager).__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.server = TestServer(frontend_port(), {"/": self.page}).__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        self.bus = SessionBus().__enter__()
        self.addCleanup(self.bus.__exit__, None, None, None)
        self.home = tempfile.mkdtemp(prefix="halvenor-e2e-home-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def start(self):
        client = Client(self.display, self.bus, home=self.home).start()
        self.addCleanup(client.stop)
        return client

    def report(self, kind, timeout=60):
        item = self.server.reports.wait_for(
            lambda r: isinstance(r, dict) and r.get("kind") in (kind, "failed"), timeout,
            what=f"report {kind!r}")
        self.assertNotEqual(item["kind"], "failed", item.get("error"))
        return item

    def deliveries(self, event):
        return [r for r in self.server.reports.all()
                if r.get("kind") == "delivery" and r.get("event") == event]

    def delivery(self, event, payload=None, timeout=60):
        """The first delivery of the event (with this payload, when given)."""
        return self.server.reports.wait_for(
            lambda r: (isinstance(r, dict) and r.get("kind") == "delivery"
                       and r.get("event") == event
                       and (payload is None or r.get("payload") == payload)),
            timeout, what=f"a delivery of {event!r}")


class PageEmissionTest(EventCase):
    window_manager = False
    page = page(r"""
  // One handler registered twice for one name: two ids, two runs per emission.
  const calls = [];
  const same = B.transformCallback(e => calls.push({event: e.event, payload: e.payload, id: e.id}));
  const first = await E('listen', {event: 'ride-booked', target: {kind: 'Any'}, handler: same});
  const second = await E('listen', {event: 'ride-booked', target: {kind: 'Any'}, handler: same});
  const emitted = await E('emit', {event: 'ride-booked'});
  await until(() => calls.length >= 2);
  report('twice', {first, second, emitted, calls});

  // unregisterListener removes one listener's function from the page only.
  const kept = [], removed = [];
  const removedId = await E('listen', {event: 'unreg', target: {kind: 'Any'},
                                       handler: B.transformCallback(e => removed.push(e.id))});
  const keptId = await E('listen', {event: 'unreg', target: {kind: 'Any'},
                                    handler: B.transformCallback(e => kept.push(e.payload))});
  window.__HALVENOR_EVENT_INTERNALS__.unregisterListener('unreg', removedId);
  window.__HALVENOR_EVENT_INTERNALS__.unregisterListener('unreg', 123456789);
  window.__HALVENOR_EVENT_INTERNALS__.unregisterListener('never-listened', removedId);
  await E('emit', {event: 'unreg', payload: {seats: 4, note: "it's \\ \"fine\" ü"}});
  await until(() => kept.length >= 1);
  report('unregistered', {removedId, keptId, kept, removed});

  // Names: refused ones, and the empty and non-ASCII ones delivered intact.
  const refused = {};
  for (const name of ['with space', 'with.dot', "it's"]) {
    refused[name] = await attempt(E('emit', {event: name}));
  }
  refused.listen = await attempt(E('listen', {event: 'a b', target: {kind: 'Any'}, handler: 1}));
  const delivered = [];
  const named = B.transformCallback(e => delivered.push(e.event));
  for (const name of ['', 'Zürich/東京:ride_1-a']) {
    await E('listen', {event: name, target: {kind: 'Any'}, handler: named});
    await E('emit', {event: name});
  }
  await until(() => delivered.length >= 2);
  report('names', {
    refused, delivered,
    neverIssued: await attempt(E('unlisten', {event: 'ride-booked', eventId: 4000000000})),
    badTarget: await attempt(E('emit_to', {target: {kind: 'Nowhere'}, event: 'x'})),
    errors,
  });
""")

    def test_listen_emit_unregister_and_names(self):
        self.start()
        twice = self.report("twice")
        first, second = twice["first"], twice["second"]
        self.assertIsInstance(first, int)
        self.assertIsInstance(second, int)
        self.assertNotEqual(first, second)
        self.assertIsNone(twice["emitted"])
        self.assertEqual(twice["calls"], [
            {"event": "ride-booked", "payload": None, "id": first},
            {"event": "ride-booked", "payload": None, "id": second},
        ])

        unregistered = self.report("unregistered")
        self.assertEqual(unregistered["removed"], [])
        self.assertEqual(unregistered["kept"], [{"seats": 4, "note": "it's \\ \"fine\" ü"}])

        names = self.report("names")
        for name in ("with space", "with.dot", "it's"):
            self.assertEqual(names["refused"][name],
                             {"err": f"invalid args `event` for command `emit`: {NAME_TEXT}"})
        self.assertEqual(names["refused"]["listen"],
                         {"err": f"invalid args `event` for command `listen`: {NAME_TEXT}"})
        self.assertEqual(names["delivered"], ["", "Zürich/東京:ride_1-a"])
        self.assertEqual(names["neverIssued"], {"ok": None})
        self.assertTrue(names["badTarget"]["err"].startswith(
            "invalid args `target` for command `emit_to`: unknown variant `Nowhere`"),
            names["badTarget"])
        self.assertEqual(names["errors"], [])


class TargetsAndResizeTest(EventCase):
    page = page(r"""
  await listenAll('probe');
  await listenAll('halvenor://resize');
  for (const target of [{kind: 'Window', label: 'main'}, {kind: 'App'},
                        {kind: 'AnyLabel', label: 'main'}, {kind: 'Webview', label: 'main'}]) {
    await E('emit_to', {target, event: 'probe', payload: {to: target, deep: [1, {x: 'ü'}]}});
  }
  report('ready');
""")

    def test_emit_to_targets_and_a_real_resize(self):
        client = self.start()
        window = client.window_id()
        self.report("ready")
        expected = {
            "Window": ["any", "anyLabel", "window"],
            "App": ["any", "app"],
            "AnyLabel": ["any", "anyLabel", "window", "webview", "webviewWindow"],
            "Webview": ["any", "anyLabel", "webview"],
        }
        for kind, listeners in expected.items():
            target = {"kind": kind} if kind == "App" else {"kind": kind, "label": "main"}
            payload = {"to": target, "deep": [1, {"x": "ü"}]}
            delivery = self.delivery("probe", payload)
            self.assertEqual(delivery["listeners"], listeners, kind)

        # The window manager resizes the window; the page hears of the size
        # the X server reports (scale factor 1: physical = logical).
        client.x("xdotool", "windowsize", window, "900", "700")
        wait_until(lambda: (client.geometry(window).get("Width"),
                            client.geometry(window).get("Height")) == (900, 700),
                   timeout=30, what="the window manager's resize")
        geometry = client.geometry(window)
        size = {"width": geometry["Width"], "height": geometry["Height"]}
        self.delivery("halvenor://resize", size)
        resizes = self.deliveries("halvenor://resize")
        self.assertTrue(resizes)
        for delivery in resizes:
            self.assertEqual(delivery["listeners"], ["any", "window", "webviewWindow"])
            self.assertEqual(sorted(delivery["payload"]), ["height", "width"])


class CloseHeldTest(EventCase):
    page = page(r"""
  const handler = B.transformCallback(async e => {
    report('close', {event: e.event, payload: e.payload, id: e.id});
    await E('unlisten', {event: e.event, eventId: e.id});
    report('unlistened');
  });
  const id = await E('listen', {event: 'halvenor://close-requested',
                                target: {kind: 'Window', label: 'main'}, handler});
  report('ready', {id});
""")

    def test_a_window_listener_holds_the_window_open_until_it_unlistens(self):
        client = self.start()
        window = client.window_id()
        listener = self.report("ready")["id"]
        client.close_window(window)
        close = self.report("close")
        self.assertEqual(close, {"kind": "close", "event": "halvenor://close-requested",
                                 "payload": None, "id": listener})
        # The close was decided before the page heard of it: the window stays.
        self.assertIsNone(client.process.poll())
        self.assertIn("Map State: IsViewable", client.x("xwininfo", "-id", window))
        self.report("unlistened")
        # Every request is decided afresh: without the listener it closes.
        client.close_window(window)
        self.assertEqual(client.wait(30), 0, client.stderr())


class CloseNotHeldTest(EventCase):
    page = page(r"""
  await listen('any', 'halvenor://close-requested', {kind: 'Any'});
  await listen('anyLabel', 'halvenor://close-requested', {kind: 'AnyLabel', label: 'main'});
  await listen('otherWindow', 'halvenor://close-requested', {kind: 'Window', label: 'other'});
  report('ready');
""")

    def test_any_and_any_label_listeners_do_not_hold_the_window(self):
        client = self.start()
        window = client.window_id()
        self.report("ready")
        client.close_window(window)
        self.assertEqual(client.wait(30), 0, client.stderr())


class CloseAfterReloadTest(EventCase):
    page = page(r"""
  const loads = Number(sessionStorage.getItem('loads') || 0) + 1;
  sessionStorage.setItem('loads', String(loads));
  const handler = B.transformCallback(async e => {
    report('close', {loads});
    await E('unlisten', {event: e.event, eventId: e.id});
    report('unlistened');
  });
  const id = await E('listen', {event: 'halvenor://close-requested',
                                target: {kind: 'Window', label: 'main'}, handler});
  report('ready' + loads, {id});
  if (loads === 1) location.reload();
""")

    def test_a_listener_left_behind_by_a_reload_does_not_hold_the_window(self):
        client = self.start()
        window = client.window_id()
        first = self.report("ready1")
        second = self.report("ready2")
        self.assertNotEqual(first["id"], second["id"])
        # The new document's listener holds the window and hears the close.
        client.close_window(window)
        self.assertEqual(self.report("close"), {"kind": "close", "loads": 2})
        self.assertIsNone(client.process.poll())
        self.assertIn("Map State: IsViewable", client.x("xwininfo", "-id", window))
        # Once it unlistens, the first document's listener, still registered
        # but with no page left to answer it, does not keep the window open.
        self.report("unlistened")
        client.close_window(window)
        self.assertEqual(client.wait(30), 0, client.stderr())


class ThemeChangeTest(EventCase):
    window_manager = False
    page = page(r"""
  await listenAll('halvenor://theme-changed');
  report('ready');
""")

    def test_a_dark_colour_scheme_reaches_the_window_listeners(self):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address)
        portal = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "portal_standin.py"),
                                   "0"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)
        self.addCleanup(portal.stdout.close)
        self.addCleanup(portal.stdin.close)
        self.addCleanup(portal.wait)
        self.addCleanup(portal.kill)
        self.assertEqual(portal.stdout.readline().strip(), "ready")
        self.start()
        self.report("ready")
        portal.stdin.write("scheme 1\n")
        portal.stdin.flush()
        self.assertEqual(portal.stdout.readline().split(), ["changed", "1"])
        delivery = self.delivery("halvenor://theme-changed")
        self.assertEqual(delivery["payload"], "dark")
        self.assertEqual(delivery["listeners"], ["any", "window", "webviewWindow"])


class ReloadTest(EventCase):
    window_manager = False
    page = page(r"""
  const loads = Number(sessionStorage.getItem('loads') || 0) + 1;
  sessionStorage.setItem('loads', String(loads));
  const calls = [];
  const handler = B.transformCallback(e => calls.push({event: e.event, id: e.id}));
  const shared = await E('listen', {event: 'shared', target: {kind: 'Any'}, handler});
  if (loads === 1) {
    const oldOnly = await E('listen', {event: 'old-only', target: {kind: 'Any'}, handler});
    report('first', {shared, oldOnly});
    location.reload();
    return;
  }
  // The old document's listeners are still registered natively, so both
  // deliveries name their ids; this document has no functions for them.
  const oldOnly = await attempt(E('emit', {event: 'old-only', payload: 1}));
  const sharedEmit = await attempt(E('emit', {event: 'shared', payload: 2}));
  await until(() => calls.length >= 1);
  report('second', {shared, oldOnly, sharedEmit, calls, errors});
""")

    def test_deliveries_for_the_old_document_do_nothing(self):
        self.start()
        first = self.report("first")
        second = self.report("second")
        self.assertNotIn(second["shared"], (first["shared"], first["oldOnly"]))
        self.assertEqual(second["oldOnly"], {"ok": None})
        self.assertEqual(second["sharedEmit"], {"ok": None})
        # Only this document's own listener ran, once.
        self.assertEqual(second["calls"], [{"event": "shared", "id": second["shared"]}])
        self.assertEqual(second["errors"], [])


class DragTest(EventCase):
    page = page(r"""
  for (const event of ['enter', 'over', 'drop', 'leave']) {
    await listenAll('halvenor://drag-' + event);
  }
  report('ready');
""")
    LABELLED = ["any", "anyLabel", "window", "webview", "webviewWindow"]

    def test_dropped_files_reach_every_listener_labelled_main(self):
        client = self.start()
        window = client.window_id()
        self.report("ready")
        outcome = client.drag_files(window, ((600, 400), (620, 420), (640, 440)),
                                    "file:///tmp/a%20b.txt", "file:///tmp/c.txt",
                                    cleanup=self.addCleanup)
        self.assertEqual(outcome, [["end"]])
        paths = ["/tmp/a b.txt", "/tmp/c.txt"]
        drop = self.delivery("halvenor://drag-drop")
        enter = self.delivery("halvenor://drag-enter")
        self.assertEqual(drop["payload"]["paths"], paths)
        self.assertEqual(enter["payload"]["paths"], paths)
        # Positions are the web view's own, GTK's logical pixels: the web view
        # spans the window's width, below the menu bar.
        self.assertEqual(drop["payload"]["position"]["x"], 640)
        self.assertTrue(0 < drop["payload"]["position"]["y"] < 440, drop)
        # The drag entered at the first point, 40 pixels up and left of the
        # drop.
        self.assertEqual(enter["payload"]["position"],
                         {"x": 600, "y": drop["payload"]["position"]["y"] - 40})
        overs = self.deliveries("halvenor://drag-over")
        self.assertTrue(overs)
        for delivery in [enter, drop] + overs:
            self.assertEqual(delivery["listeners"], self.LABELLED, delivery)
        for over in overs:
            self.assertEqual(list(over["payload"]), ["position"])

    def test_a_drag_that_leaves_the_window(self):
        client = self.start()
        window = client.window_id()
        self.report("ready")
        client.drag_files(window, ((600, 400), (620, 420)), "file:///tmp/c.txt",
                          cleanup=self.addCleanup, release_on_source=True)
        leave = self.delivery("halvenor://drag-leave")
        self.assertIsNone(leave["payload"])
        self.assertEqual(leave["listeners"], self.LABELLED)
        self.assertEqual(self.deliveries("halvenor://drag-drop"), [])


if __name__ == "__main__":
    unittest.main()
