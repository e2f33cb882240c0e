"""The page bridge in the real web view: invoke from the first line, refusal
texts, the message-interface fallback, channels, the invoke key and frames
of other origins, and the local asset scheme."""

import json
import os
import time
import unittest

from harness import (REMOTE_HOST, REPORT_SCRIPT, Client, frontend_port, open_environment,
                     require_app)

# Runs before anything else on the page: the bridge must already be there.
FIRST_LINE = """<script>
window.__HALVENOR_BRIDGE__.invoke('plugin:echo|echo', {first: true})
  .then(r => report('first', {ok: r}), e => report('first', {err: e}));
</script>"""

HELPERS = """<script>
const B = window.__HALVENOR_BRIDGE__;
async function attempt(cmd, payload, options) {
  try {
    const value = await B.invoke(cmd, payload, options);
    return {ok: value instanceof ArrayBuffer ? Array.from(new Uint8Array(value)) : value};
  } catch (e) { return {err: e}; }
}
async function table(calls) {
  const out = {};
  for (const [name, cmd, payload, options] of calls) out[name] = await attempt(cmd, payload, options);
  return out;
}
</script>"""

KEY_MISMATCH = "ipc: dropped a call that did not carry this run's invoke key"

# Payloads that plain JSON text can carry as they are, and ones with a Map,
# bytes, a getter or a toJSON somewhere inside (in an array, past 64 levels,
# in an object without a prototype), which must still be converted.
ENCODING_CASES = """<script>
function nest(levels, inner) {
  let value = inner;
  for (let i = 0; i < levels; i++) value = {v: value};
  return value;
}
function encodingCases() {
  const bare = Object.create(null);
  bare.buf = new Uint8Array([5, 6]);
  bare.n = 1;
  return [
    ['plain', {rgba: Array.from({length: 1000}, (_, i) => i % 256),
               inner: {a: [{b: null}, true, 'x'], s: 'y', f: 1.5}}],
    ['mapInArray', {list: [1, 2, {m: new Map([['q', 4]])}]}],
    ['deepMap', nest(70, {m: new Map([['k', 2]])})],
    ['getterDateAndMap', {get g() { return 5; }, d: new Date(0),
                          inner: {m: new Map([['z', 3]])}}],
    ['nullPrototype', bare],
  ];
}
</script>"""


def nest(levels, inner):
    for _ in range(levels):
        inner = {"v": inner}
    return inner


ENCODING_EXPECTED = {
    "plain": {"rgba": [i % 256 for i in range(1000)],
              "inner": {"a": [{"b": None}, True, "x"], "s": "y", "f": 1.5}},
    "mapInArray": {"list": [1, 2, {"m": {"q": 4}}]},
    "deepMap": nest(70, {"m": {"k": 2}}),
    "getterDateAndMap": {"g": 5, "d": "1970-01-01T00:00:00.000Z", "inner": {"m": {"z": 3}}},
    "nullPrototype": {"buf": [5, 6], "n": 1},
}


def document(body, head=""):
    return (f"<!doctype html><html><head>{REPORT_SCRIPT}{head}</head>"
            f"<body>{HELPERS}{body}</body></html>")


class BridgeCase(unittest.TestCase):
    pages = {}
    remote_pages = {}

    def setUp(self):
        require_app(self)
        open_environment(self, self.pages, self.remote_pages)
        self.key_file = os.path.join(self.home, "invoke-key")
        self.client = Client(self.display, self.bus, home=self.home,
                             env={"HALVENOR_TEST_INVOKE_KEY_FILE": self.key_file}).start()
        self.addCleanup(self.client.stop)

    def invoke_key(self):
        with open(self.key_file) as handle:
            return handle.read()


class InvokeTest(BridgeCase):
    pages = {"/": document(FIRST_LINE + """<script>
table([
  ['echo', 'plugin:echo|echo', {a: [1, 'two'], b: null}],
  ['noPayload', 'plugin:echo|echo'],
  ['bytes', 'plugin:echo|echo', new Uint8Array([0, 1, 254, 255])],
  ['byteArray', 'plugin:echo|echo', [1, 2, 300]],
  ['mapAndBuffer', 'plugin:echo|echo', {m: new Map([['k', 1]]), buf: new Uint8Array([7]).buffer,
                                         own: {__HALVENOR_TO_IPC__: () => 'custom'}}],
  ['headers', 'plugin:echo|headers', {}, {headers: {'X-Ride': 'booked',
                                                    'Halvenor-Callback': '999'}}],
  ['notGranted', 'plugin:window|set_title', {title: 'x'}],
  ['noFamily', 'plugin:tray|new', {}],
  ['appCommand', 'foo', {}],
  ['capital', 'plugin:Echo|echo', {}],
  ['noBar', 'plugin:echo', {}],
  ['suffix', 'plugin:echo|echo|x', {}],
  ['missingArg', 'plugin:echo|label', {}],
  ['bytesForArgs', 'plugin:echo|label', new Uint8Array([1])],
  ['dropped', 'plugin:echo|drop', {}],
  ['fetchWithoutHeader', 'plugin:__HALVENOR_CHANNEL__|fetch', null],
].concat(encodingCases().map(([name, payload]) => [name, 'plugin:echo|echo', payload])))
  .then(out => report('table', out));
</script>""", head=ENCODING_CASES)}

    def test_calls_settle_with_their_values_and_texts(self):
        self.client.window_id()
        self.assertEqual(self.server.reports.wait_kind("first"), {"kind": "first",
                                                                  "ok": {"first": True}})
        out = self.server.reports.wait_kind("table")
        self.assertEqual(out["echo"], {"ok": {"a": [1, "two"], "b": None}})
        self.assertEqual(out["noPayload"], {"ok": {}})
        self.assertEqual(out["bytes"], {"ok": [0, 1, 254, 255]})
        self.assertEqual(out["byteArray"], {"ok": [1, 2, 44]})
        self.assertEqual(out["mapAndBuffer"], {"ok": {"m": {"k": 1}, "buf": [7], "own": "custom"}})
        for name, expected in ENCODING_EXPECTED.items():
            self.assertEqual(out[name], {"ok": expected}, name)
        headers = {name.lower(): value for name, value in out["headers"]["ok"].items()}
        self.assertEqual(headers["x-ride"], "booked")
        self.assertNotEqual(headers["halvenor-callback"], "999")
        # The key travels in its own header and in no other.
        key = self.invoke_key()
        self.assertEqual([name for name, value in headers.items() if key in value],
                         ["halvenor-invoke-key"])
        expected = {
            "notGranted": "Command plugin:window|set_title not allowed by ACL",
            "noFamily": "plugin tray not found",
            "appCommand": "Command foo not found",
            "capital": "Command plugin:Echo|echo not allowed by ACL",
            "noBar": "Command plugin:echo not allowed by ACL",
            "suffix": "Command plugin:echo|echo|x not allowed by ACL",
            "missingArg": "invalid args `label` for command `label`: command label missing "
                          "required key label",
            "bytesForArgs": "invalid args `label` for command `label`: command label expected a "
                            "value for key label but the IPC call used a bytes payload",
            "dropped": "the command finished without sending a reply",
            "fetchWithoutHeader": "missing channel id header",
        }
        for name, text in expected.items():
            self.assertEqual(out[name], {"err": text}, name)


class RemoteOriginTest(BridgeCase):
    pages = {"/": document("<script>location.href = 'http://%s:%d/away';</script>"
                           % (REMOTE_HOST, frontend_port() + 1))}
    remote_pages = {"/away": document("""<script>
table([
  ['echo', 'plugin:echo|echo', {}],
  ['tray', 'plugin:tray|new', {}],
  ['appCommand', 'foo', {}],
  ['fetch', 'plugin:__HALVENOR_CHANNEL__|fetch', null],
]).then(out => report('remote', Object.assign(out, {shell: window.isHalvenorShell})));
</script>""")}

    def test_a_page_of_another_origin_is_refused(self):
        self.client.window_id()
        out = self.remote.reports.wait_kind("remote")
        self.assertTrue(out["shell"])
        self.assertEqual(out["echo"], {"err": "Command plugin:echo|echo not allowed by ACL"})
        self.assertEqual(out["tray"], {"err": "Command plugin:tray|new not allowed by ACL"})
        self.assertEqual(out["appCommand"], {"err": "Command foo not allowed by ACL"})
        # The channel-data fetch is answered for every origin.
        self.assertEqual(out["fetch"], {"err": "missing channel id header"})


# Blocks the ipc scheme: every custom-scheme fetch fails, so the bridge falls
# back to the message interface.
CSP = ("Content-Security-Policy", "connect-src 'self'")

FALLBACK_PAGE = document("""<script>
const seen = [];
const warnings = [];
for (const level of ['warn', 'error', 'log']) {
  const original = console[level];
  console[level] = function (...args) {
    seen.push(args.map(a => String(a && a.stack ? a.message : a)).join(' '));
    if (level === 'warn') warnings.push(args.map(String).join(' '));
    return original.apply(console, args);
  };
}
let violations = 0;
document.addEventListener('securitypolicyviolation', () => { violations += 1; });

function bigArray() {
  const items = [];
  let size = 2;
  for (let i = 0; size < 20000; i++) {
    const item = {n: i, text: "it's a \\\\ back'slash \\"quote\\" \\u2028 line"};
    items.push(item);
    size += JSON.stringify(item).length + 1;
  }
  return items;
}

async function run() {
  if (sessionStorage.getItem('reloaded')) {
    // The reply of the old document's call must not arrive here: the native
    // side drops it with its document. A slow call of this document, made
    // after the old one, is answered after it (the task pool takes calls in
    // order, and replies reach the page in order).
    await attempt('plugin:echo|delay', {ms: 1200});
    report('afterReload', {warnings});
    return;
  }
  const first = await attempt('plugin:echo|echo', {n: 1});
  const later = [];
  for (let i = 0; i < 5; i++) later.push(await attempt('plugin:echo|echo', {n: i}));
  const big = bigArray();
  const echoed = await attempt('plugin:echo|echo', big);
  const refused = await attempt('plugin:tray|new', {});
  const encoded = {};
  for (const [name, payload] of encodingCases()) {
    encoded[name] = await attempt('plugin:echo|echo', payload);
  }
  const texts = seen.slice();
  for (const name of Object.getOwnPropertyNames(B).concat(['metadata'])) {
    const value = B[name];
    texts.push(name + ' ' + (typeof value === 'function' ? value.toString()
                                                        : JSON.stringify(value) || String(value)));
  }
  texts.push(window.ipc.postMessage.toString());
  report('fallback', {
    first, later, refused, encoded, warnings, violations, texts,
    bigSize: JSON.stringify(big).length,
    bigEqual: JSON.stringify(echoed.ok) === JSON.stringify(big),
  });
  sessionStorage.setItem('reloaded', '1');
  B.invoke('plugin:echo|delay', {ms: 1200});
  setTimeout(() => location.reload(), 200);
}
run();
</script>""", head=ENCODING_CASES)


class FallbackTest(BridgeCase):
    pages = {"/": (FALLBACK_PAGE, "text/html; charset=utf-8", [CSP])}

    def test_a_blocked_scheme_falls_back_to_the_message_interface(self):
        self.client.window_id()
        out = self.server.reports.wait_kind("fallback")
        self.assertEqual(out["first"], {"ok": {"n": 1}})
        self.assertEqual(out["later"], [{"ok": {"n": i}} for i in range(5)])
        self.assertEqual(out["refused"], {"err": "plugin tray not found"})
        self.assertEqual(out["encoded"], {name: {"ok": expected}
                                          for name, expected in ENCODING_EXPECTED.items()})
        # One failed fetch, one warning; every later call went by the message interface.
        self.assertEqual(len(out["warnings"]), 1, out["warnings"])
        self.assertIn("message interface", out["warnings"][0])
        self.assertEqual(out["violations"], 1)
        # A 20000-byte array arrives through JSON.parse of a string literal intact.
        self.assertGreaterEqual(out["bigSize"], 20000)
        self.assertTrue(out["bigEqual"])
        # No member, function source or console message shows the invoke key.
        key = self.invoke_key()
        self.assertEqual(len(key), 20)
        for text in out["texts"]:
            self.assertNotIn(key, text)

        # The old document's reply, sent by script, reaches no later document:
        # no reply meets an unknown callback there.
        after = self.server.reports.wait_kind("afterReload")
        self.assertEqual([w for w in after["warnings"] if "no callback with id" in w], [])
        self.assertEqual(len(after["warnings"]), 1, after["warnings"])  # its own fallback


CHANNEL_PAGE = document("""<script>
const received = [];
const done = new Promise(resolve => {
  // Parked messages arrive after their fetch, possibly after the end marker:
  // like a page's channel object, wait until every numbered message is in.
  let end = null;
  const id = B.transformCallback(message => {
    received.push(message.message instanceof ArrayBuffer
      ? {index: message.index, bytes: message.message.byteLength} : message);
    if (message.end) end = message.index;
    const numbered = received.filter(m => 'index' in m && !m.end).length;
    if (end !== null && numbered === end) resolve();
  });
  const big = 'x'.repeat(9000);
  attempt('plugin:echo|channel', {channel: '__CHANNEL__:' + id,
                                  messages: [{big}, 'small'], byteMessages: [2000, 10]})
    .then(reply => received.push({reply}));
});
done.then(async () => {
  const again = await attempt('plugin:__HALVENOR_CHANNEL__|fetch', null,
                              {headers: {'Halvenor-Channel-Id': '0'}});
  const badChannel = await attempt('plugin:echo|channel', {channel: 'channel:1'});
  report('channel', {received, again, badChannel});
});
</script>""")


class ChannelTest(BridgeCase):
    pages = {"/": CHANNEL_PAGE}

    def test_large_messages_are_parked_fetched_and_delivered_in_order(self):
        self.client.window_id()
        out = self.server.reports.wait_kind("channel")
        messages = sorted((m for m in out["received"] if "index" in m and not m.get("end")),
                          key=lambda m: m["index"])
        self.assertEqual([m["index"] for m in messages], [0, 1, 2, 3])
        self.assertEqual(messages[0]["message"], {"big": "x" * 9000})
        self.assertEqual(messages[1]["message"], "small")
        self.assertEqual(messages[2]["bytes"], 2000)
        self.assertEqual(messages[3]["bytes"], 10)
        self.assertIn({"end": True, "index": 4}, out["received"])
        # The parked body went to its fetch; a second fetch of data id 0 finds nothing.
        self.assertEqual(out["again"], {"err": "data not found"})
        self.assertEqual(out["badChannel"], {
            "err": "invalid args `channel` for command `channel`: invalid channel value "
                   "`channel:1`, expected a string in the `__CHANNEL__:ID` format"})


class InvokeKeyTest(BridgeCase):
    remote_port = frontend_port() + 1
    pages = {"/": document(f"""
<iframe id="frame" src="http://{REMOTE_HOST}:{remote_port}/frame"></iframe>
<script>
let fired = 0;
const channel = B.transformCallback(() => {{ fired += 1; }});
const message = (key) => JSON.stringify({{
  cmd: 'plugin:echo|channel', callback: 11, error: 12,
  payload: {{channel: '__CHANNEL__:' + channel, messages: [1]}},
  __HALVENOR_INVOKE_KEY__: key}});
// The page itself with a wrong key: dropped, never answered.
window.ipc.postMessage(message('wrong-key-000000000'));
let fetchSettled = false;
fetch('ipc://localhost/plugin%3Aecho%7Cecho', {{method: 'POST', body: '{{}}',
  headers: {{'Content-Type': 'application/json', 'Halvenor-Callback': '1',
            'Halvenor-Error': '2', 'Halvenor-Invoke-Key': 'wrong-key-000000000'}}}})
  .then(() => {{ fetchSettled = true; }}, () => {{ fetchSettled = true; }});
window.addEventListener('message', event => {{
  if (event.data === 'frame-done') {{
    // Channel messages that must not come can only be waited for.
    setTimeout(() => report('key', {{fired, fetchSettled}}), 1500);
  }}
}});
document.getElementById('frame').addEventListener('load', () => {{
  document.getElementById('frame').contentWindow.postMessage({{channel}}, '*');
}});
</script>""")}
    remote_pages = {"/frame": "<!doctype html>" + REPORT_SCRIPT + """<script>
window.addEventListener('message', async event => {
  const channel = event.data.channel;
  const probe = {
    bridge: typeof window.__HALVENOR_BRIDGE__,
    flag: typeof window.isHalvenorShell,
    ipc: typeof window.ipc,
    handler: typeof (window.webkit && window.webkit.messageHandlers &&
                     window.webkit.messageHandlers.ipc),
  };
  const call = (key) => JSON.stringify({
    cmd: 'plugin:echo|channel', callback: 21, error: 22,
    payload: {channel: '__CHANNEL__:' + channel, messages: [2]},
    __HALVENOR_INVOKE_KEY__: key});
  if (probe.handler !== 'undefined') {
    window.webkit.messageHandlers.ipc.postMessage(call('guessed-key-00000000'));
    window.webkit.messageHandlers.ipc.postMessage(call(undefined));
  }
  const headers = {'Content-Type': 'application/json', 'Halvenor-Callback': '21',
                   'Halvenor-Error': '22'};
  const body = JSON.stringify({channel: '__CHANNEL__:' + channel, messages: [3]});
  const url = 'ipc://localhost/plugin%3Aecho%7Cchannel';
  let withoutKey;
  try {
    const response = await fetch(url, {method: 'POST', body, headers});
    withoutKey = {status: response.status, text: await response.text()};
  } catch (e) { withoutKey = {error: String(e)}; }
  fetch(url, {method: 'POST', body,
              headers: Object.assign({'Halvenor-Invoke-Key': 'guessed-key-00000000'}, headers)});
  await report('frame', Object.assign(probe, {withoutKey}));
  parent.postMessage('frame-done', '*');
});
</script>"""}

    def test_nothing_runs_without_the_invoke_key(self):
        self.client.window_id()
        frame = self.remote.reports.wait_kind("frame")
        # Sub-frames get none of the bridge scripts.
        self.assertEqual((frame["bridge"], frame["flag"], frame["ipc"]),
                         ("undefined", "undefined", "undefined"))
        self.assertEqual(frame["withoutKey"], {"status": 500,
                                               "text": "missing Halvenor-Invoke-Key header"})
        out = self.server.reports.wait_kind("key")
        self.assertEqual(out["fired"], 0)
        self.assertFalse(out["fetchSettled"])
        key = self.invoke_key()
        stderr = self.client.stderr()
        self.assertNotIn(key, stderr)
        self.assertNotIn("wrong-key", stderr)
        self.assertNotIn("guessed-key", stderr)
        mismatches = [line for line in stderr.splitlines() if line == KEY_MISMATCH]
        # The page's own two wrong-key calls, the frame's handler message with
        # a guessed key and its fetch with one (a message without any key is
        # malformed and only logged to the console).
        self.assertEqual(len(mismatches), 4 if frame["handler"] != "undefined" else 2, stderr)


# Installed before any call: every function the transport could touch is
# replaced by one that records the texts it is handed (arguments, `this` and
# the strings inside them), and getters on Object.prototype watch the members
# fetch and JSON read. The test then checks that no recorded text holds the
# invoke key. A caller header with a known long value proves the recording
# works: the transport hands the caller's headers object to Object.keys.
HOOKS = """<script>
(function () {
  const seen = new Set();
  const ownKeys = Reflect.ownKeys, descriptor = Reflect.getOwnPropertyDescriptor;
  const apply = Reflect.apply, construct = Reflect.construct;
  const defineProperty = Object.defineProperty;
  const OriginalString = String, isArray = Array.isArray;
  let busy = false;
  function collect(value, depth) {
    if (typeof value === 'string') {
      if (value.length >= 16) seen.add(value);
      return;
    }
    if (value === null || (typeof value !== 'object' && typeof value !== 'function') || depth > 3) {
      return;
    }
    let keys;
    try { keys = ownKeys(value); } catch (e) { return; }
    for (const key of keys) {
      if (typeof key === 'string') collect(key, depth + 1);
      let d;
      try { d = descriptor(value, key); } catch (e) { continue; }
      if (d && 'value' in d) collect(d.value, depth + 1);
    }
  }
  function record(self, args) {
    if (busy) return;
    busy = true;
    try {
      collect(self, 0);
      for (let i = 0; i < args.length; i++) collect(args[i], 0);
    } finally { busy = false; }
  }
  function hook(owner, name) {
    const original = owner[name];
    if (typeof original !== 'function') return;
    const replacement = function (...args) {
      record(this, args);
      const result = new.target ? construct(original, args, new.target)
                                : apply(original, this, args);
      record(result, []);
      return result;
    };
    try { defineProperty(owner, name, {value: replacement, writable: true, configurable: true}); }
    catch (e) { owner[name] = replacement; }
  }
  const targets = [
    [window, ['fetch', 'Headers', 'Request', 'String', 'postMessage']],
    [Headers.prototype, ['set', 'append', 'get', 'has', 'delete', 'forEach', 'entries', 'keys',
                         'values']],
    [Request.prototype, ['clone', 'arrayBuffer', 'text', 'json']],
    [Response.prototype, ['json', 'text', 'arrayBuffer']],
    [JSON, ['stringify', 'parse']],
    [Object, ['keys', 'assign', 'entries', 'values', 'fromEntries', 'defineProperty',
              'getOwnPropertyNames', 'create', 'freeze']],
    [Array, ['isArray', 'from', 'of']],
    [Array.prototype, ['map', 'forEach', 'join', 'push', 'concat', 'slice']],
    [String.prototype, ['toLowerCase', 'toUpperCase', 'split', 'concat', 'replace', 'trim']],
    [Function.prototype, ['toString', 'call', 'apply', 'bind']],
    [Promise.prototype, ['then', 'catch']],
    [Uint8Array, ['from']],
    [ArrayBuffer, ['isView']],
    [console, ['log', 'warn', 'error', 'info', 'debug']],
    [window.webkit.messageHandlers.ipc, ['postMessage']],
  ];
  for (const [owner, names] of targets) for (const name of names) hook(owner, name);
  // For pages that hook more: the same watch over other functions.
  window.hookFunction = hook;
  window.recordSeen = record;
  for (const constructor of [Map, Uint8Array, ArrayBuffer, Array, Object]) {
    defineProperty(constructor, Symbol.hasInstance, {configurable: true, value: function (v) {
      record(this, [v]);
      return Function.prototype[Symbol.hasInstance].call(this, v);
    }});
  }
  const watched = ['headers', 'method', 'body', 'signal', 'window', 'mode', 'credentials', 'cache',
                   'redirect', 'referrer', 'referrerPolicy', 'integrity', 'keepalive', 'duplex',
                   'priority', 'toJSON', '__HALVENOR_TO_IPC__', '__HALVENOR_INVOKE_KEY__',
                   'Halvenor-Invoke-Key', 'halvenor-invoke-key', 'Content-Type', Symbol.iterator,
                   Symbol.toPrimitive];
  for (const name of watched) {
    defineProperty(Object.prototype, name, {configurable: true, get: function () {
      record(this, []);
      return undefined;
    }, set: function (value) { record(this, [value]); }});
  }
  window.seenTexts = () => Array.from(seen.values());
})();
</script>"""

KEY_PROBE_CALLS = """<script>
const PROBE = 'probe-value-0123456789abcdef';
const results = [];
let violations = 0;
document.addEventListener('securitypolicyviolation', () => { violations += 1; });
async function probeCalls() {
  for (const [cmd, payload, options] of [
    ['plugin:echo|echo', {ride: [1, 2]}, undefined],
    ['plugin:echo|echo', new Uint8Array([1, 2, 3]), {headers: {'X-Probe': PROBE}}],
    ['plugin:echo|echo', {m: new Map([['k', PROBE]])}, {headers: {'halvenor-invoke-key': 'x'}}],
    ['plugin:echo|label', {}, undefined],
  ]) {
    try { results.push({ok: await B.invoke(cmd, payload, options) !== undefined}); }
    catch (e) { results.push({err: typeof e}); }
  }
  const texts = window.seenTexts();
  await report('hooks', {path: location.pathname, results, texts, violations,
                         sawProbe: texts.includes(PROBE)});
  if (location.pathname === '/') location.assign('/blocked');
}
probeCalls();
</script>"""


class InvokeKeyHooksTest(BridgeCase):
    pages = {"/": "<!doctype html><html><head>" + HOOKS + REPORT_SCRIPT + "</head><body>" +
                  HELPERS + KEY_PROBE_CALLS + "</body></html>",
             "/blocked": ("<!doctype html><html><head>" + HOOKS + REPORT_SCRIPT +
                          "</head><body>" + HELPERS + KEY_PROBE_CALLS + "</body></html>",
                          "text/html; charset=utf-8", [CSP])}

    def check_hooks_saw_no_key(self, path):
        out = self.server.reports.wait_for(
            lambda item: item.get("kind") == "hooks" and item.get("path") == path,
            what=f"the hook report of {path}")
        self.assertEqual(len(out["results"]), 4, out["results"])
        self.assertEqual(out["results"][:3], [{"ok": True}] * 3)
        self.assertEqual(out["results"][3], {"err": "string"})
        # The recording works: the caller's header value was seen...
        self.assertTrue(out["sawProbe"])
        # ...and the key never was.
        key = self.invoke_key()
        leaked = [text for text in out["texts"] if key in text]
        self.assertEqual(leaked, [])

        return out

    def test_page_hooks_never_see_the_key_on_either_transport(self):
        self.client.window_id()
        self.assertEqual(self.check_hooks_saw_no_key("/")["violations"], 0)
        # The same page under a policy that blocks the custom scheme: the
        # calls go by the message interface.
        self.assertEqual(self.check_hooks_saw_no_key("/blocked")["violations"], 1)


MEMORY_PAGE = document("""<script>
// Warm-up, then the measured calls: 1 MiB bodies echoed back, refused by
// the ACL and sent to a family that is not registered; the server samples the
// client's resident size before and after.
async function run() {
  const body = new Uint8Array(1 << 20);
  for (let i = 0; i < body.length; i += 4096) body[i] = i & 255;
  const calls = [['plugin:echo|echo', 'bytes'], ['plugin:tray|new', 'plugin tray not found'],
                 ['plugin:window|set_title', 'Command plugin:window|set_title not allowed by ACL']];
  const outcomes = {};
  async function round(count) {
    for (let i = 0; i < count; i++) {
      const [cmd, expected] = calls[i % calls.length];
      const out = await attempt(cmd, body);
      const seen = out.ok ? (out.ok.length === body.length ? 'bytes' : 'short') : out.err;
      outcomes[seen] = (outcomes[seen] || 0) + 1;
      if (seen !== expected) outcomes['unexpected ' + seen] = 1;
    }
  }
  await round(60);
  await fetch('/rss?at=before');
  await round(MEASURED);
  await fetch('/rss?at=after');
  report('memory', {outcomes});
}
run();
</script>""")


class MemoryTest(BridgeCase):
    """Request bodies are released once their call is answered."""
    measured = 300

    def setUp(self):
        self.samples = {}
        self.pages = {"/": MEMORY_PAGE.replace("MEASURED", str(self.measured)),
                      "/rss": self.sample_rss}
        super().setUp()

    def sample_rss(self, handler):
        at = handler.path.split("at=")[-1]
        self.samples[at] = self.client.rss()
        return ("", "text/plain")

    def test_large_bodies_do_not_stay_in_memory(self):
        self.client.window_id()
        out = self.server.reports.wait_kind("memory", timeout=300)
        self.assertEqual(sum(out["outcomes"].values()), 60 + self.measured, out)
        self.assertFalse([k for k in out["outcomes"] if k.startswith("unexpected")], out)
        grown = self.samples["after"] - self.samples["before"]
        sent = self.measured << 20
        print(f"\nUI process grew by {grown / 2**20:.1f} MiB over {self.measured} calls of 1 MiB")
        # A body kept per call would grow it by the full 300 MiB; allocator
        # caches account for a few MiB at most.
        self.assertLess(grown, sent // 8)


class AssetSchemeTest(BridgeCase):
    pages = {"/": document("""<script>
async function probe(url) {
  try {
    const response = await fetch(url);
    return {status: response.status, type: response.headers.get('Content-Type'),
            text: await response.text()};
  } catch (e) { return {error: String(e)}; }
}
Promise.all([probe('halvenor://localhost/some/path?q=1#f'), probe('halvenor://localhost'),
             probe('halvenor://localhost/a%20b/')])
  .then(([path, bare, encoded]) => report('assets', {path, bare, encoded}));
</script>""")}

    def test_every_asset_request_is_answered_not_found(self):
        self.client.window_id()
        out = self.server.reports.wait_kind("assets")
        self.assertEqual(out["path"], {"status": 500, "type": "text/plain",
                                       "text": "asset not found: some/path"})
        self.assertEqual(out["bare"]["text"], "asset not found: index.html")
        self.assertEqual(out["encoded"]["text"], "asset not found: a b")


if __name__ == "__main__":
    unittest.main()
