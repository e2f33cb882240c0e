"""What a page receives is the value that was sent, on every road a value
takes to the page (the custom scheme's reply, a reply by script small and
parked, an event's payload, a channel's message inline and parked), for
values that an object literal would change ("__proto__", "constructor"),
line and paragraph separators, escapes, deep and wide values and numbers at
the edges of a double; and a call whose body the reader once took
quadratic time over is answered while a heartbeat keeps being answered."""

import unittest

from test_bridge import CSP
from test_hardening import HardeningCase, document

PAGE_TYPE = "text/html; charset=utf-8"

# The values, as JSON texts the page parses, and the comparison of what
# arrives with what was sent: the same kinds, the same own keys (in any
# order: the native side keeps an object's members sorted), plain
# prototypes, the same numbers and strings.
VALUES = r"""<script>
const TEXTS = {
  proto: '{"__proto__": {"a": 1, "__proto__": [2]}, "b": 2}',
  protoInArray: '[{"__proto__": null}, {"__proto__": "text"}, {"__proto__": []}]',
  constructor: '{"constructor": {"prototype": {"x": 1}}, "toString": "s", "hasOwnProperty": 0,' +
               ' "valueOf": null}',
  separators: '["\\u2028", "a\\u2029b", {"\\u2028": "\\u2029"}]',
  escapes: '["it\'s", "\\"q\\"", "back\\\\slash", "<\/script>", "\\u0000\\u001f\\n\\t",' +
           ' "caf\\u00e9 \\u6771 \\ud83d\\ude00"]',
  numbers: '[1.7976931348623157e308, -1.7976931348623157e308, 5e-324, 2.2250738585072014e-308,' +
           ' 9007199254740993, -9007199254740993, 1e21, 0.1, -0, 0, 123456789012345678901234567890,' +
           ' 18446744073709551615, -9223372036854775808]',
  deep: '[' .repeat(100) + '{"end": true}' + ']'.repeat(100),
  deepObjects: '{"a":'.repeat(100) + '"end"' + '}'.repeat(100),
  wideArray: '[' + Array.from({length: 5000}, (_, i) => i % 256).join(',') + ']',
  wideObject: '{' + Array.from({length: 2000}, (_, i) => '"k' + i + '": ' + i).join(',') + '}',
  scalars: '["", true, false, null, "__proto__"]',
};
const PAD = 'x'.repeat(9000);

function same(a, b, path) {
  if (typeof a !== typeof b) return path + ': ' + typeof a + ' against ' + typeof b;
  if (a === null || typeof a !== 'object') {
    return Object.is(a, b) ? null : path + ': ' + String(a) + ' against ' + String(b);
  }
  if (Array.isArray(a) !== Array.isArray(b)) return path + ': array against object';
  const expectedPrototype = Array.isArray(b) ? Array.prototype : Object.prototype;
  if (Object.getPrototypeOf(a) !== expectedPrototype) return path + ': not a plain prototype';
  const keysA = Object.keys(a).sort(), keysB = Object.keys(b).sort();
  if (JSON.stringify(keysA) !== JSON.stringify(keysB)) {
    return path + ': keys ' + JSON.stringify(keysA) + ' against ' + JSON.stringify(keysB);
  }
  for (const key of keysB) {
    const difference = same(a[key], b[key], path + '.' + key);
    if (difference) return difference;
  }
  return null;
}

// What arrives from a value sent: what JSON carries of it.
const expected = name => JSON.parse(JSON.stringify(JSON.parse(TEXTS[name])));
</script>"""

# The custom scheme's replies on the first page; then, on a page whose
# content security policy blocks the scheme, the same calls go by the
# message interface, whose replies come by script (and, with the options
# claiming the scheme works, large ones parked and fetched). Events and
# channels go by script whatever the transport.
CHECK = r"""<script>
const outcomes = {};
function check(route, name, received) {
  outcomes[route] = outcomes[route] || {};
  outcomes[route][name] = same(received, expected(name), name) || 'same';
}
async function settle(promise) {
  try { return {ok: await promise}; } catch (e) { return {err: String(e)}; }
}
</script>"""

SCHEME = CHECK + r"""<script>
run(async function () {
  for (const name of Object.keys(TEXTS)) {
    const value = JSON.parse(TEXTS[name]);
    const answer = await settle(B.invoke('plugin:echo|echo', {v: value}));
    check('scheme reply', name, answer.ok ? answer.ok.v : answer);
  }
  // A lone surrogate cannot be held as text by the native side: it is
  // refused with the reader's word for it, never changed on its way.
  const lone = await settle(B.invoke('plugin:echo|echo', {v: '\ud800'}));
  await report('scheme', {outcomes, lone, names: Object.keys(TEXTS), errors: ERRORS});
  location.href = '/blocked';
});
</script>"""

# The channel messages of one call of the test family's channel command,
# in index order: a parked message arrives after those sent inline, and
# after the end marker too.
SCRIPTS = CHECK + r"""<script>
function channelMessages(messages) {
  return new Promise((resolve, reject) => {
    const received = [];
    let count = null, arrived = 0;
    const id = B.transformCallback(message => {
      if (message.end) {
        count = message.index;
      } else {
        received[message.index] = message.message;
        arrived += 1;
      }
      if (count !== null && arrived === count) resolve(received);
    });
    B.invoke('plugin:echo|channel', {channel: '__CHANNEL__:' + id, messages}).catch(reject);
  });
}

run(async function () {
  // The scheme fails once and the message interface takes over.
  await settle(B.invoke('plugin:echo|echo', {}));
  const parkedOptions = {toJSON() { return {customProtocolIpcBlocked: false}; }};
  const payloads = [];
  const eventId = await B.invoke('plugin:event|listen', {
    event: 'delivered', target: {kind: 'Any'},
    handler: B.transformCallback(event => payloads.push(event.payload))});
  for (const name of Object.keys(TEXTS)) {
    const value = JSON.parse(TEXTS[name]);
    check('script reply', name, (await B.invoke('plugin:echo|echo', {v: value})).v);
    check('script reply parked', name,
          (await B.invoke('plugin:echo|echo', {v: value, pad: PAD}, parkedOptions)).v);
    await B.invoke('plugin:event|emit', {event: 'delivered', payload: value});
    // The delivery script was queued before the emit was answered; one more
    // round trip lets it run.
    await B.invoke('plugin:echo|echo', {});
    check('event payload', name, payloads.shift());
    const [small, large] = await channelMessages([{v: value}, {v: value, pad: PAD}]);
    check('channel message', name, small.v);
    check('channel message parked', name, large.v);
  }
  await B.invoke('plugin:event|unlisten', {event: 'delivered', eventId});
  report('scripts', {outcomes, errors: ERRORS, unknown: unknownIds()});
});
</script>"""

# The body that made the reader take time quadratic in the number of rows,
# whatever the invoke key, and a heartbeat call every few milliseconds while
# it is on its way: every call is answered, and the times are reported.
ROWS = r"""<script>
async function timed(rows) {
  const body = {label: 'rows', rows: Array.from({length: rows}, () => ({})),
                pad: Array(256).fill(1)};
  const beats = [];
  let done = false;
  const beating = (async () => {
    for (let i = 0; !done; i++) {
      const start = performance.now();
      const answer = await B.invoke('plugin:echo|echo', {beat: i});
      beats.push({ok: answer.beat === i, ms: performance.now() - start});
      await new Promise(resolve => setTimeout(resolve, 5));
    }
  })();
  const start = performance.now();
  const answer = await B.invoke('plugin:echo|label', body);
  const ms = performance.now() - start;
  done = true;
  await beating;
  return {rows, answer, ms, beats: beats.length, beatsOk: beats.every(b => b.ok),
          slowestBeat: Math.max(...beats.map(b => b.ms))};
}
run(async function () {
  const results = [];
  for (const rows of [100000, 200000]) results.push(await timed(rows));
  report('rows', {results, errors: ERRORS});
});
</script>"""


class DeliveryTest(HardeningCase):
    pages = {"/": (document(VALUES + SCHEME), PAGE_TYPE, []),
             "/blocked": (document(VALUES + SCRIPTS), PAGE_TYPE, [CSP])}

    def outcomes_are_all_same(self, out, routes, names):
        self.assertEqual(sorted(out["outcomes"]), sorted(routes))
        for route in routes:
            self.assertEqual(sorted(out["outcomes"][route]), sorted(names), route)
            for name, outcome in out["outcomes"][route].items():
                self.assertEqual(outcome, "same", f"{route}, {name}")
        self.assertEqual(out["errors"], [])

    def test_every_route_delivers_the_value_sent(self):
        self.client.window_id()
        scheme = self.report("scheme")
        names = scheme["names"]
        self.assertIn("proto", names)
        self.outcomes_are_all_same(scheme, ["scheme reply"], names)
        self.assertIn("surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF",
                      scheme["lone"]["err"])
        scripts = self.report("scripts")
        self.outcomes_are_all_same(
            scripts, ["script reply", "script reply parked", "event payload", "channel message",
                      "channel message parked"], names)
        self.assertEqual(scripts["unknown"], [])
        self.assertIsNone(self.client.process.poll())


class LargeBodyTest(HardeningCase):
    pages = {"/": (document(ROWS), PAGE_TYPE, [])}

    def test_rows_of_objects_beside_a_byte_array_are_answered_with_a_heartbeat(self):
        self.client.window_id()
        out = self.report("rows", timeout=300)
        self.assertEqual(out["errors"], [])
        for result in out["results"]:
            self.assertEqual(result["answer"], "rows")
            self.assertGreater(result["beats"], 0)
            self.assertTrue(result["beatsOk"])
            # The figures, for the record (never judged here).
            print(f"\n{result['rows']} rows: answered in {result['ms']:.0f} ms; "
                  f"{result['beats']} heartbeats, the slowest {result['slowestBeat']:.0f} ms")
        self.assertIsNone(self.client.process.poll())


if __name__ == "__main__":
    unittest.main()
