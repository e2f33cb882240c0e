"""Hostile and heavy use of the bridge in the real web view: thousands of
concurrent calls settle exactly once, a reload with thousands in flight
reaches no callback of the new document, every granted command
is refused to a remote page, frames reach nothing, page hooks never see the
invoke key, payloads nested as deeply as the page can write them are refused
with a clear text, and a killed web process leaves a usable client."""

import json
import os
import re
import signal
import subprocess
import threading
import time
import unittest

from harness import (HERE, REMOTE_HOST, REPORT_SCRIPT, Client, frontend_port, open_environment,
                     require_app, wait_until)
from test_bridge import CSP, HOOKS, KEY_MISMATCH

GRANTS_TOOL = os.environ.get("HALVENOR_E2E_GRANTS_TOOL", "")
# The reviewed list of the commands granted by default.
GRANTED_LIST = os.path.join(os.path.dirname(os.path.dirname(HERE)), "acl", "granted_commands.txt")
REMOTE_PORT = frontend_port() + 1 if frontend_port() else 0
UNKNOWN_ID = re.compile(r"no callback with id (\d+)\. The page may have been reloaded while a "
                        r"native operation was still running\.")
MENU_X, MENU_Y = 30, 12  # the "Navigate" entry, in window coordinates
RELOAD, MENU_ITEMS = 2, 3

# Installed first: what the console and the page's error events see.
WATCH = """<script>
const WARNINGS = [], ERRORS = [];
for (const [level, sink] of [['warn', WARNINGS], ['error', ERRORS]]) {
  const original = console[level];
  console[level] = function (...args) {
    sink.push(args.map(String).join(' '));
    return original.apply(console, args);
  };
}
window.addEventListener('error', e => ERRORS.push('page error: ' + e.message));
window.addEventListener('unhandledrejection', e => ERRORS.push('unhandled: ' + String(e.reason)));
</script>"""

HELPERS = """<script>
const B = window.__HALVENOR_BRIDGE__;
function run(main) {
  main().catch(e => report('failed', {error: String(e && e.stack || e), path: location.pathname}));
}
const unknownIds = () => WARNINGS.filter(w => w.includes('no callback with id'));
</script>"""


def document(body, head=""):
    return (f"<!doctype html><html><head>{WATCH}{REPORT_SCRIPT}{head}</head>"
            f"<body>{HELPERS}{body}</body></html>")


def granted_commands():
    """The allow table's identifiers, from the program's own catalog."""
    if not GRANTS_TOOL or not os.path.exists(GRANTS_TOOL):
        raise unittest.SkipTest("HALVENOR_E2E_GRANTS_TOOL is not set to halvenor_list_grants")
    return subprocess.run([GRANTS_TOOL], capture_output=True, text=True,
                          check=True).stdout.split()


def listed_commands():
    """The identifiers of the reviewed list, in its order: one a line, without
    its comment lines."""
    with open(GRANTED_LIST, encoding="utf-8") as handle:
        return [line for line in handle.read().splitlines() if line and not line.startswith("#")]


class HardeningCase(unittest.TestCase):
    pages = {}
    remote_pages = {}
    window_manager = False

    def setUp(self):
        require_app(self)
        open_environment(self, self.pages, self.remote_pages, self.window_manager)
        self.key_file = os.path.join(self.home, "invoke-key")
        self.client = Client(self.display, self.bus, home=self.home,
                             env={"HALVENOR_TEST_INVOKE_KEY_FILE": self.key_file}).start()
        self.addCleanup(self.client.stop)

    def invoke_key(self):
        with open(self.key_file) as handle:
            return handle.read()

    def report(self, kind, path=None, server=None, timeout=120):
        server = server or self.server

        def wanted(item):
            if not isinstance(item, dict):
                return False
            if item.get("kind") == "failed":
                raise AssertionError(f"the page failed: {item}")
            return item.get("kind") == kind and (path is None or item.get("path") == path)

        return server.reports.wait_for(wanted, timeout, what=f"report {kind!r} {path or ''}")


# --- exactly once under load --------------------------------------------------

# Each kind: the call, and what it must settle with. Granted calls reach the
# test family (answered on the main thread or, for delay, from the task pool)
# and the real path family; refused, unknown and failing ones get their texts.
LOAD = """<script>
const N = 10000;
const KINDS = [
  ['echo', i => ['plugin:echo|echo', {i}], (v, i) => v && v.i === i],
  ['delay', i => ['plugin:echo|delay', {ms: i % 3}], (v, i) => v && v.slept === i % 3],
  ['path', i => ['plugin:path|join', {paths: ['a', String(i)]}], (v, i) => v === 'a/' + i],
  ['refused', i => ['plugin:window|set_title', {title: 't'}],
   'Command plugin:window|set_title not allowed by ACL'],
  ['notFound', i => ['plugin:tray|new', {}], 'plugin tray not found'],
  ['badArgs', i => ['plugin:echo|label', {}],
   'invalid args `label` for command `label`: command label missing required key label'],
  ['familyError', i => ['plugin:path|dirname', {path: '/'}], 'path does not have a parent'],
];
run(async function () {
  // Over the message interface the first call switches transports alone,
  // so the switch's console warning is one, not ten thousand.
  await B.invoke('plugin:echo|echo', {});
  const settled = new Uint8Array(N);
  const wrong = [];
  const tally = {};
  const calls = [];
  const start = performance.now();
  for (let i = 0; i < N; i++) {
    const [name, make, expected] = KINDS[i % KINDS.length];
    const [command, payload] = make(i);
    const check = (outcome, value) => {
      settled[i] += 1;
      const good = outcome === 'ok' ? typeof expected === 'function' && expected(value, i)
                                    : value === expected;
      tally[name + ' ' + outcome] = (tally[name + ' ' + outcome] || 0) + 1;
      if (!good && wrong.length < 20) wrong.push({i, name, outcome, value});
    };
    calls.push(B.invoke(command, payload).then(v => check('ok', v), e => check('err', e)));
  }
  await Promise.all(calls);
  const seconds = (performance.now() - start) / 1000;
  // A reply sent twice would meet a callback that is gone; one more round
  // trip lets any such straggler arrive before the count.
  await B.invoke('plugin:echo|delay', {ms: 50});
  report('load', {
    path: location.pathname, seconds, tally, wrong,
    once: settled.filter(c => c === 1).length, never: settled.filter(c => c === 0).length,
    unknownIds: unknownIds().length, warnings: WARNINGS.slice(0, 5), errors: ERRORS,
    callbacksLeft: B.callbacks.size,
  });
  if (location.pathname === '/') location.assign('/blocked');
});
</script>"""


class LoadTest(HardeningCase):
    pages = {"/": document(LOAD),
             "/blocked": (document(LOAD), "text/html; charset=utf-8", [CSP])}

    def check_load(self, path):
        out = self.report("load", path, timeout=600)
        print(f"\n{path}: 10,000 concurrent calls settled in {out['seconds']:.1f} s")
        self.assertEqual(out["wrong"], [])
        self.assertEqual((out["once"], out["never"]), (10000, 0))
        self.assertEqual(sum(out["tally"].values()), 10000, out["tally"])
        self.assertEqual(out["tally"]["refused err"], 10000 // 7 + (1 if 10000 % 7 > 3 else 0))
        # No duplicate reply met a removed callback, and no callback is left.
        self.assertEqual(out["unknownIds"], 0, out["warnings"])
        self.assertEqual(out["callbacksLeft"], 0)
        self.assertEqual(out["errors"], [])
        return out

    def test_ten_thousand_mixed_calls_settle_exactly_once_on_both_transports(self):
        self.client.window_id()
        self.check_load("/")
        blocked = self.check_load("/blocked")
        # Every call but the first went by the message interface.
        self.assertEqual(len([w for w in blocked["warnings"] if "message interface" in w]), 1)
        self.assertIsNone(self.client.process.poll())


# --- a reload with calls in flight ----------------------------------------------

# The old document sends 10,000 calls and two slow ones last, then reloads at
# once. The new document registers callbacks of its own and makes its own
# calls; a slow call it makes after loading finishes after the old slow ones
# (one first-in, first-out task queue), so by its reply every old reply that
# will ever come has come.
RELOAD_PAGE = """<script>
const next = {'/': '/scheme', '/scheme': null};
run(async function () {
  const phase = sessionStorage.getItem(location.pathname) || 'send';
  if (phase === 'send') {
    await B.invoke('plugin:echo|echo', {});
    for (let i = 0; i < 10000; i++) {
      const kind = i % 3;
      B.invoke(kind === 0 ? 'plugin:echo|echo' : kind === 1 ? 'plugin:window|set_title'
                                                  : 'plugin:echo|label', {i});
    }
    B.invoke('plugin:echo|delay', {ms: 3000});
    B.invoke('plugin:echo|delay', {ms: 3000});
    sessionStorage.setItem(location.pathname, 'check');
    location.reload();
    return;
  }
  let received = 0;
  const own = [];
  for (let i = 0; i < 1000; i++) own.push(B.transformCallback(() => { received += 1; }));
  const echo = await B.invoke('plugin:echo|echo', {mine: true});
  const slow = await B.invoke('plugin:echo|delay', {ms: 3500});
  const ids = unknownIds().map(w => Number(/no callback with id (\\d+)/.exec(w)[1]));
  report('reloaded', {
    path: location.pathname, received, echo, slow,
    unknownIds: ids.length, hitOwn: ids.filter(id => own.includes(id)).length,
    others: WARNINGS.filter(w => !w.includes('no callback with id') &&
                                 !w.includes('message interface')),
    errors: ERRORS,
  });
  if (next[location.pathname]) location.assign(next[location.pathname]);
});
</script>"""


class ReloadTest(HardeningCase):
    # "/" goes by the message interface (its replies are scripts for the
    # document that made the call, dropped once it is gone); "/scheme" by the
    # custom scheme (its replies are responses to requests of a document
    # that is gone).
    pages = {"/": (document(RELOAD_PAGE), "text/html; charset=utf-8", [CSP]),
             "/scheme": document(RELOAD_PAGE)}

    def test_a_reload_with_ten_thousand_calls_in_flight_reaches_no_new_callback(self):
        self.client.window_id()
        for path in ("/", "/scheme"):
            out = self.report("reloaded", path, timeout=600)
            self.assertEqual(out["received"], 0, path)
            self.assertEqual(out["hitOwn"], 0, path)
            self.assertEqual(out["echo"], {"mine": True}, path)
            self.assertEqual(out["slow"], {"slept": 3500}, path)
            self.assertEqual(out["others"], [], path)
            self.assertEqual(out["errors"], [], path)
            print(f"\n{path}: {out['unknownIds']} unknown-id warnings in the new document")
            if path == "/":
                # Replies by script belong to the document that made the
                # call: none of the old document's reaches the new one.
                self.assertEqual(out["unknownIds"], 0)
            # By the scheme, requests that the unload aborted are sent again
            # by the message interface (the transport's fallback); one that
            # arrives after the new document committed counts as the new
            # document's, so its reply may reach it, only as the warning.
            self.assertLessEqual(out["unknownIds"], 10002)
        self.assertIsNone(self.client.process.poll())


# --- every granted command refused to a remote page -----------------------------------

REMOTE_PAGE = """<script>
run(async function () {
  const outcomes = {};
  for (const command of COMMANDS) {
    try {
      outcomes[command] = {ok: await B.invoke(command, {})};
    } catch (e) {
      outcomes[command] = {err: e};
    }
  }
  await report('remote', {path: location.pathname, outcomes, bridge: typeof B.invoke});
  if (location.pathname === '/first') location.assign('/second');
});
</script>"""


class RemoteOriginTest(HardeningCase):
    def setUp(self):
        self.commands = granted_commands()
        page = document(REMOTE_PAGE.replace("COMMANDS", json.dumps(self.commands)))
        self.pages = {"/": document(f"<script>location.assign("
                                    f"'http://{REMOTE_HOST}:{REMOTE_PORT}/first');</script>")}
        self.remote_pages = {"/first": page, "/second": page}
        super().setUp()

    def test_every_granted_command_is_refused_before_and_after_a_navigation(self):
        self.assertEqual(self.commands, listed_commands())
        self.client.window_id()
        for path in ("/first", "/second"):
            out = self.report("remote", path, server=self.remote)
            self.assertEqual(out["bridge"], "function")
            self.assertEqual(sorted(out["outcomes"]), sorted(self.commands))
            for command in self.commands:
                self.assertEqual(out["outcomes"][command],
                                 {"err": f"Command {command} not allowed by ACL"}, path)


# --- frames reach nothing ---------------------------------------------------------------

# Each frame looks for the bridge, then tries both roads to the native side
# with a well-formed call that would fire the parent's channel: the message
# handler with a guessed key and with none, and the custom scheme without a
# key and with a guessed one.
FRAME_PROBE = """<script>
let probed = false;
window.addEventListener('message', async function (event) {
  if (probed || !event.data || !event.data.channel) return;
  probed = true;
  const channel = event.data.channel;
  const probe = {
    frame: FRAME_NAME,
    origin: String(self.origin),
    bridge: typeof window.__HALVENOR_BRIDGE__,
    flag: typeof window.isHalvenorShell,
    ipc: typeof window.ipc,
    handler: typeof (window.webkit && window.webkit.messageHandlers &&
                     window.webkit.messageHandlers.ipc),
  };
  const call = key => JSON.stringify({
    cmd: 'plugin:echo|channel', callback: 31, error: 32,
    payload: {channel: '__CHANNEL__:' + channel, messages: [FRAME_NAME]},
    __HALVENOR_INVOKE_KEY__: key});
  if (probe.handler !== 'undefined') {
    window.webkit.messageHandlers.ipc.postMessage(call('guessed-key-00000000'));
    window.webkit.messageHandlers.ipc.postMessage(call(undefined));
  }
  const url = 'ipc://localhost/plugin%3Aecho%7Cchannel';
  const body = JSON.stringify({channel: '__CHANNEL__:' + channel, messages: [FRAME_NAME]});
  const headers = {'Content-Type': 'application/json', 'Halvenor-Callback': '31',
                   'Halvenor-Error': '32'};
  try {
    const response = await fetch(url, {method: 'POST', body, headers});
    probe.withoutKey = {status: response.status, text: await response.text()};
  } catch (e) { probe.withoutKey = {error: String(e)}; }
  fetch(url, {method: 'POST', body,
              headers: Object.assign({'Halvenor-Invoke-Key': 'guessed-key-00000000'}, headers)})
    .catch(() => {});
  event.source.postMessage(probe, '*');
});
</script>"""


def frame_document(name):
    return ("<!doctype html><html><body>" +
            FRAME_PROBE.replace("FRAME_NAME", json.dumps(name)) + "</body></html>")


def srcdoc(name):
    return frame_document(name).replace("&", "&amp;").replace('"', "&quot;")


FRAMES_PAGE = f"""
<iframe id="remote" src="http://{REMOTE_HOST}:{REMOTE_PORT}/frame"></iframe>
<iframe id="sandboxed" sandbox="allow-scripts" src="/frame"></iframe>
<iframe id="srcdoc" srcdoc="{srcdoc('srcdoc')}"></iframe>
<iframe id="sandboxedSrcdoc" sandbox="allow-scripts" srcdoc="{srcdoc('sandboxedSrcdoc')}"></iframe>
<script>
const fired = [];
const channel = B.transformCallback(message => fired.push(message));
const probes = [];
window.addEventListener('message', event => {{
  if (event.data && event.data.frame) probes.push(event.data);
}});
run(async function () {{
  const frames = Array.from(document.querySelectorAll('iframe'));
  // Asks every frame that has not answered yet, until all have: a frame
  // answers once, whenever its document is ready.
  while (probes.length < frames.length) {{
    for (const frame of frames) {{
      if (!probes.some(probe => probe.frame === frame.id)) {{
        frame.contentWindow.postMessage({{channel}}, '*');
      }}
    }}
    await new Promise(resolve => setTimeout(resolve, 100));
  }}
  await report('probes', {{probes}});
  // The test answers once every attempt the frames made has reached the
  // native side and been dropped there.
  await fetch('/go');
  report('frames', {{fired, errors: ERRORS}});
}});
</script>"""


class FramesTest(HardeningCase):
    def setUp(self):
        self.go = threading.Event()
        self.pages = {"/": document(FRAMES_PAGE), "/frame": frame_document("sandboxed"),
                      "/go": self.wait_for_go}
        self.remote_pages = {"/frame": frame_document("remote")}
        super().setUp()

    def wait_for_go(self, handler):
        self.go.wait(120)
        return ("go", "text/plain")

    def test_cross_origin_sandboxed_and_srcdoc_frames_run_nothing(self):
        self.client.window_id()
        probes = {probe["frame"]: probe for probe in self.report("probes")["probes"]}
        self.assertEqual(sorted(probes), ["remote", "sandboxed", "sandboxedSrcdoc", "srcdoc"])
        expected_drops = 0
        for name, probe in probes.items():
            # No bridge script runs in a sub-frame.
            self.assertEqual((probe["bridge"], probe["flag"], probe["ipc"]),
                             ("undefined", "undefined", "undefined"), name)
            # Without the key the scheme answers only that the key is missing,
            # or the frame may not reach it at all (a failed fetch); nothing
            # else may come back.
            self.assertTrue(set(probe["withoutKey"]) in ({"status", "text"}, {"error"}),
                            (name, probe["withoutKey"]))
            if "status" in probe["withoutKey"]:
                self.assertEqual(probe["withoutKey"], {
                    "status": 500, "text": "missing Halvenor-Invoke-Key header"}, name)
                # With a guessed key, a frame of an opaque origin ("null")
                # fails the Origin check; any other reaches the key check.
                if probe["origin"] != "null":
                    expected_drops += 1
            if probe["handler"] != "undefined":
                expected_drops += 1
        # Every guessed-key attempt arrived and was dropped without an answer.
        wait_until(lambda: self.client.stderr().count(KEY_MISMATCH) >= expected_drops,
                   timeout=60, what=f"{expected_drops} dropped calls")
        self.go.set()
        out = self.report("frames")
        self.assertEqual(out["fired"], [])
        self.assertEqual(self.client.stderr().count(KEY_MISMATCH), expected_drops)
        self.assertNotIn(self.invoke_key(), self.client.stderr())


# --- hooks never see the key ---------------------------------------------------------

# Complements the hooks of the bridge tests (fetch, Headers, Request, JSON,
# Object, Array, String, Function.prototype, Promise.prototype, console,
# postMessage, getters on Object.prototype): the Promise constructor, Reflect,
# Map (the callback registry is one), the text and random helpers the
# transport may use, timers, Error, and the page's attempts to put getters on
# the bridge itself. Every text these see, every error text the page meets
# and every console line must be free of the key.
EXTRA_HOOKS = """<script>
// More hooks, through the bridge tests' own watch (HOOKS, installed first).
(function () {
  const hook = window.hookFunction, record = window.recordSeen;
  const OriginalPromise = window.Promise;
  class WatchedPromise extends OriginalPromise {
    constructor(executor) {
      super(function (resolve, reject) {
        executor(value => { record(null, [value]); resolve(value); },
                 reason => { record(null, [reason]); reject(reason); });
      });
    }
  }
  window.Promise = WatchedPromise;
  const targets = [
    [OriginalPromise, ['resolve', 'reject', 'all', 'race']],
    [Reflect, ['apply', 'construct', 'get', 'set', 'ownKeys', 'getOwnPropertyDescriptor',
               'defineProperty', 'has']],
    [Map.prototype, ['set', 'get', 'has', 'delete']],
    [window, ['encodeURIComponent', 'decodeURIComponent', 'setTimeout', 'queueMicrotask',
              'Error', 'TypeError', 'atob', 'btoa']],
    [TextEncoder.prototype, ['encode']],
    [TextDecoder.prototype, ['decode']],
    [crypto, ['getRandomValues']],
    [Number.prototype, ['toString']],
    [Object.prototype, ['toString', 'hasOwnProperty', 'valueOf']],
    [Symbol, ['for']],
  ];
  for (const [owner, names] of targets) for (const name of names) hook(owner, name);
})();
</script>"""

HOOK_CALLS = """<script>
const PROBE = 'probe-value-0123456789abcdef';
run(async function () {
  const errors = [];
  // Getters and new members on the bridge itself: refused, and their error
  // texts are checked like everything else.
  // `plugins` is left out: it is the page's own table of plugin objects,
  // open to the page by design (only its members are frozen).
  for (const name of Reflect.ownKeys(B).filter(name => name !== 'plugins')) {
    try {
      Object.defineProperty(B, name, {get() { errors.push('getter ran ' + String(name)); }});
      errors.push('redefined ' + String(name));
    } catch (e) { errors.push(String(e)); }
  }
  try { B.invoke = () => 'replaced'; } catch (e) { errors.push(String(e)); }
  try { Object.defineProperty(B, 'extra', {get() { return 'x'; }}); } catch (e) { errors.push(String(e)); }
  // The plugin objects are frozen: a getter there is refused too.
  try {
    Object.defineProperty(B.plugins, 'watch', {get() { errors.push('plugins read'); return 1; }});
  } catch (e) { errors.push(String(e)); }
  const results = [];
  for (const [command, payload, options] of [
    ['plugin:echo|echo', {ride: [1, 2], probe: PROBE}, undefined],
    ['plugin:echo|echo', new Uint8Array([1, 2, 3]), {headers: {'X-Probe': PROBE}}],
    ['plugin:window|set_title', {}, undefined],
    ['plugin:echo|label', {}, undefined],
    ['plugin:echo|echo', {big: 10n}, undefined],
    ['plugin:echo|echo', {toJSON() { return PROBE; }}, undefined],
  ]) {
    try { results.push({ok: await B.invoke(command, payload, options)}); }
    catch (e) { results.push({err: String(e)}); errors.push(String(e)); }
  }
  const sources = Reflect.ownKeys(B).map(name => {
    const value = B[name];
    return String(name) + ' ' + (typeof value === 'function' ? Function.prototype.toString.call(value)
                                                             : JSON.stringify(value));
  });
  const texts = window.seenTexts();
  await report('hooks', {path: location.pathname, results, errors, sources,
                         console: WARNINGS.concat(ERRORS), texts,
                         sawProbe: texts.some(t => t.includes(PROBE)),
                         redefinedOrGetterRan: errors.filter(e => /^(redefined|getter ran|plugins read)/.test(e))});
  if (location.pathname === '/') location.assign('/blocked');
});
</script>"""


class HooksTest(HardeningCase):
    pages = {"/": document(HOOK_CALLS, head=HOOKS + EXTRA_HOOKS),
             "/blocked": (document(HOOK_CALLS, head=HOOKS + EXTRA_HOOKS),
                          "text/html; charset=utf-8", [CSP])}

    def check(self, path):
        out = self.report("hooks", path)
        key = self.invoke_key()
        self.assertEqual(len(out["results"]), 6, out["results"])
        self.assertEqual(out["results"][0], {"ok": {"ride": [1, 2],
                                                     "probe": "probe-value-0123456789abcdef"}})
        self.assertEqual(out["results"][2],
                         {"err": "Command plugin:window|set_title not allowed by ACL"})
        # The hooks saw what the page handed over, and the bridge stood firm.
        self.assertTrue(out["sawProbe"])
        self.assertEqual(out["redefinedOrGetterRan"], [])
        for group in ("texts", "errors", "sources", "console"):
            leaked = [text for text in out[group] if key in text]
            self.assertEqual(leaked, [], f"{path} {group}")

    def test_page_hooks_error_texts_and_console_never_show_the_key(self):
        self.client.window_id()
        self.check("/")
        self.check("/blocked")


# --- nesting as deep as the page can write ----------------------------------------------

DEEP_PAGE = """<script>
function nest(depth) { let value = 0; for (let i = 0; i < depth; i++) value = [value]; return value; }
// The transport writes payloads with a replacer function; measure that way too.
function stringifies(depth) {
  try {
    const value = nest(depth);
    JSON.stringify(value);
    JSON.stringify(value, (key, v) => v);
    return true;
  } catch (e) { return false; }
}
async function attempt(command, payload) {
  try { return {ok: await B.invoke(command, payload)}; }
  catch (e) { return {err: typeof e === 'string' ? e : {page: String(e)}}; }
}
run(async function () {
  // The deepest value this engine's JSON.stringify writes.
  let low = 1, high = 2;
  while (stringifies(high) && high < (1 << 22)) { low = high; high *= 2; }
  while (high - low > 1) {
    const middle = Math.floor((low + high) / 2);
    if (stringifies(middle)) low = middle; else high = middle;
  }
  const deepest = low;
  const received = [];
  await B.invoke('plugin:event|listen', {event: 'deep', target: {kind: 'Any'},
                                         handler: B.transformCallback(e => received.push(e))});
  // The transport's own writer (a heavier replacer) may give up short of
  // that depth with an error of the page's; halve until the text is sent.
  async function deepestSent(command, wrap) {
    for (let depth = deepest; ; depth = Math.floor(depth / 2)) {
      const outcome = await attempt(command, wrap(nest(depth)));
      if (typeof outcome.err === 'string' || depth <= 256) return {depth, outcome};
    }
  }
  // An array payload travels as bytes, so the value goes inside an object.
  const echoSent = await deepestSent('plugin:echo|echo', value => ({v: value}));
  const emitSent = await deepestSent('plugin:event|emit', value => ({event: 'deep', payload: value}));
  const out = {
    deepest,
    echoDepth: echoSent.depth,
    echoDeepest: echoSent.outcome,
    emitDepth: emitSent.depth,
    emitDeepest: emitSent.outcome,
    echoAtBound: await attempt('plugin:echo|echo', {v: nest(127)}),
    emitAtBound: await attempt('plugin:event|emit', {event: 'deep', payload: nest(126)}),
  };
  out.echoAtBoundEqual = JSON.stringify(out.echoAtBound.ok) === JSON.stringify({v: nest(127)});
  delete out.echoAtBound;
  // Text no JSON.stringify wrote: a million levels by the message handler
  // and by the scheme (with a made-up key: the body is read before the key
  // is compared).
  window.webkit.messageHandlers.ipc.postMessage('['.repeat(1000000));
  const response = await fetch('ipc://localhost/plugin%3Aecho%7Cecho', {
    method: 'POST', body: '['.repeat(1000000),
    headers: {'Content-Type': 'application/json', 'Halvenor-Invoke-Key': 'made-up-key-0000000',
              'Halvenor-Callback': '1', 'Halvenor-Error': '2'}});
  out.schemeText = {status: response.status, text: await response.text()};
  out.afterwards = await attempt('plugin:echo|echo', {still: 'here'});
  while (!ERRORS.some(e => e.startsWith('JSON error'))) await new Promise(r => setTimeout(r, 50));
  out.deliveredAtBound = received.length === 1 &&
      JSON.stringify(received[0].payload) === JSON.stringify(nest(126));
  out.consoleErrors = ERRORS;
  report('deep', out);
});
</script>"""


class DeepJsonTest(HardeningCase):
    pages = {"/": document(DEEP_PAGE)}

    def test_payloads_nested_as_deep_as_the_page_writes_are_refused_with_a_clear_text(self):
        self.client.window_id()
        out = self.report("deep", timeout=300)
        print(f"\nJSON.stringify in this web view writes up to {out['deepest']:,} levels")
        self.assertGreater(out["deepest"], 128)
        print(f"the transport sent {out['echoDepth']:,} levels by echo, "
              f"{out['emitDepth']:,} by emit")
        self.assertGreater(min(out["echoDepth"], out["emitDepth"]), 256, out)
        too_deep = "JSON nested deeper than 128 levels (at byte "
        # The echo body is {"v": value}: its 129th level is byte 5 + 127.
        self.assertEqual(out["echoDeepest"], {"err": too_deep + "132)"})
        self.assertTrue(out["emitDeepest"]["err"].startswith(too_deep), out["emitDeepest"])
        # At the bound, values travel both ways.
        self.assertTrue(out["echoAtBoundEqual"])
        self.assertEqual(out["emitAtBound"], {"ok": None})
        self.assertTrue(out["deliveredAtBound"])
        # By the message handler the envelope is a level of its own, so the
        # made-up text of brackets fails one byte later.
        self.assertEqual(out["consoleErrors"], ["JSON error: " + too_deep + "129)"])
        self.assertEqual(out["schemeText"], {"status": 500, "text": too_deep + "128)"})
        self.assertEqual(out["afterwards"], {"ok": {"still": "here"}})
        self.assertIsNone(self.client.process.poll())


# --- a killed web process ------------------------------------------------------------

# Each load reports, then makes slow calls that are still pending when the
# test kills the web process; the second load goes by the message interface.
KILL_PAGE = """<script>
run(async function () {
  const first = await B.invoke('plugin:echo|echo', {load: LOAD});
  for (let i = 0; i < 20; i++) B.invoke('plugin:echo|delay', {ms: 3000});
  for (let i = 0; i < 20; i++) B.invoke('plugin:echo|echo', {i});
  report('pending', {load: LOAD, first});
});
</script>"""


class WebProcessKillTest(HardeningCase):
    window_manager = True

    def setUp(self):
        self.loads = 0
        self.pages = {"/": self.page}
        super().setUp()

    def page(self, handler):
        self.loads += 1
        body = document(KILL_PAGE.replace("LOAD", str(self.loads)))
        headers = [CSP] if self.loads == 2 else []
        return (body, "text/html; charset=utf-8", headers)

    def kill_web_processes(self):
        pids = wait_until(lambda: self.client.descendants("WebKitWebProcess"),
                          what="the web process")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        wait_until(lambda: not set(pids) & set(self.client.descendants("WebKitWebProcess")),
                   what="the web process to go")

    def test_killing_the_web_process_leaves_a_usable_client(self):
        window = self.client.window_id()
        for load in (1, 2):
            out = self.report("pending")
            self.assertEqual(out, {"kind": "pending", "load": load, "first": {"load": load}})
            self.server.reports.clear()
            self.kill_web_processes()
            # The client has seen its web process end. The slow calls finish
            # after the kill, while the test goes on: their answers go
            # nowhere, and the client's exit status at the end shows it
            # lived through them.
            wait_until(lambda: self.client.stderr().count("the web process of web view 'main' "
                                                          "ended") == load, what="the end seen")
            self.assertIsNone(self.client.process.poll())
            self.assertEqual(self.client.window_id(), window)
            self.client.choose_menu_item(window, MENU_X, MENU_Y, RELOAD, MENU_ITEMS)
        out = self.report("pending")
        self.assertEqual(out["load"], 3)
        self.assertEqual(self.loads, 3)
        self.client.close_window(window)
        self.assertEqual(self.client.wait(30), 0)


if __name__ == "__main__":
    unittest.main()
