"""One page load, one bridge, tried from hostile pages in the real web view:
what one document parks, listens for or creates reaches no later document,
a large reply made to travel by script arrives, calls of a document whose
navigation is still under way count as that document's, a menu that would
show without bound is refused while the bridge keeps answering, and the
images of earlier documents make room for a later one."""

import threading
import time
import unittest
import urllib.parse

from harness import REMOTE_HOST, frontend_port
from test_bridge import CSP
from test_hardening import HardeningCase, document

REMOTE = f"http://{REMOTE_HOST}:{frontend_port() + 1}" if frontend_port() else ""
FRONTEND = f"http://127.0.0.1:{frontend_port()}" if frontend_port() else ""
FETCH = "plugin:__HALVENOR_CHANNEL__|fetch"
NOT_FOUND = {"err": "data not found"}
PAGE_TYPE = "text/html; charset=utf-8"

# Fetches the bodies parked under `first` and the eight ids after it (five
# were parked, the rest are the next ones), as the page sees each fetch
# settle.
FETCH_AROUND = """<script>
async function attempt(cmd, payload, options) {
  try {
    const value = await B.invoke(cmd, payload, options);
    return {ok: value instanceof ArrayBuffer ? value.byteLength : value};
  } catch (e) { return {err: e}; }
}
async function fetchAround(first) {
  const outcomes = {};
  for (let id = first; id <= first + 8; id++) {
    outcomes[id] = await attempt('plugin:__HALVENOR_CHANNEL__|fetch', null,
                                 {headers: {'Halvenor-Channel-Id': String(id)}});
  }
  return outcomes;
}
</script>"""


def page(body, head=""):
    return document(FETCH_AROUND + body, head)


def gate():
    """A page entry that answers once the test lets it (for a page that must
    wait for the test), with the event that lets it."""
    event = threading.Event()

    def entry(handler):
        event.wait(120)
        return ("go", "text/plain")

    return event, entry


# --- a large reply made to travel by script --------------------------------------------

# The scheme is blocked, so calls go by the message interface; the options'
# own toJSON tells the native side the scheme is not blocked, which makes a
# large reply travel as a parked body the bridge fetches. The page also
# watches every object serialised anywhere on it through Object.prototype's
# toJSON: the fetch the bridge makes for the body must not pass it any.
LARGE_REPLY = """<script>
run(async function () {
  const seen = [];
  Object.defineProperty(Object.prototype, 'toJSON', {
    configurable: true, writable: true,
    value: function () {
      for (const key of Object.keys(this)) {
        seen.push(key);
        const value = this[key];
        if (typeof value === 'string' || typeof value === 'number') seen.push(String(value));
      }
      return this;
    }
  });
  await attempt('plugin:echo|echo', {});  // the scheme fails; the message interface from now on
  const big = {items: Array.from({length: 3000}, (_, i) => ({n: i, text: "it's " + i}))};
  const options = {toJSON() { return {customProtocolIpcBlocked: false}; }};
  const echoed = await attempt('plugin:echo|echo', big, options);
  const bytes = await attempt('plugin:echo|bytes', {size: 5000}, options);
  const after = await attempt('plugin:echo|echo', {still: 'here'});
  delete Object.prototype.toJSON;
  report('large', {
    size: JSON.stringify(big).length,
    equal: JSON.stringify(echoed.ok) === JSON.stringify(big),
    bytes, after, errors: ERRORS,
    sawChannelHeader: seen.some(text => /channel-id/i.test(text)),
    sawFetch: seen.some(text => text.includes('__HALVENOR_CHANNEL__')),
    seenCount: seen.length,
  });
});
</script>"""


class LargeReplyTest(HardeningCase):
    pages = {"/": (page(LARGE_REPLY), PAGE_TYPE, [CSP])}

    def test_a_large_reply_made_to_travel_by_script_is_delivered(self):
        self.client.window_id()
        out = self.report("large")
        self.assertGreater(out["size"], 8192)
        self.assertTrue(out["equal"])
        # Bytes fetched by the message interface arrive as their numbers.
        self.assertEqual(out["bytes"], {"ok": [i % 256 for i in range(5000)]})
        self.assertEqual(out["after"], {"ok": {"still": "here"}})
        # The page's hook ran (it saw its own options), never on the bridge's
        # fetch of the parked bodies.
        self.assertGreater(out["seenCount"], 0)
        self.assertFalse(out["sawChannelHeader"])
        self.assertFalse(out["sawFetch"])
        self.assertEqual(out["errors"], [])
        self.assertIsNone(self.client.process.poll())


# --- parked bodies belong to their document ---------------------------------------------

PARK = """<script>
run(async function () {
  const phase = sessionStorage.getItem('phase') || 'park';
  if (phase === 'park') {
    const first = await B.invoke('plugin:echo|park', {count: 5, size: 9000});
    // The document that parked them can fetch them.
    const own = await attempt('plugin:__HALVENOR_CHANNEL__|fetch', null,
                              {headers: {'Halvenor-Channel-Id': String(first)}});
    sessionStorage.setItem('phase', 'reloaded');
    sessionStorage.setItem('first', String(first));
    await report('parked', {first, own});
    location.reload();
    return;
  }
  if (phase === 'reloaded') {
    const first = Number(sessionStorage.getItem('first'));
    const left = await B.invoke('plugin:echo|parked', {});
    const outcomes = await fetchAround(first);
    const again = await B.invoke('plugin:echo|park', {count: 5, size: 9000});
    sessionStorage.setItem('phase', 'done');
    await report('reloaded', {first, left, outcomes, again});
    location.assign('REMOTE/steal?first=' + again);
  }
});
</script>""".replace("REMOTE", REMOTE)

STEAL = """<script>
run(async function () {
  const first = Number(new URLSearchParams(location.search).get('first'));
  report('stolen', {first, outcomes: await fetchAround(first)});
});
</script>"""


class ParkedBodiesTest(HardeningCase):
    pages = {"/": page(PARK)}
    remote_pages = {"/steal": page(STEAL)}

    def test_no_later_document_of_any_origin_fetches_an_earlier_ones_bodies(self):
        self.client.window_id()
        parked = self.report("parked")
        self.assertEqual(parked["own"], {"ok": 9000})
        reloaded = self.report("reloaded")
        self.assertEqual(reloaded["outcomes"],
                         {str(parked["first"] + offset): NOT_FOUND for offset in range(9)})
        # The reload freed what the first document left parked.
        self.assertEqual(reloaded["left"], {"count": 0, "bytes": 0})
        stolen = self.report("stolen", server=self.remote)
        self.assertEqual(stolen["first"], reloaded["again"])
        self.assertEqual(stolen["outcomes"],
                         {str(reloaded["again"] + offset): NOT_FOUND for offset in range(9)})


MEMORY = """<script>
run(async function () {
  if (!sessionStorage.getItem('parked')) {
    await B.invoke('plugin:echo|echo', {});
    await report('start');
    await fetch('/go');  // the test has read the resident size
    await B.invoke('plugin:echo|park', {count: 1000, size: 1048576});
    sessionStorage.setItem('parked', '1');
    await report('parked', {parked: await B.invoke('plugin:echo|parked', {})});
    await fetch('/reload');
    location.reload();
    return;
  }
  report('reloaded', {parked: await B.invoke('plugin:echo|parked', {})});
});
</script>"""


class ParkedMemoryTest(HardeningCase):
    def setUp(self):
        self.go, go = gate()
        self.reload, reload = gate()
        self.pages = {"/": page(MEMORY), "/go": go, "/reload": reload}
        super().setUp()

    def test_unfetched_bodies_are_freed_when_their_document_is_replaced(self):
        self.client.window_id()
        self.report("start")
        start = self.client.rss()
        self.go.set()
        parked = self.report("parked")
        self.assertEqual(parked["parked"], {"count": 1000, "bytes": 1000 << 20})
        full = self.client.rss()
        self.reload.set()
        self.assertEqual(self.report("reloaded")["parked"], {"count": 0, "bytes": 0})
        after = self.client.rss()
        mib = 1 << 20
        print(f"\nresident size: {start / mib:.0f} MiB at the start, {full / mib:.0f} MiB with "
              f"1,000 bodies of 1 MiB parked, {after / mib:.0f} MiB after the reload")
        self.assertGreater(full - start, 900 * mib)
        self.assertLess(after - start, 50 * mib)


# --- listeners of an earlier document ------------------------------------------------------

LISTEN_THEN_LEAVE = """<script>
run(async function () {
  const ids = [];
  for (const target of [{kind: 'Window', label: 'main'}, {kind: 'Any'},
                        {kind: 'WebviewWindow', label: 'main'}]) {
    ids.push(await B.invoke('plugin:event|listen', {event: 'halvenor://resize', target,
                                                    handler: B.transformCallback(() => {})}));
  }
  await report('listening', {ids});
  location.assign('REMOTE/hijack');
});
</script>""".replace("REMOTE", REMOTE)

# Defines the listener table before the bridge would make it, arms entries
# for every id an earlier document may have had, and waits for the window to
# be resized from outside.
HIJACK = """<script>
const received = [];
const table = {};
window.__internal_unstable_listeners_object_id__ = table;
const own = window.__internal_unstable_listeners_object_id__ === table;
const entries = {};
for (let id = 0; id < 64; id++) {
  entries[id] = {target: {kind: 'Any'},
                 handlerId: B.transformCallback(e => received.push({id: e.id, payload: e.payload}))};
}
// Whatever table the page sees, it fills.
try { window.__internal_unstable_listeners_object_id__['halvenor://resize'] = entries; } catch (e) {}
const width = window.innerWidth;
window.addEventListener('resize', function once() {
  window.removeEventListener('resize', once);
  run(async function () {
    // A round trip through the native side, then time for any delivery the
    // resize produced to run: an absence can only be waited for.
    await attempt('plugin:__HALVENOR_CHANNEL__|fetch', null, {headers: {'Halvenor-Channel-Id': '0'}});
    await new Promise(resolve => setTimeout(resolve, 1500));
    report('resized', {received, width, now: window.innerWidth});
  });
});
report('armed', {own});
</script>"""


class ListenerTableTest(HardeningCase):
    window_manager = True
    pages = {"/": page(LISTEN_THEN_LEAVE)}
    remote_pages = {"/hijack": page(HIJACK)}

    def test_a_later_document_that_defines_the_table_hears_no_earlier_listener(self):
        window = self.client.window_id()
        self.assertEqual(len(self.report("listening")["ids"]), 3)
        armed = self.report("armed", server=self.remote)
        # The bridge made the table before any page script: the page's own
        # object did not replace it.
        self.assertFalse(armed["own"])
        self.client.x("xdotool", "windowsize", window, "900", "700")
        out = self.report("resized", server=self.remote)
        self.assertNotEqual(out["now"], out["width"])
        self.assertEqual(out["received"], [])


# --- a document that comes back by Back ---------------------------------------------------

# Every load holds the window open with a close-requested listener; the first
# one goes to another page, which goes back.
BACK_AND_FORTH = """<script>
const loads = Number(sessionStorage.getItem(location.pathname) || 0) + 1;
sessionStorage.setItem(location.pathname, String(loads));
window.addEventListener('pageshow', function (event) {
  run(async function () {
    if (location.pathname === '/away') {
      history.back();
      return;
    }
    await B.invoke('plugin:event|listen', {
      event: 'halvenor://close-requested', target: {kind: 'Window', label: 'main'},
      handler: B.transformCallback(e => report('close', {loads}))});
    await report('shown', {loads, persisted: event.persisted});
    if (loads === 1) location.assign('/away');
  });
});
</script>"""


class BackForwardTest(HardeningCase):
    window_manager = True
    pages = {"/": page(BACK_AND_FORTH), "/away": page(BACK_AND_FORTH)}

    def test_a_page_that_comes_back_is_a_new_document_whose_listeners_work(self):
        window = self.client.window_id()
        self.assertEqual(self.report("shown")["loads"], 1)
        back = self.server.reports.wait_for(
            lambda item: isinstance(item, dict) and item.get("kind") == "shown"
            and item.get("loads") == 2, 60, what="the page after Back")
        # Loaded again, not restored from a cache with a bridge that ended.
        self.assertFalse(back["persisted"])
        self.client.close_window(window)
        self.assertEqual(self.report("close"), {"kind": "close", "loads": 2})
        self.assertIsNone(self.client.process.poll())


# --- calls of a document whose navigation is still under way ----------------------------

# A remote page that cannot use the scheme starts a navigation to the
# frontend (directly or through a remote redirect) and keeps calling a
# granted command until it is replaced; the frontend's page takes seconds to
# come, so many calls are made while the navigation is provisional.
NAVIGATE_AND_CALL = """<script>
run(async function () {
  const first = await attempt('plugin:path|resolve_directory', {directory: 21});
  await report('ready', {first});
  location.assign(new URLSearchParams(location.search).get('to'));
  for (let n = 0; ; n++) {
    const outcome = await attempt('plugin:path|resolve_directory', {directory: 21});
    fetch('/report', {method: 'POST', keepalive: true,
                      body: JSON.stringify({kind: 'outcome', n, outcome})});
    await new Promise(resolve => setTimeout(resolve, 10));
  }
});
</script>"""

LANDING = """<script>report('landed', {});</script>"""
REFUSED = {"err": "Command plugin:path|resolve_directory not allowed by ACL"}


def slow(delay, entry):
    """A page entry that answers `entry` after `delay` seconds."""
    def answer(handler):
        time.sleep(delay)
        return entry
    return answer


class ProvisionalOriginCase(HardeningCase):
    """The remote page navigates to `target` (a path of the frontend, or of
    the remote server when `remote_target`)."""
    target = ""
    remote_target = False

    def setUp(self):
        target = (REMOTE if self.remote_target else FRONTEND) + self.target
        self.pages = {
            "/": document(f"<script>location.assign('{REMOTE}/start?to=' + "
                          f"encodeURIComponent('{target}'));</script>"),
            "/landing": slow(2.5, page(LANDING)),
        }
        self.remote_pages = {
            "/start": (page(NAVIGATE_AND_CALL), PAGE_TYPE, [CSP]),
            "/redirect": slow(1.5, ("", "text/plain", [("Location", FRONTEND + "/landing")],
                                    302)),
        }
        super().setUp()

    def check(self):
        self.client.window_id()
        ready = self.report("ready", server=self.remote)
        self.assertEqual(ready["first"], REFUSED)
        self.report("landed")
        outcomes = [item for item in self.remote.reports.all()
                    if isinstance(item, dict) and item.get("kind") == "outcome"]
        print(f"\n{len(outcomes)} calls made while the navigation was under way")
        self.assertGreaterEqual(len(outcomes), 5)
        self.assertEqual([item["outcome"] for item in outcomes], [REFUSED] * len(outcomes))


class ProvisionalNavigationTest(ProvisionalOriginCase):
    target = "/landing"

    def test_calls_during_a_navigation_to_the_frontend_are_the_remote_documents(self):
        self.check()


class ProvisionalRedirectTest(ProvisionalOriginCase):
    target = "/redirect"
    remote_target = True

    def test_calls_during_a_redirect_to_the_frontend_are_the_remote_documents(self):
        self.check()


# --- a menu that would show without bound ------------------------------------------------

# One item, placed 40 times in a submenu, that submenu 40 times in the next,
# and so on: each level shows 40 times the last. A heartbeat call runs the
# whole time.
SHARED_MENU = """<script>
run(async function () {
  let stop = false, beats = 0, beatsDuringAttack = null, longestBeatMs = 0;
  const heartbeat = (async function () {
    while (!stop) {
      // Back to back: a call is always on its way, also during the attack,
      // and a client that froze shows as one call that takes that long.
      const sent = performance.now();
      await B.invoke('plugin:echo|echo', {beat: beats});
      longestBeatMs = Math.max(longestBeatMs, performance.now() - sent);
      beats += 1;
    }
  })();
  const channel = () => '__CHANNEL__:' + B.transformCallback(() => {});
  const newMenu = (kind, options) => B.invoke('plugin:menu|new', {kind, options, handler: channel()});
  const [item] = await newMenu('MenuItem', {text: 'shared'});
  let current = [item, 'MenuItem'];
  const start = beats;
  const began = performance.now();
  const levels = [];
  for (let depth = 0; depth < 12; depth++) {
    const [rid] = await newMenu('Submenu', {text: 'level ' + depth});
    const outcome = await attempt('plugin:menu|append',
                                  {rid, kind: 'Submenu', items: Array(40).fill(current)});
    levels.push({depth, outcome});
    current = [rid, 'Submenu'];
    if ('err' in outcome) break;
  }
  // The deepest level as it stands (filled as far as the bound let it) is
  // shown as the menu bar.
  const [bar] = await newMenu('Menu', {});
  const placed = await attempt('plugin:menu|append', {rid: bar, kind: 'Menu', items: [current]});
  const shown = await attempt('plugin:menu|set_as_app_menu', {rid: bar});
  const attackMs = performance.now() - began;
  const after = await attempt('plugin:echo|echo', {after: true});
  // The heartbeat's call that was on its way when the attack ended counts:
  // it must be answered too.
  stop = true;
  await heartbeat;
  beatsDuringAttack = beats - start;
  report('menu', {levels, placed, shown: 'ok' in shown, beatsDuringAttack, longestBeatMs,
                  attackMs, after});
});
</script>"""

TOO_MANY = ("menu error: a menu can show at most 10000 items, each counted once for every "
            "place it appears")


class MenuBoundTest(HardeningCase):
    pages = {"/": page(SHARED_MENU)}

    def test_a_menu_of_shared_children_is_refused_while_calls_keep_answering(self):
        self.client.window_id()
        out = self.report("menu")
        print(f"\nbuilding and showing the menu took {out['attackMs']:.0f} ms; "
              f"{out['beatsDuringAttack']} heartbeat calls answered meanwhile, the longest "
              f"after {out['longestBeatMs']:.0f} ms")
        levels = out["levels"]
        # 40, then 40 x 41 items; the third level passes the bound part way.
        self.assertEqual([level["outcome"] for level in levels],
                         [{"ok": None}, {"ok": None}, {"err": TOO_MANY}])
        self.assertEqual(out["placed"], {"ok": None})
        self.assertTrue(out["shown"])
        self.assertEqual(out["after"], {"ok": {"after": True}})
        # The refusal comes before the main loop would stall on widgets: no
        # heartbeat call waited anywhere near the minutes a menu of millions
        # of items took to build (it froze the client at 1 GB and rising).
        self.assertGreater(out["beatsDuringAttack"], 0)
        self.assertLess(out["longestBeatMs"], 10000)
        self.assertIsNone(self.client.process.poll())
        self.assertLess(self.client.rss(), 1 << 30)


# --- images of earlier documents make room ----------------------------------------------

IMAGES = """<script>
run(async function () {
  const loads = Number(sessionStorage.getItem('loads') || 0) + 1;
  sessionStorage.setItem('loads', String(loads));
  const wanted = loads < 4 ? 3000 : 9000;
  let made = 0;
  const failures = [];
  for (let batch = 0; batch < wanted; batch += 500) {
    const calls = [];
    for (let i = batch; i < Math.min(wanted, batch + 500); i++) {
      calls.push(B.invoke('plugin:image|new', {rgba: [i % 256, 0, 0, 255], width: 1, height: 1})
        .then(() => { made += 1; }, e => { if (failures.length < 3) failures.push(e); }));
    }
    await Promise.all(calls);
  }
  await report('images', {loads, made, failures});
  if (loads < 4) location.reload();
});
</script>"""


class ImagesAfterReloadsTest(HardeningCase):
    pages = {"/": page(IMAGES)}

    def test_a_document_after_reloads_that_left_thousands_of_images_still_makes_images(self):
        self.client.window_id()
        for loads in range(1, 5):
            out = self.server.reports.wait_for(
                lambda item: isinstance(item, dict) and item.get("kind") in ("images", "failed")
                and item.get("loads", loads) == loads, 300, what=f"load {loads}")
            self.assertEqual(out.get("kind"), "images", out)
            self.assertEqual(out["failures"], [], loads)
            self.assertEqual(out["made"], 3000 if loads < 4 else 9000)


if __name__ == "__main__":
    unittest.main()
