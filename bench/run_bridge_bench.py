#!/usr/bin/python3
"""Bridge benchmark: round trips through the client's page bridge against the
same transports in a bare web view (halvenor_bare_echo).

Both programs load a benchmark page from a loopback server on a private Xvfb
display and session bus. The page is cross-origin isolated (COOP/COEP), so
performance.now() has a fine resolution. It measures, with the page's own
clock:

  /          the ipc custom scheme: sequential small calls, 16 calls in
             flight, 1 MiB and 10 MiB byte round trips;
  /fallback  the message handler: sequential small calls. This page's
             Content-Security-Policy blocks the ipc: scheme, so the client's
             bridge switches to its message handler after the first call; the
             bare program's page posts to its handler directly.

Each page posts its figures to /report and the script prints one table. The
`interleaved` section then runs the programs at once, taking turns of one
block of calls each, so that the machine's drift moves them alike (see
bench/README.md). It is a benchmark: it exits 0 whenever it measured,
whatever the figures are.
"""

import argparse
import contextlib
import json
import os
import statistics
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
from harness import Client, Display, SessionBus, TestServer  # noqa: E402

# A command prefix for every program started (see --cpu).
WRAPPER = []

ISOLATION = [("Cross-Origin-Opener-Policy", "same-origin"),
             ("Cross-Origin-Embedder-Policy", "require-corp")]
BLOCK_IPC = [("Content-Security-Policy", "connect-src 'self'")]

# Runs in both programs. With the client's bridge present it calls
# window.__HALVENOR_BRIDGE__.invoke('plugin:echo|echo', ...); without it, it
# talks to the bare program's scheme and message handler itself, doing only
# what any page must do: encode the payload, send it, decode the reply.
BENCH_JS = r"""
'use strict';
const CONFIG = window.BENCH_CONFIG;
const PAYLOAD = CONFIG.payload;
const PAYLOAD_TEXT = JSON.stringify(PAYLOAD);
const bridge = window.__HALVENOR_BRIDGE__;
// `?way=protocol` has the bare program make its calls with the protocol's
// page-side work (see protocolShare below); only the interleaved pages use it.
const PROTOCOL_WAY = new URLSearchParams(location.search).get('way') === 'protocol';
const program = bridge ? 'client' : PROTOCOL_WAY ? 'bare_protocol' : 'bare';
// The name the server gave this program on the interleaved pages (see
// nameProgram), kept across the page's navigation; null elsewhere.
let turnName = sessionStorage.getItem('bench-name');

// Tells the server that a measured stretch starts or ends, so it can read
// how much processor time the program's processes spent in between.
function mark(phase, edge) {
  return fetch('/mark?phase=' + phase + '&edge=' + edge +
               (turnName === null ? '' : '&program=' + turnName), {cache: 'no-store'});
}

function report(kind, data) {
  return fetch('/report', {method: 'POST', keepalive: true,
                           body: JSON.stringify(Object.assign({kind: kind, program: program}, data))});
}

// --- transports --------------------------------------------------------------

function clientCall(payload) { return bridge.invoke('plugin:echo|echo', payload); }

// With `protocolHeaders` (see protocolShare below) the call also carries the
// bridge's three headers and checks the reply-status header of the answer.
function bareScheme(payload, protocolHeaders) {
  const bytes = payload instanceof ArrayBuffer || ArrayBuffer.isView(payload);
  const headers = {'Content-Type': bytes ? 'application/octet-stream' : 'application/json'};
  if (protocolHeaders) Object.assign(headers, protocolHeaders);
  return fetch('ipc://localhost/echo', {
    method: 'POST',
    body: bytes ? payload : JSON.stringify(payload),
    headers: headers
  }).then(function (response) {
    if (protocolHeaders && response.headers.get('Halvenor-Response') !== 'ok') {
      throw new Error('the bare program did not answer with the reply-status header');
    }
    return response.headers.get('Content-Type') === 'application/json'
      ? response.json() : response.arrayBuffer();
  });
}

const waiting = new Map();
let nextId = 1;
window.__bareReply = function (id, value) {
  const resolve = waiting.get(id);
  waiting.delete(id);
  if (resolve) resolve(value);
};
function bareMessage(payload) {
  return new Promise(function (resolve) {
    const id = nextId++;
    waiting.set(id, resolve);
    window.webkit.messageHandlers.ipc.postMessage(id + ' ' + JSON.stringify(payload));
  });
}

// --- the protocol's own page-side work, in the bare program -----------------

// What the bridge's protocol asks of any page for one call, whatever program
// answers it: three more request headers (the two callback ids and the
// invoke key), the reply-status header read back, and two callbacks
// registered per call under random ids, the reply delivered through a lookup.
// The bare program makes its calls with and without that work in turn, in
// one process, so the share the work adds is measured without the spread
// between starts. The bare program answers a call that carries the key
// header with the client's two extra reply headers.
const PROTOCOL_KEY = 'rq.k>8!Wf^a=0Zb/:9Lx';  // as long as the client's key
const protocolIds = new Uint32Array(64);
let unusedProtocolIds = 0;
function protocolId() {
  if (unusedProtocolIds === 0) {
    window.crypto.getRandomValues(protocolIds);
    unusedProtocolIds = protocolIds.length;
  }
  unusedProtocolIds -= 1;
  return protocolIds[unusedProtocolIds];
}

function bareSchemeWithHeaders(payload, callback, error) {
  return bareScheme(payload, {'Halvenor-Callback': '' + callback, 'Halvenor-Error': '' + error,
                              'Halvenor-Invoke-Key': PROTOCOL_KEY});
}

const protocolCallbacks = new Map();
function protocolCallback(callback) {
  let id;
  do {
    id = protocolId();
  } while (protocolCallbacks.has(id));
  protocolCallbacks.set(id, function (data) {
    protocolCallbacks.delete(id);
    return callback(data);
  });
  return id;
}
function runProtocolCallback(id, data) {
  const callback = protocolCallbacks.get(id);
  if (callback) callback(data);
}
// Registers a call's two callbacks, as the bridge does, and sends the call
// with their ids; the reply reaches the page through runProtocolCallback.
function withProtocolCallbacks(send) {
  return new Promise(function (resolve, reject) {
    const callback = protocolCallback(function (value) {
      resolve(value);
      protocolCallbacks.delete(error);
    });
    const error = protocolCallback(function (failure) {
      reject(failure);
      protocolCallbacks.delete(callback);
    });
    send(callback, error);
  });
}
function bareSchemeWithProtocol(payload) {
  return withProtocolCallbacks(function (callback, error) {
    bareSchemeWithHeaders(payload, callback, error).then(
      function (value) { runProtocolCallback(callback, value); },
      function (failure) { runProtocolCallback(error, failure); });
  });
}

// The same for the script-message transport: the envelope the bridge posts
// (the command, the two callback ids, the options, the payload and the key,
// each written as JSON) and the two callbacks. The bare program parses the
// envelope and answers its payload to the success callback.
window.__bareProtocolReply = runProtocolCallback;
function bareMessageWithProtocol(payload) {
  return withProtocolCallbacks(function (callback, error) {
    // The options object as the bridge builds it from a call without options.
    const options = Object.assign({}, undefined, {customProtocolIpcBlocked: true});
    window.webkit.messageHandlers.ipc.postMessage(
      '{"cmd":' + JSON.stringify('plugin:echo|echo') + ',"callback":' + JSON.stringify(callback) +
      ',"error":' + JSON.stringify(error) + ',"options":' + JSON.stringify(options) +
      ',"payload":' + JSON.stringify(payload) + ',' + JSON.stringify('__HALVENOR_INVOKE_KEY__') +
      ':' + JSON.stringify(PROTOCOL_KEY) + '}');
  });
}

const SCHEME_WAYS = {
  plain: bareScheme,
  headers: function (payload) { return bareSchemeWithHeaders(payload, protocolId(), protocolId()); },
  protocol: bareSchemeWithProtocol
};
const MESSAGE_WAYS = {plain: bareMessage, protocol: bareMessageWithProtocol};

const PROTOCOL_BLOCKS = 8;
const PROTOCOL_BLOCK_CALLS = 400;
// Each way's blocks are marked as one phase, `share_<section>_<way>`, so the
// processor time of each way is measured too.
async function protocolShare(ways, section) {
  const names = Object.keys(ways);
  for (const name of names) {
    for (let i = 0; i < 1000; i++) checkSmall(await ways[name](PAYLOAD));
  }
  const sums = {};
  for (const name of names) sums[name] = 0;
  for (let block = 0; block < PROTOCOL_BLOCKS; block++) {
    for (const name of names) {
      const call = ways[name];
      await mark('share_' + section + '_' + name, 'start');
      const start = performance.now();
      for (let i = 0; i < PROTOCOL_BLOCK_CALLS; i++) {
        const value = await call(PAYLOAD);
        if (i === 0) checkSmall(value);
      }
      sums[name] += performance.now() - start;
      await mark('share_' + section + '_' + name, 'end');
    }
  }
  const calls = PROTOCOL_BLOCKS * PROTOCOL_BLOCK_CALLS;
  const share = {block_calls: PROTOCOL_BLOCK_CALLS, blocks: PROTOCOL_BLOCKS};
  for (const name of names) share[name + '_us'] = sums[name] / calls * 1000;
  return share;
}

// --- measurements ------------------------------------------------------------

function checkSmall(value) {
  if (JSON.stringify(value) !== PAYLOAD_TEXT) {
    throw new Error('echo returned ' + JSON.stringify(value) + ' for ' + PAYLOAD_TEXT);
  }
}

// The smallest step performance.now() takes, in microseconds.
function timerStep() {
  let step = Infinity;
  let last = performance.now();
  const end = last + 100;
  while (last < end) {
    const now = performance.now();
    if (now !== last) {
      step = Math.min(step, now - last);
      last = now;
    }
  }
  return step * 1000;
}

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1))];
}

// The q-quantile of sorted call times read in whole timer steps of stepMs,
// placed within its step by how many of the times in that step lie below it
// (why: bench/README.md, "What it does").
function steppedQuantile(sorted, q, stepMs) {
  const value = quantile(sorted, q);
  if (!(stepMs > 0) || !Number.isFinite(stepMs)) return value;
  const step = Math.round(value / stepMs);
  let below = 0;
  let at = 0;
  for (let i = 0; i < sorted.length; i++) {
    const steps = Math.round(sorted[i] / stepMs);
    if (steps < step) below += 1;
    else if (steps === step) at += 1;
  }
  return (step - 0.5 + (q * sorted.length - below) / at) * stepMs;
}

async function sequential(call, phase, stepMs) {
  for (let i = 0; i < CONFIG.warmup; i++) checkSmall(await call(PAYLOAD));
  await mark(phase, 'start');
  const times = new Float64Array(CONFIG.calls);
  const start = performance.now();
  for (let i = 0; i < CONFIG.calls; i++) {
    const before = performance.now();
    const value = await call(PAYLOAD);
    times[i] = performance.now() - before;
    if (i === 0 || i === CONFIG.calls - 1) checkSmall(value);
  }
  const total = performance.now() - start;
  await mark(phase, 'end');
  times.sort();
  return {median_ms: steppedQuantile(times, 0.5, stepMs),
          p99_ms: steppedQuantile(times, 0.99, stepMs),
          calls_per_s: CONFIG.calls / total * 1000};
}

function inFlight(call, depth, count) {
  return new Promise(function (resolve, reject) {
    let issued = 0;
    let done = 0;
    const start = performance.now();
    function next() {
      if (issued >= count) return;
      issued++;
      call(PAYLOAD).then(function (value) {
        if (done === 0) checkSmall(value);
        if (++done === count) {
          resolve({calls_per_s: count / (performance.now() - start) * 1000});
        } else {
          next();
        }
      }, reject);
    }
    for (let i = 0; i < depth; i++) next();
  });
}

async function roundTrip(call, size, runs, phase) {
  const data = new Uint8Array(size);
  for (let i = 0; i < size; i++) data[i] = (i * 7) & 255;
  const times = [];
  for (let run = 0; run <= runs; run++) {  // the first run warms up
    if (run === 1) await mark(phase, 'start');
    const before = performance.now();
    const reply = await call(data);
    const took = performance.now() - before;
    const back = new Uint8Array(reply);
    if (back.length !== size || back[size - 1] !== data[size - 1] || back[size >> 1] !== data[size >> 1]) {
      throw new Error('a ' + size + '-byte echo came back as ' + back.length + ' bytes');
    }
    if (run > 0) times.push(took);
  }
  await mark(phase, 'end');
  times.sort(function (a, b) { return a - b; });
  return {median_ms: quantile(times, 0.5), runs: times};
}

async function schemePage() {
  const call = bridge ? clientCall : bareScheme;
  const figures = {isolated: window.crossOriginIsolated === true, timer_step_us: timerStep()};
  figures.sequential = await sequential(call, 'scheme_sequential', figures.timer_step_us / 1000);
  // No warm-up here: the sequential stretch has just warmed the same call path.
  await mark('scheme_in_flight', 'start');
  figures.in_flight = await inFlight(call, CONFIG.depth, CONFIG.calls);
  await mark('scheme_in_flight', 'end');
  figures.mib_1 = await roundTrip(call, 1 << 20, CONFIG.large_runs, 'mib_1');
  figures.mib_10 = await roundTrip(call, 10 << 20, CONFIG.large_runs, 'mib_10');
  if (!bridge) figures.protocol_share = await protocolShare(SCHEME_WAYS, 'scheme');
  await report('scheme', figures);
  location.assign('/fallback');
}

async function fallbackPage() {
  let blocked = false;
  document.addEventListener('securitypolicyviolation', function (event) {
    if (String(event.blockedURI).startsWith('ipc:')) blocked = true;
  });
  const call = bridge ? clientCall : bareMessage;
  const figures = {isolated: window.crossOriginIsolated === true, timer_step_us: timerStep()};
  figures.sequential = await sequential(call, 'handler_sequential', figures.timer_step_us / 1000);
  figures.scheme_blocked = blocked;
  if (!bridge) figures.protocol_share = await protocolShare(MESSAGE_WAYS, 'fallback');
  await report('fallback', figures);
}

// Memory: rounds of small calls, then large bodies. Before and after each
// stretch the server reads the resident size of the program's own process.
function rss(at) { return fetch('/rss?at=' + at, {cache: 'no-store'}); }

async function memoryPage() {
  const call = bridge ? clientCall : bareScheme;
  const depth = CONFIG.depth;
  for (let i = 0; i < CONFIG.warmup; i++) await call(PAYLOAD);
  await rss('start');
  for (let round = 1; round <= CONFIG.memory_rounds; round++) {
    await inFlight(call, depth, CONFIG.memory_calls);
    await rss('round' + round);
  }
  const data = new Uint8Array(1 << 20);
  for (let i = 0; i < CONFIG.memory_large; i++) {
    const reply = await call(data);
    if (reply.byteLength !== data.length) throw new Error('a 1 MiB echo came back short');
  }
  await rss('large');
  await report('memory', {});
}

// --- the programs at once, in turns -----------------------------------------

// The name the server gives this program when it first asks: the programs
// are started one by one, so two builds of the client are told apart.
async function nameProgram() {
  if (turnName === null) {
    turnName = await (await fetch('/hello?program=' + program, {cache: 'no-store'})).text();
    sessionStorage.setItem('bench-name', turnName);
  }
}

// Asks the server for this program's turn in the phase; asking again hands
// back the turn it holds. The server answers "go" when the turn is this
// program's, or "over" when another program went away or the wait timed out.
async function askTurn(phase, query) {
  const response = await fetch('/turn?phase=' + phase + '&program=' + turnName + query,
                               {cache: 'no-store'});
  const text = await response.text();
  if (text !== 'go') throw new Error('no turn for the ' + turnName + ' in ' + phase + ': ' + text);
}
function turn(phase) { return askTurn(phase, ''); }
// Hands back the last turn and waits until every program is done with the
// phase.
function releaseTurn(phase) { return askTurn(phase, '&release=1'); }

// Sequential calls in blocks, taking turns with the other programs' pages:
// one block of each program in turn. The first calls of each block settle
// the caches that the block before it, another program's, used; they are
// not timed.
async function interleaved(call, phase, stepMs) {
  await nameProgram();
  for (let i = 0; i < CONFIG.warmup; i++) checkSmall(await call(PAYLOAD));
  const size = CONFIG.block_calls;
  const times = new Float64Array(CONFIG.blocks * size);
  const blockMedians = [];
  for (let block = 0; block < CONFIG.blocks; block++) {
    await turn(phase);
    for (let i = 0; i < CONFIG.block_settle; i++) checkSmall(await call(PAYLOAD));
    await mark(phase, 'start');
    for (let i = 0; i < size; i++) {
      const before = performance.now();
      const value = await call(PAYLOAD);
      times[block * size + i] = performance.now() - before;
      if (i === 0) checkSmall(value);
    }
    await mark(phase, 'end');
    const own = times.slice(block * size, (block + 1) * size).sort();
    blockMedians.push(steppedQuantile(own, 0.5, stepMs));
  }
  await releaseTurn(phase);
  times.sort();
  return {median_ms: steppedQuantile(times, 0.5, stepMs),
          p99_ms: steppedQuantile(times, 0.99, stepMs), block_medians_ms: blockMedians};
}

async function interleavedPage(phase, call) {
  const figures = {isolated: window.crossOriginIsolated === true, timer_step_us: timerStep()};
  figures.sequential = await interleaved(call, phase, figures.timer_step_us / 1000);
  await report('interleaved_' + phase, Object.assign(figures, {name: turnName}));
}
async function interleavedSchemePage() {
  await interleavedPage('scheme',
                        bridge ? clientCall : PROTOCOL_WAY ? bareSchemeWithProtocol : bareScheme);
  location.assign('/fallback' + location.search);
}
function interleavedFallbackPage() {
  return interleavedPage('fallback',
                         bridge ? clientCall : PROTOCOL_WAY ? bareMessageWithProtocol : bareMessage);
}

const PAGES = {scheme: schemePage, fallback: fallbackPage, memory: memoryPage,
               interleaved_scheme: interleavedSchemePage,
               interleaved_fallback: interleavedFallbackPage};
(bridge || window.webkit ? PAGES[CONFIG.page]()
                         : Promise.reject(new Error('neither the bridge nor a message handler')))
  .catch(function (failure) {
    report('failed', {page: CONFIG.page, error: String(failure && failure.stack || failure)});
  });
"""


def page(config):
    return (f"<!doctype html><html><head><meta charset='utf-8'><title>Bridge benchmark</title>"
            f"</head><body><p>Bridge benchmark: {config['page']}</p>"
            f"<script>window.BENCH_CONFIG = {json.dumps(config)};</script>"
            f"<script src='/bench.js'></script></body></html>")


def role(command_name):
    """The part a process plays, by its command name."""
    if command_name.startswith("WebKitWeb"):
        return "web"
    if command_name.startswith("WebKitNetwork"):
        return "net"
    return "ui"


def group_processes(pgid):
    """(pid, command name, the /proc stat fields after the name) of every
    process in process group pgid."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as handle:
                stat = handle.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[2]) == pgid:
            yield entry, stat[stat.index("(") + 1:stat.rindex(")")], fields


class CpuMeter:
    """Processor time of one program's processes between the page's marks:
    the program itself (ui) and the WebKit processes it started (web, net),
    which all share its process group."""

    def __init__(self):
        self.pgid = None
        self.started = {}
        self.spent = {}
        self.lock = threading.Lock()

    def reset(self, pgid):
        with self.lock:
            self.pgid = pgid
            self.started = {}
            self.spent = {}

    def sample(self):
        ticks = os.sysconf("SC_CLK_TCK")
        totals = {"ui": 0.0, "web": 0.0, "net": 0.0}
        for _pid, name, fields in group_processes(self.pgid):
            # After the name: state, ppid, pgrp, ..., utime (14th field of the
            # line), stime (15th), in clock ticks, all threads included.
            kind = role(name)
            totals[kind] = totals.get(kind, 0.0) + (int(fields[11]) + int(fields[12])) / ticks
        return totals

    def page(self, handler):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)
        phase = query.get("phase", [""])[0]
        edge = query.get("edge", [""])[0]
        with self.lock:
            now = self.sample()
            if edge == "start":
                self.started[phase] = now
            elif edge == "end" and phase in self.started:
                # A phase marked more than once (in blocks) adds up.
                before = self.started.pop(phase)
                spent = self.spent.setdefault(phase, {})
                for kind in now:
                    spent[kind] = spent.get(kind, 0.0) + now[kind] - before.get(kind, 0.0)
        return ("", "text/plain", ISOLATION)

    def results(self):
        with self.lock:
            return {phase: dict(spent) for phase, spent in self.spent.items()}


class RssMeter:
    """Resident size of the program's own process (the UI process, not the
    WebKit processes it starts) at the memory page's marks."""

    def __init__(self):
        self.pid = None
        self.samples = {}
        self.lock = threading.Lock()

    def reset(self, pid):
        with self.lock:
            self.pid = pid
            self.samples = {}

    def page(self, handler):
        at = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query).get("at", [""])[0]
        with self.lock:
            try:
                with open(f"/proc/{self.pid}/status") as status:
                    for line in status:
                        if line.startswith("VmRSS:"):
                            self.samples[at] = int(line.split()[1]) * 1024
            except OSError:
                pass
        return ("", "text/plain", ISOLATION)

    def results(self):
        with self.lock:
            return dict(self.samples)


def pages(options, meter, rss_meter):
    base = {"payload": {"n": 1}, "warmup": options.warmup, "calls": options.calls,
            "depth": options.depth, "large_runs": options.large_runs,
            "memory_rounds": options.memory_rounds, "memory_calls": options.memory_calls,
            "memory_large": options.memory_large}
    return {
        "/": (page(dict(base, page="scheme")), None, ISOLATION),
        "/fallback": (page(dict(base, page="fallback")), None, ISOLATION + BLOCK_IPC),
        "/memory": (page(dict(base, page="memory")), None, ISOLATION),
        "/bench.js": (BENCH_JS, "text/javascript; charset=utf-8", ISOLATION),
        "/mark": meter.page,
        "/rss": rss_meter.page,
    }


def measure(name, executable, args, display, bus, server, meter, timeout):
    """Runs one program through both pages; returns its figures by page, or
    the reason it could not measure."""
    server.reports.clear()
    # The harness starts whatever harness.APP names, with the given arguments.
    harness.APP = executable
    results = {}
    with Client(display, bus, args=args, wrapper=WRAPPER) as client:
        # The client leads its own session, so its process group id is its pid.
        meter.reset(client.process.pid)
        for kind in ("scheme", "fallback"):
            try:
                item = server.reports.wait_for(
                    lambda r: isinstance(r, dict) and r.get("kind") in (kind, "failed"),
                    timeout, what=f"the {kind} figures of the {name}")
            except AssertionError:
                tail = client.stderr()[-2000:]
                return results, f"no {kind} figures from the {name} within {timeout}s\n{tail}"
            if item["kind"] == "failed":
                return results, f"the {name}'s {item.get('page')} page failed: {item.get('error')}"
            expected = "bare" if name == "bare" else "client"
            if item.get("program") != expected:
                return results, f"expected the {name}, but the page ran in the {item.get('program')}"
            results[kind] = item
        results["cpu"] = meter.results()
    return results, None


def measure_memory(name, executable, args, display, bus, server, rss_meter, timeout):
    """Runs one program through the memory page; returns its RSS samples, or
    the reason it could not measure."""
    server.reports.clear()
    harness.APP = executable
    # The client always opens the frontend base URL: serve the memory page there.
    scheme_page = server.pages["/"]
    server.pages["/"] = server.pages["/memory"]
    try:
        with Client(display, bus, args=args, wrapper=WRAPPER) as client:
            rss_meter.reset(client.process.pid)
            return wait_for_memory(name, server, rss_meter, timeout)
    finally:
        server.pages["/"] = scheme_page


def wait_for_memory(name, server, rss_meter, timeout):
    try:
        item = server.reports.wait_for(
            lambda r: isinstance(r, dict) and r.get("kind") in ("memory", "failed"),
            timeout, what=f"the memory figures of the {name}")
    except AssertionError:
        return None, f"no memory figures from the {name} within {timeout}s"
    if item["kind"] == "failed":
        return None, f"the {name}'s memory page failed: {item.get('error')}"
    return rss_meter.results(), None


def print_memory_table(options, client, bare):
    print()
    print(f"UI-process resident size: {options.memory_rounds} rounds of {options.memory_calls:,} "
          f"small calls ({options.depth} in flight), then {options.memory_large} calls "
          f"carrying 1 MiB each")
    header = f"{'stretch':34} {'client MiB':>11} {'B/call':>8} {'bare MiB':>11} {'B/call':>8}"
    print(header)
    print("-" * len(header))
    stretches = [("round" + str(r), options.memory_calls, f"round {r}: growth")
                 for r in range(1, options.memory_rounds + 1)]
    stretches.append(("large", options.memory_large, "1 MiB calls: growth"))
    for name, results in (("client", client), ("bare", bare)):
        if results and "start" in results:
            print(f"  {name}: {results['start'] / 2**20:.1f} MiB after warm-up")
    previous = "start"
    for at, calls, label in stretches:
        cells = []
        for results in (client, bare):
            if not results or at not in results or previous not in results:
                cells += ["n/a", "n/a"]
                continue
            grown = results[at] - results[previous]
            cells += [f"{grown / 2**20:+.2f}", f"{grown / max(1, calls):+.0f}"]
        print(f"{label:34} {cells[0]:>11} {cells[1]:>8} {cells[2]:>11} {cells[3]:>8}")
        previous = at


# Parked channel bodies: a body the page never fetches stays in the
# channel-data queue until its document is replaced. The page has the test
# family park --parked-bodies bodies of 1 MiB without telling the page, then
# reloads; the new document tries to fetch them all (each fetch must fail:
# the bodies went with the earlier document). The server reads the UI
# process's resident size at each step.
PARKED_JS = r"""
'use strict';
const bridge = window.__HALVENOR_BRIDGE__;
const COUNT = window.PARKED_COUNT;
function rss(at) { return fetch('/rss?at=' + at, {cache: 'no-store'}); }
function report(kind, data) {
  return fetch('/report', {method: 'POST', keepalive: true,
                           body: JSON.stringify(Object.assign({kind: kind}, data))});
}
async function run() {
  if (!sessionStorage.getItem('first')) {
    await bridge.invoke('plugin:echo|echo', {});
    await rss('parked_start');
    const first = await bridge.invoke('plugin:echo|park', {count: COUNT, size: 1 << 20});
    await rss('parked_full');
    sessionStorage.setItem('first', String(first));
    location.reload();
    return;
  }
  await rss('parked_reloaded');
  const afterReload = (await bridge.invoke('plugin:echo|parked', {})).count;
  const first = Number(sessionStorage.getItem('first'));
  let fetched = 0;
  for (let i = 0; i < COUNT; i++) {
    try {
      await bridge.invoke('plugin:__HALVENOR_CHANNEL__|fetch', null,
                          {headers: {'Halvenor-Channel-Id': String(first + i)}});
      fetched += 1;
    } catch (e) {
      if (e !== 'data not found') throw e;
    }
  }
  await rss('parked_fetched');
  const afterFetch = (await bridge.invoke('plugin:echo|parked', {})).count;
  report('parked', {afterReload, fetched, afterFetch});
}
run().catch(e => report('failed', {error: String(e && e.stack || e)}));
"""


def measure_parked(options, display, bus, server, rss_meter):
    """Runs the client on the parked-bodies page; returns its figures and
    samples, or the reason it could not measure."""
    server.reports.clear()
    harness.APP = options.app
    scheme_page = server.pages["/"]
    server.pages["/"] = (f"<!doctype html><html><body><script>window.PARKED_COUNT = "
                         f"{options.parked_bodies};</script><script>{PARKED_JS}</script>"
                         f"</body></html>", None, ISOLATION)
    try:
        with Client(display, bus, wrapper=WRAPPER) as client:
            rss_meter.reset(client.process.pid)
            try:
                item = server.reports.wait_for(
                    lambda r: isinstance(r, dict) and r.get("kind") in ("parked", "failed"),
                    options.timeout, what="the parked-body figures")
            except AssertionError:
                return None, "no parked-body figures within the time-out"
            if item["kind"] == "failed":
                return None, f"the parked-body page failed: {item.get('error')}"
            return dict(item, samples=rss_meter.results()), None
    finally:
        server.pages["/"] = scheme_page


def print_parked_table(options, parked):
    print()
    print(f"Parked channel bodies: {options.parked_bodies:,} bodies of 1 MiB parked and not "
          f"fetched (UI-process resident size)")
    if not parked:
        print("  no figures")
        return
    samples = parked["samples"]
    start = samples.get("parked_start")
    for at, label in (("parked_full", "after parking"),
                      ("parked_reloaded", "after a reload (freed with the document)"),
                      ("parked_fetched", "after the new document tried to fetch")):
        if start is None or at not in samples:
            print(f"  {label:40} n/a")
            continue
        print(f"  {label:40} {(samples[at] - start) / 2**20:+9.1f} MiB")
    print(f"  parked after the reload: {parked['afterReload']:,}; fetched by the new "
          f"document: {parked['fetched']:,} (must be 0); parked after the fetches: "
          f"{parked['afterFetch']:,}")


def combine(rounds):
    """One result from several rounds: each number is the median over the
    rounds, each flag holds only if it held in every round, and lists are
    joined."""
    present = [r for r in rounds if r is not None]
    if not present:
        return None
    first = present[0]
    if isinstance(first, bool):
        return all(present)
    if isinstance(first, (int, float)):
        return statistics.median(present)
    if isinstance(first, list):
        return [item for r in present for item in r]
    if isinstance(first, dict):
        keys = [k for k in first if k not in ("kind", "program")]
        return {k: combine([r.get(k) for r in present if isinstance(r, dict)]) for k in keys}
    return first


def figure(results, page_kind, *path):
    value = results.get(page_kind)
    for key in path:
        if not isinstance(value, dict):
            return None
        value = value.get(key)
    return value


# (label, page, path to the figure, unit, largest client/bare ratio that meets
# the target, or None for a figure without a target)
ROWS = [
    ("custom scheme, sequential: median", "scheme", ("sequential", "median_ms"), "ms", 1.1),
    ("custom scheme, sequential: p99", "scheme", ("sequential", "p99_ms"), "ms", 1.3),
    ("custom scheme, sequential: calls/s", "scheme", ("sequential", "calls_per_s"), "/s", None),
    ("message handler, sequential: median", "fallback", ("sequential", "median_ms"), "ms", 1.1),
    ("message handler, sequential: p99", "fallback", ("sequential", "p99_ms"), "ms", 1.5),
    ("message handler, sequential: calls/s", "fallback", ("sequential", "calls_per_s"), "/s",
     None),
    ("custom scheme, 16 in flight: calls/s", "scheme", ("in_flight", "calls_per_s"), "/s", None),
    ("custom scheme, 1 MiB round trip: median", "scheme", ("mib_1", "median_ms"), "ms", 1.5),
    ("custom scheme, 10 MiB round trip: median", "scheme", ("mib_10", "median_ms"), "ms", 1.5),
]


def number(value, unit):
    if value is None:
        return "n/a"
    if unit == "/s":
        return f"{value:,.0f}"
    return f"{value:.3f}" if value < 10 else f"{value:.1f}"


def paired_ratio(mine_rounds, bare_rounds, page_kind, path):
    """The ratios of a figure round by round (each round's two runs were made
    one after the other) and their median; ([], None) without figures."""
    ratios = []
    for mine, base in zip(mine_rounds, bare_rounds):
        a, b = figure(mine, page_kind, *path), figure(base, page_kind, *path)
        if a is not None and b:
            ratios.append(a / b)
    return ratios, (statistics.median(ratios) if ratios else None)


def print_table(options, load, client, bare, mine_rounds=(), bare_rounds=()):
    """The figures, medians over the rounds. A latency target is judged by the
    paired ratio (see print_rounds) where the rounds give one; the table's own
    ratio is of the medians."""
    print(f"Bridge benchmark: payload {{\"n\": 1}}, {options.calls} calls after "
          f"{options.warmup} warm-up, {options.depth} in flight, byte round trips "
          f"median of {options.large_runs} runs")
    print(f"  {options.rounds} round(s) per program, alternating; each figure is the median "
          f"over the rounds (load average at start {load:.2f}, {os.cpu_count()} CPUs)")
    for name, results in (("client", client), ("bare", bare)):
        parts = []
        for page_kind in ("scheme", "fallback"):
            isolated = figure(results, page_kind, "isolated")
            step = figure(results, page_kind, "timer_step_us")
            parts.append(f"{page_kind} page crossOriginIsolated="
                         f"{'n/a' if isolated is None else str(isolated).lower()}, "
                         f"timer step {'n/a' if step is None else f'{step:.1f} us'}")
        print(f"  {name:6}  " + "; ".join(parts))
    if any(figure(results, page_kind, "isolated") is False
           for results in (client, bare) for page_kind in ("scheme", "fallback")):
        print("  note: a page was not cross-origin isolated; its timer is coarse and its "
              "latencies only as exact as that step allows")
    blocked = figure(client, "fallback", "scheme_blocked")
    print(f"  client fallback page: ipc: blocked by CSP = "
          f"{'n/a' if blocked is None else str(blocked).lower()}")
    print()
    header = f"{'figure':42} {'unit':>4} {'client':>10} {'bare':>10} {'client/bare':>12} " \
             f"{'target':>8}  met"
    print(header)
    print("-" * len(header))
    for label, page_kind, path, unit, target in ROWS:
        mine = figure(client, page_kind, *path)
        base = figure(bare, page_kind, *path)
        ratio = mine / base if mine is not None and base else None
        if target is None:
            target_text, met = "-", "-"
        else:
            target_text = f"<={target}x"
            _ratios, paired = paired_ratio(mine_rounds, bare_rounds, page_kind, path)
            judged = paired if paired is not None else ratio
            met = "n/a" if judged is None else ("yes" if judged <= target else "NO")
            if paired is not None:
                met += f" (paired {paired:.2f})"
        print(f"{label:42} {unit:>4} {number(mine, unit):>10} {number(base, unit):>10} "
              f"{'n/a' if ratio is None else f'{ratio:.2f}':>12} {target_text:>8}  {met}")
    print_cpu_table(options, client, bare)
    print()
    for name, results in (("client", client), ("bare", bare)):
        for size in ("mib_1", "mib_10"):
            runs = figure(results, "scheme", size, "runs")
            if runs:
                print(f"  {name} {size.replace('mib_', '')} MiB runs, all rounds (ms): "
                      + ", ".join(f"{run:.1f}" for run in runs))


def print_rounds(rounds):
    """Each round's sequential medians and p99s, and the ratios of the two
    programs round by round. The machine's speed drifts over minutes and moves
    both programs alike, so a round's two runs, made one after the other, are
    compared with each other: the median of those paired ratios is the figure
    to judge the targets by. The ratio of the medians over all rounds (the
    tables above) can pick a fast round of one program and a slow one of the
    other."""
    print()
    print("Sequential calls, each round in order (ms, median/p99):")
    for name, results in rounds.items():
        for page_kind, label in (("scheme", "custom scheme"), ("fallback", "message handler")):
            cells = []
            for result in results:
                median = figure(result, page_kind, "sequential", "median_ms")
                p99 = figure(result, page_kind, "sequential", "p99_ms")
                cells.append("n/a" if median is None or p99 is None
                             else f"{median:.3f}/{p99:.3f}")
            print(f"  {name:8} {label:16} " + "  ".join(cells))
    print()
    print("Paired ratios against the bare program, round by round (median of the rounds; target):")
    for name in rounds:
        if name == "bare":
            continue
        for label, page_kind, path, _unit, target in ROWS:
            if target is None or path[0] != "sequential":
                continue
            ratios, paired = paired_ratio(rounds[name], rounds["bare"], page_kind, path)
            if paired is None:
                continue
            print(f"  {name:8} {label:38} " + " ".join(f"{ratio:.2f}" for ratio in ratios)
                  + f"  median {paired:.2f}; <={target}x "
                  + ("yes" if paired <= target else "NO"))


# Per transport: the page's section, the ways it measures besides the plain
# call (label, key), and the median the share is set against.
PROTOCOL_SHARE_SECTIONS = (
    ("scheme", "custom scheme", "the bare program's calls alone, then with the protocol's "
     "headers, then also with its two callbacks",
     (("with the protocol's headers", "headers"), ("with the headers and the callbacks",
                                                   "protocol")),
     "scheme median"),
    ("fallback", "script message", "the bare program's messages alone, then as the "
     "protocol's envelope with its two callbacks",
     (("as the envelope, with the callbacks", "protocol"),),
     "message median"),
)


def print_protocol_share(rounds):
    """What the protocol's page-side work adds to the bare program's own
    calls (see protocolShare in the page), round by round, and each client's
    median against the bare program's with that share added: the part of
    the gap that is the client's own rather than the protocol's."""
    for section, transport, ways_text, ways, median_label in PROTOCOL_SHARE_SECTIONS:
        # Per bare round: the plain call's mean, and each way's mean over it.
        shares = []
        for result in rounds["bare"]:
            share = figure(result, section, "protocol_share") or {}
            plain = share.get("plain_us")
            if plain and all(share.get(key + "_us") for _, key in ways):
                entry = {"plain_us": plain, "block_calls": share.get("block_calls"),
                         "blocks": share.get("blocks")}
                entry.update({key: share[key + "_us"] / plain for _, key in ways})
                shares.append(entry)
            else:
                shares.append(None)
        measured = [entry for entry in shares if entry]
        if not measured:
            continue
        print()
        print(f"The protocol's page-side work on the {transport} in the bare program, in one "
              f"process ({ways_text}; each of them in blocks of {measured[0]['block_calls']} "
              f"calls in turn, mean per call):")
        for label, key in ways:
            print(f"  bare     {label:38} "
                  + " ".join("n/a" if not entry else f"{entry[key] - 1:+.1%}" for entry in shares)
                  + f"  median {statistics.median(entry[key] for entry in measured) - 1:+.1%}")
        print(f"  bare     {'plain call, mean (us)':38} "
              + " ".join("n/a" if not entry else f"{entry['plain_us']:.0f}" for entry in shares))
        # Processor time per call of each way, median of the rounds: which
        # process pays for the protocol's work.
        calls = measured[0]["block_calls"] * measured[0]["blocks"]
        for label, key in (("plain call", "plain"),) + ways:
            parts = []
            for kind in ("ui", "web", "net"):
                values = [figure(result, "cpu", f"share_{section}_{key}", kind)
                          for result in rounds["bare"]]
                values = [value for value in values if value is not None]
                parts.append(statistics.median(values) * 1e6 / calls if values else None)
            cells = "n/a" if None in parts else (
                "/".join(f"{part:.0f}" for part in parts) + f"  total {sum(parts):.0f}")
            print(f"  bare     {label + ', processor time (us) ui/web/net':66} {cells}")
        for name in rounds:
            if name == "bare":
                continue
            ratios = []
            for mine, base, entry in zip(rounds[name], rounds["bare"], shares):
                a = figure(mine, section, "sequential", "median_ms")
                b = figure(base, section, "sequential", "median_ms")
                if a is not None and b and entry:
                    ratios.append(a / (b * entry["protocol"]))
            if ratios:
                print(f"  {name:8} {median_label + ' / (bare with that work)':38} "
                      + " ".join(f"{ratio:.2f}" for ratio in ratios)
                      + f"  median {statistics.median(ratios):.2f}")


# (label, stretch, unit, calls in the stretch given the options)
CPU_ROWS = [
    ("custom scheme, sequential", "scheme_sequential", "us", lambda o: o.calls),
    ("message handler, sequential", "handler_sequential", "us", lambda o: o.calls),
    ("custom scheme, 16 in flight", "scheme_in_flight", "us", lambda o: o.calls),
    ("custom scheme, 1 MiB round trip", "mib_1", "ms", lambda o: o.large_runs),
    ("custom scheme, 10 MiB round trip", "mib_10", "ms", lambda o: o.large_runs),
]


def print_cpu_table(options, client, bare):
    """Processor time per call, summed over the program's processes. It
    varies much less with the load of the machine than wall-clock time, and
    the split shows which process pays."""
    print()
    print("Processor time per call (ui = the program, web = WebKitWebProcess, "
          "net = WebKitNetworkProcess; clock-tick resolution)")
    header = f"{'stretch':34} {'unit':>4} {'client ui/web/net':>24} {'total':>7} " \
             f"{'bare ui/web/net':>24} {'total':>7} {'client/bare':>12}"
    print(header)
    print("-" * len(header))
    for label, phase, unit, count in CPU_ROWS:
        scale = (1e6 if unit == "us" else 1e3) / max(1, count(options))
        cells = []
        totals = []
        for results in (client, bare):
            parts = [figure(results, "cpu", phase, kind) for kind in ("ui", "web", "net")]
            if any(part is None for part in parts):
                cells.append("n/a")
                totals.append(None)
                continue
            parts = [part * scale for part in parts]
            cells.append("/".join(f"{part:.0f}" for part in parts))
            totals.append(sum(parts))
        ratio = totals[0] / totals[1] if None not in totals and totals[1] else None
        total_text = ["n/a" if total is None else f"{total:.0f}" for total in totals]
        print(f"{label:34} {unit:>4} {cells[0]:>24} {total_text[0]:>7} {cells[1]:>24} "
              f"{total_text[1]:>7} {'n/a' if ratio is None else f'{ratio:.2f}':>12}")


# --- events (client only) ----------------------------------------------------

# The event channel, measured in the client alone (the bare program has no
# events): an emission from the page to its own listener against a plain
# call, and one emission that reaches 1,000 listeners of one page.
EVENTS_JS = r"""
'use strict';
const CONFIG = window.BENCH_CONFIG;
const bridge = window.__HALVENOR_BRIDGE__;
const E = (command, args) => bridge.invoke('plugin:event|' + command, args);

function report(kind, data) {
  const body = JSON.stringify(Object.assign({kind: kind, program: 'client'}, data));
  return fetch('/report', {method: 'POST', keepalive: true, body: body});
}

function median(values) {
  const sorted = Float64Array.from(values).sort();
  return sorted[Math.max(0, Math.ceil(sorted.length / 2) - 1)];
}

async function timed(runs, warmup, once) {
  for (let i = 0; i < warmup; i++) await once();
  const times = [];
  for (let i = 0; i < runs; i++) {
    const before = performance.now();
    await once();
    times.push(performance.now() - before);
  }
  return median(times);
}

async function main() {
  const figures = {isolated: window.crossOriginIsolated === true};
  figures.call_ms = await timed(CONFIG.calls, CONFIG.warmup,
                                () => bridge.invoke('plugin:echo|echo', CONFIG.payload));

  // Emit to the page's own listener: the time until the listener runs; the
  // next emission waits for the reply too.
  let delivered = null;
  const ping = bridge.transformCallback(function () { if (delivered) delivered(); });
  await E('listen', {event: 'bench-ping', target: {kind: 'Any'}, handler: ping});
  let replied = null;
  figures.emit_ms = await timed(CONFIG.calls, CONFIG.warmup, async function () {
    const arrival = new Promise(function (resolve) { delivered = resolve; });
    replied = E('emit', {event: 'bench-ping', payload: CONFIG.payload});
    await arrival;
  });
  await replied;

  // One emission, 1,000 listeners. Listeners of one delivery script share
  // one event object, so the number of distinct event objects an emission
  // reached its listeners with is the number of scripts it evaluated.
  let calls = 0;
  let objects = new Set();
  let done = null;
  for (let i = 0; i < CONFIG.listeners; i++) {
    const handler = bridge.transformCallback(function (event) {
      calls += 1;
      objects.add(event);
      if (calls === CONFIG.listeners && done) done();
    });
    await E('listen', {event: 'bench-fanout', target: {kind: 'Any'}, handler: handler});
  }
  const scripts = [];
  const counts = [];
  figures.fanout_ms = await timed(CONFIG.fanout_runs, 2, async function () {
    calls = 0;
    objects = new Set();
    const all = new Promise(function (resolve) { done = resolve; });
    const reply = E('emit', {event: 'bench-fanout', payload: CONFIG.payload});
    await all;
    await reply;
    scripts.push(objects.size);
    counts.push(calls);
  });
  figures.fanout_scripts = Math.max.apply(null, scripts);
  figures.fanout_calls = Math.min.apply(null, counts);
  await report('events', figures);
}

main().catch(function (failure) {
  report('failed', {page: 'events', error: String(failure && failure.stack || failure)});
});
"""


def events_pages(options):
    config = {"payload": {"n": 1}, "warmup": options.warmup, "calls": options.calls,
              "listeners": 1000, "fanout_runs": max(10, options.large_runs * 4)}
    body = (f"<!doctype html><html><head><meta charset='utf-8'><title>Event benchmark</title>"
            f"</head><body><p>Event benchmark</p>"
            f"<script>window.BENCH_CONFIG = {json.dumps(config)};</script>"
            f"<script src='/events.js'></script></body></html>")
    return {"/": (body, None, ISOLATION),
            "/events.js": (EVENTS_JS, "text/javascript; charset=utf-8", ISOLATION)}


def measure_events(options):
    """Runs the client on the events page once per round; returns the
    combined figures (or None) and the problems met."""
    rounds, problems = [], []
    harness.APP = options.app
    with Display() as display, SessionBus() as bus, \
            TestServer(options.port, events_pages(options)) as server:
        for number in range(options.rounds):
            server.reports.clear()
            with Client(display, bus, wrapper=WRAPPER) as client:
                try:
                    item = server.reports.wait_for(
                        lambda r: isinstance(r, dict) and r.get("kind") in ("events", "failed"),
                        options.timeout, what="the event figures")
                except AssertionError:
                    problems.append(f"round {number + 1}: no event figures within "
                                    f"{options.timeout}s\n{client.stderr()[-2000:]}")
                    continue
            if item["kind"] == "failed":
                problems.append(f"round {number + 1}: the events page failed: {item.get('error')}")
                continue
            rounds.append(item)
    return combine(rounds), problems


def print_events(options, figures):
    print()
    print(f"Event channel (client only; median over rounds of per-round medians; payload "
          f"{{\"n\": 1}})")
    if not figures:
        print("  not measured")
        return
    call, emit = figures.get("call_ms"), figures.get("emit_ms")
    print(f"  page crossOriginIsolated={str(figures.get('isolated')).lower()}")
    print(f"  plain call round trip (echo):              {number(call, 'ms'):>8} ms")
    print(f"  emit to own listener, until it runs:       {number(emit, 'ms'):>8} ms"
          + (f"  ({emit / call:.2f}x the call)" if call and emit is not None else ""))
    print(f"  one emission to 1,000 listeners:           {number(figures.get('fanout_ms'), 'ms'):>8}"
          f" ms  (listener calls per emission {figures.get('fanout_calls')}, delivery scripts "
          f"per emission {figures.get('fanout_scripts')})")


# --- the programs at once, in turns ------------------------------------------
# The rounds above run one program after the other, minutes apart, and the
# machine's speed drifts by several per cent over minutes, so even a paired
# round can set a slow run of one program against a fast run of the other.
# Here the programs run at once, each on its own page, and take turns of one
# block of sequential calls each, a fraction of a second long: neighbouring
# blocks see the same machine (see bench/README.md).

class Turns:
    """Hands the programs' pages turns of one block each, in strict
    rotation. A page asks for a turn and is answered when the turn is its
    own; the first turn of a phase waits until every program has asked, so
    no block runs beside another program's warm-up. A page that is done
    releases the phase, and its request is answered once every program has
    released it, so that no page warms up for the next phase beside
    another's last block."""

    def __init__(self, programs, timeout):
        self.timeout = timeout
        self.cond = threading.Condition()
        self.reset(programs)

    def reset(self, order):
        with self.cond:
            self.order = tuple(order)
            self.holder = None
            self.taken = {}
            self.asked = {}
            self.released = {}
            self.closed = False
            self.cond.notify_all()

    def close(self):
        """Every waiting page gives up (a program went away)."""
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def _next(self, phase):
        released = self.released.get(phase, set())
        active = [name for name in self.order if name not in released]
        if not active or not set(active) <= self.asked.get(phase, set()):
            return None
        return min(active, key=lambda name: (self.taken.get((phase, name), 0),
                                             self.order.index(name)))

    def page(self, handler):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)
        phase = query.get("phase", [""])[0]
        program = query.get("program", [""])[0]
        with self.cond:
            if self.holder == (phase, program):
                self.holder = None
                self.cond.notify_all()
            if "release" in query:
                self.released.setdefault(phase, set()).add(program)
                self.cond.notify_all()
                ready = self.cond.wait_for(
                    lambda: self.closed or self.released[phase] >= set(self.order),
                    self.timeout)
                return ("go" if ready and not self.closed else "over", "text/plain", ISOLATION)
            self.asked.setdefault(phase, set()).add(program)
            self.cond.notify_all()
            ready = self.cond.wait_for(
                lambda: self.closed or (self.holder is None and self._next(phase) == program),
                self.timeout)
            if not ready or self.closed:
                return ("over", "text/plain", ISOLATION)
            self.holder = (phase, program)
            self.taken[(phase, program)] = self.taken.get((phase, program), 0) + 1
        return ("go", "text/plain", ISOLATION)


class Names:
    """Names the programs' pages in the order the programs are started: each
    program is started once the one before it has been named, so a page's
    first request to /hello comes from the program started last."""

    def __init__(self):
        self.cond = threading.Condition()
        self.pending = []
        self.given = []

    def reset(self):
        with self.cond:
            self.pending = []
            self.given = []

    def expect(self, name, kind):
        with self.cond:
            self.pending.append((name, kind))

    def page(self, handler):
        kind = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query).get(
            "program", [""])[0]
        with self.cond:
            name, expected = self.pending.pop(0) if self.pending else ("unexpected", None)
            if kind != expected:
                name = f"unexpected {kind}"
            self.given.append(name)
            self.cond.notify_all()
        return (name, "text/plain", ISOLATION)

    def wait_named(self, name, timeout):
        """Whether the next page to ask was given `name` (False when none
        asked within timeout, or a page of another kind did)."""
        with self.cond:
            asked = self.cond.wait_for(lambda: len(self.given) > 0 and
                                       all(entry[0] != name for entry in self.pending), timeout)
            return asked and self.given[-1] == name


def interleaved_pages(options, turns, meters, names):
    config = {"payload": {"n": 1}, "warmup": options.warmup, "blocks": options.blocks,
              "block_calls": options.block_calls, "block_settle": options.block_settle}
    return {
        "/": (page(dict(config, page="interleaved_scheme")), None, ISOLATION),
        "/fallback": (page(dict(config, page="interleaved_fallback")), None,
                      ISOLATION + BLOCK_IPC),
        "/bench.js": (BENCH_JS, "text/javascript; charset=utf-8", ISOLATION),
        "/hello": names.page,
        "/turn": turns.page,
        "/mark": lambda handler: meters[urllib.parse.parse_qs(
            urllib.parse.urlsplit(handler.path).query)["program"][0]].page(handler),
    }


INTERLEAVED_KINDS = ("interleaved_scheme", "interleaved_fallback")


def interleaved_programs(options):
    """name: (executable, arguments, what its page calls itself). The client
    (and a baseline build of it), the bare program, and the bare program
    making its calls with the protocol's page-side work."""
    url = f"http://127.0.0.1:{options.port}/"
    programs = {"client": (options.app, [], "client")}
    if options.baseline_app:
        programs["baseline"] = (options.baseline_app, [], "client")
    programs["bare"] = (options.bare, [url], "bare")
    programs["bare_protocol"] = (options.bare, [url + "?way=protocol"], "bare_protocol")
    return programs


def collect_interleaved(server, programs, timeout):
    """Every program's figures of both pages, by program and page, or the
    reason they could not be had."""
    result = {}
    for kind in INTERLEAVED_KINDS:
        for name in programs:
            try:
                item = server.reports.wait_for(
                    lambda r, kind=kind, name=name: isinstance(r, dict) and (
                        r.get("kind") == "failed" or (r.get("kind"), r.get("name")) == (kind, name)),
                    timeout, what=f"the {kind} figures of the {name}")
            except AssertionError:
                return None, f"no {kind} figures from the {name} within {timeout}s"
            if item["kind"] == "failed":
                return None, (f"a {item.get('program')}'s {item.get('page')} page failed: "
                              f"{item.get('error')}")
            result.setdefault(name, {})[kind] = item
    return result, None


INTERLEAVED_ATTEMPTS = 3


def interleaved_round(options, programs, rotation, turns, meters, names, display, bus, server):
    """One round with every program started in `rotation` order: the
    figures by program and page, or None and what went wrong (with each
    program's last words)."""
    turns.reset(rotation)
    names.reset()
    server.reports.clear()
    with contextlib.ExitStack() as stack:
        started, problem, result = {}, None, None
        for name in rotation:
            executable, args, kind = programs[name]
            names.expect(name, kind)
            started[name] = stack.enter_context(
                Client(display, bus, args=args, wrapper=WRAPPER, program=executable))
            meters[name].reset(started[name].process.pid)
            if not names.wait_named(name, options.timeout):
                problem = (f"the {name}'s page was not named (names given: "
                           f"{', '.join(names.given) or 'none'})")
                break
        if problem is None:
            result, problem = collect_interleaved(server, programs, options.timeout)
        turns.close()
        if problem:
            for name, client in started.items():
                problem += f"\n{name}: {client.stderr()[-1000:]}"
            return None, problem
        for name in programs:
            result[name]["cpu"] = meters[name].results()
        return result, None


def measure_interleaved(options):
    """Runs every program at once, once per round; returns each round's
    figures by program and page, and the problems met."""
    rounds, problems = [], []
    programs = interleaved_programs(options)
    order = tuple(programs)
    turns = Turns(order, options.timeout)
    meters = {name: CpuMeter() for name in programs}
    names = Names()
    with Display() as display, SessionBus() as bus, \
            TestServer(options.port, interleaved_pages(options, turns, meters, names)) as server:
        for number in range(options.rounds):
            # Which program starts first and takes the first block moves on
            # from round to round.
            shift = number % len(order)
            rotation = order[shift:] + order[:shift]
            # A round that fails (a page that did not register, figures that
            # did not come) is run again; each failure is reported with its
            # cause, and a round that fails every time counts as missing.
            for attempt in range(1, INTERLEAVED_ATTEMPTS + 1):
                result, problem = interleaved_round(options, programs, rotation, turns, meters,
                                                    names, display, bus, server)
                if problem is None:
                    rounds.append(result)
                    break
                outcome = ("run again" if attempt < INTERLEAVED_ATTEMPTS
                           else "given up, the round is missing")
                problems.append(f"interleaved round {number + 1}, attempt {attempt} "
                                f"({outcome}): {problem}")
    return rounds, problems


def print_interleaved(options, rounds):
    calls = options.blocks * options.block_calls
    programs = list(interleaved_programs(options))
    clients = [name for name in programs if name in ("client", "baseline")]
    print()
    print(f"All at once, taking turns: {options.blocks} blocks of {options.block_calls} "
          f"sequential calls for each program after {options.warmup} warm-up, the first "
          f"{options.block_settle} calls of each block not timed; {len(rounds)} round(s)")
    print("  (ms, median/p99 over all blocks; 'bare_protocol' makes the bare program's calls "
          "with the protocol's page-side work; processor time per call in us: all processes, "
          "the program itself (ui) and its web processes (web))")
    if not rounds:
        print("  not measured")
        return
    # Targets: median and p99 against the bare program, median against the
    # bare program that does the protocol's page-side work.
    for kind, label, targets in (("interleaved_scheme", "custom scheme", (1.1, 1.2, 1.03)),
                                 ("interleaved_fallback", "message handler", (1.1, 1.5, 1.03))):
        phase = kind.split("_", 1)[1]
        ratios = {}

        def add(key, value):
            ratios.setdefault(key, []).append(value)

        for number, result in enumerate(rounds, 1):
            seq = {name: result[name][kind]["sequential"] for name in programs}
            # Processor time per call, in all and by the process that spent it.
            split = {name: {kind: spent / calls * 1e6
                            for kind, spent in result[name]["cpu"].get(phase, {}).items()}
                     for name in programs}
            cpu = {name: sum(split[name].values()) for name in programs}
            print(f"  round {number} {label}: " + "  ".join(
                f"{name} {seq[name]['median_ms']:.3f}/{seq[name]['p99_ms']:.3f} "
                f"({cpu[name]:.0f} us: ui {split[name].get('ui', 0.0):.0f}, "
                f"web {split[name].get('web', 0.0):.0f})" for name in programs))
            base, work = seq["bare"], seq["bare_protocol"]
            add("share", work["median_ms"] / base["median_ms"])
            cells = []
            for name in clients:
                mine = seq[name]
                # Each block against the bare block that ran next to it.
                pairs = [a / b for a, b in zip(mine["block_medians_ms"], base["block_medians_ms"])]
                add((name, "median"), mine["median_ms"] / base["median_ms"])
                add((name, "p99"), mine["p99_ms"] / base["p99_ms"])
                add((name, "blocks"), statistics.median(pairs))
                add((name, "work"), mine["median_ms"] / work["median_ms"])
                add((name, "cpu"), cpu[name] / cpu["bare"] if cpu["bare"] else float("nan"))
                for side in ("ui", "web"):
                    add((name, "extra", side),
                        split[name].get(side, 0.0) - split["bare_protocol"].get(side, 0.0))
                cells.append(f"{name}/bare {ratios[(name, 'median')][-1]:.3f}/"
                             f"{ratios[(name, 'p99')][-1]:.3f}, block pairs "
                             f"{ratios[(name, 'blocks')][-1]:.3f} "
                             f"({min(pairs):.2f}-{max(pairs):.2f}), {name}/bare_protocol "
                             f"{ratios[(name, 'work')][-1]:.3f}")
            if "baseline" in clients:
                add("builds", seq["client"]["median_ms"] / seq["baseline"]["median_ms"])
                cells.append(f"client/baseline {ratios['builds'][-1]:.3f}")
            print(f"    {'; '.join(cells)}; bare_protocol/bare {ratios['share'][-1]:.3f}")
        median = {key: statistics.median(values) for key, values in ratios.items()}
        for name in clients:
            m, p = median[(name, "median")], median[(name, "p99")]
            print(f"  {label}, {name}, medians of the rounds: {name}/bare median {m:.3f}x "
                  f"(<={targets[0]}x {'yes' if m <= targets[0] else 'NO'}), p99 {p:.3f}x "
                  f"(<={targets[1]}x {'yes' if p <= targets[1] else 'NO'}); block pairs "
                  f"{median[(name, 'blocks')]:.3f}x; processor time {median[(name, 'cpu')]:.3f}x;"
                  f" {name}/bare_protocol {median[(name, 'work')]:.3f}x "
                  f"(<={targets[2]}x {'yes' if median[(name, 'work')] <= targets[2] else 'NO'})")
            print(f"  {label}, {name}, processor time per call beyond bare_protocol's, medians "
                  f"of the rounds: ui {median[(name, 'extra', 'ui')]:+.1f} us, web "
                  f"{median[(name, 'extra', 'web')]:+.1f} us")
        print(f"  {label}: the protocol's page-side work, bare_protocol/bare "
              f"{median['share']:.3f}x" + (f"; client/baseline {median['builds']:.3f}x"
                                           if "builds" in median else ""))


# --- image benchmark ---------------------------------------------------------
# A square RGBA image passed as a plain array of numbers: 512x512 (1 MiB of
# bytes, about 3.7 MB of JSON) and 1620x1620 (10 MiB, about 38 MB of JSON).
# `plugin:image|new` from the page and `plugin:image|rgba` read back, each
# beside the bare program's scheme echo of the same JSON text. It runs on a
# server of its own after the main rounds, so the client starts straight on
# the image page.

IMAGE_BENCH_JS = r"""
'use strict';
const CONFIG = window.BENCH_CONFIG;
const bridge = window.__HALVENOR_BRIDGE__;
const program = bridge ? 'client' : 'bare';

function report(kind, data) {
  return fetch('/report', {method: 'POST', keepalive: true,
                           body: JSON.stringify(Object.assign({kind: kind, program: program}, data))});
}

function bareScheme(payload) {
  return fetch('ipc://localhost/echo', {method: 'POST', body: JSON.stringify(payload),
                                        headers: {'Content-Type': 'application/json'}})
    .then(function (response) { return response.json(); });
}

function checkPixels(value, rgba) {
  if (!Array.isArray(value) || value.length !== rgba.length || value[1234] !== rgba[1234] ||
      value[value.length - 1] !== rgba[rgba.length - 1]) {
    throw new Error('the image came back as ' + (Array.isArray(value) ? value.length : typeof value));
  }
}

function mark(phase, edge) {
  return fetch('/mark?phase=' + phase + '&edge=' + edge, {cache: 'no-store'});
}

async function timed(runs, phase, step) {
  const times = [];
  for (let run = 0; run <= runs; run++) {  // the first run warms up
    if (run === 1) await mark(phase, 'start');
    const before = performance.now();
    await step();
    if (run > 0) times.push(performance.now() - before);
  }
  await mark(phase, 'end');
  times.sort(function (a, b) { return a - b; });
  return {median_ms: times[Math.floor((times.length - 1) / 2)], runs: times};
}

async function imagePage() {
  const side = CONFIG.side;
  const rgba = new Array(side * side * 4);
  for (let i = 0; i < rgba.length; i++) rgba[i] = (i * 7) & 255;
  const body = {rgba: rgba, width: side, height: side};
  const figures = {json_bytes: JSON.stringify(body).length};
  if (bridge) {
    const made = [];
    figures.image_new = await timed(CONFIG.runs, 'image_new', async function () {
      made.push(await bridge.invoke('plugin:image|new', body));
    });
    const rid = made[made.length - 1];
    figures.image_rgba = await timed(CONFIG.runs, 'image_rgba', async function () {
      checkPixels(await bridge.invoke('plugin:image|rgba', {rid: rid}), rgba);
    });
    for (const id of made) await bridge.invoke('plugin:resources|close', {rid: id});
  } else {
    figures.echo = await timed(CONFIG.runs, 'echo', async function () {
      checkPixels((await bareScheme(body)).rgba, rgba);
    });
  }
  await report('image', figures);
}

imagePage().catch(function (failure) {
  report('failed', {page: 'image', error: String(failure && failure.stack || failure)});
});
"""


def image_pages(options, meter, side):
    config = {"side": side, "runs": options.image_runs}
    return {
        "/mark": meter.page,
        "/": (f"<!doctype html><html><head><meta charset='utf-8'><title>Image benchmark</title>"
              f"</head><body><script>window.BENCH_CONFIG = {json.dumps(config)};</script>"
              f"<script src='/image.js'></script></body></html>", None, ISOLATION),
        "/image.js": (IMAGE_BENCH_JS, "text/javascript; charset=utf-8", ISOLATION),
    }


def measure_images(options, side):
    """Runs the client and the bare program on the image page for a side x
    side image, alternating, options.rounds times each; returns their
    combined figures and problems."""
    url = f"http://127.0.0.1:{options.port}/"
    programs = {"client": (options.app, []), "bare": (options.bare, [url])}
    rounds = {"client": [], "bare": []}
    problems = []
    original_app = harness.APP
    meter = CpuMeter()
    try:
        with Display() as display, SessionBus() as bus, \
                TestServer(options.port, image_pages(options, meter, side)) as server:
            for number in range(options.rounds):
                order = ("client", "bare") if number % 2 == 0 else ("bare", "client")
                for name in order:
                    executable, args = programs[name]
                    server.reports.clear()
                    harness.APP = executable
                    with Client(display, bus, args=args, wrapper=WRAPPER) as client:
                        meter.reset(client.process.pid)
                        try:
                            item = server.reports.wait_for(
                                lambda r: isinstance(r, dict) and r.get("kind") in ("image", "failed"),
                                options.timeout, what=f"the image figures of the {name}")
                        except AssertionError:
                            problems.append(f"image round {number + 1}: no figures from the {name}\n"
                                            + client.stderr()[-2000:])
                            continue
                    if item["kind"] == "failed":
                        problems.append(f"image round {number + 1}: the {name}'s page failed: "
                                        f"{item.get('error')}")
                    else:
                        rounds[name].append(dict(item, cpu=meter.results()))
    finally:
        harness.APP = original_app
    return combine(rounds["client"]) or {}, combine(rounds["bare"]) or {}, problems


def print_image_table(options, side, client, bare):
    size = int(client.get("json_bytes") or bare.get("json_bytes") or 0)
    print()
    print(f"Image benchmark: {side}x{side} RGBA ({side * side * 4:,} bytes) "
          f"as an array of numbers, {size:,} bytes of JSON" if size else
          "Image benchmark: no figures")
    print(f"  median of {options.image_runs} runs after one warm-up, median over "
          f"{options.rounds} round(s); bare = scheme echo of the same JSON text")
    header = f"{'figure':42} {'unit':>4} {'client':>10} {'bare echo':>10} {'client/bare':>12} " \
             f"{'target':>8}  met"
    print(header)
    print("-" * len(header))
    echo = figure(bare, "echo", "median_ms")
    for label, key, target in (("image|new from the page: median", "image_new", 1.2),
                               ("image|rgba read back: median", "image_rgba", 1.0)):
        mine = figure(client, key, "median_ms")
        ratio = mine / echo if mine is not None and echo else None
        met = "n/a" if ratio is None else ("yes" if ratio <= target else "NO")
        print(f"{label:42} {'ms':>4} {number(mine, 'ms'):>10} {number(echo, 'ms'):>10} "
              f"{'n/a' if ratio is None else f'{ratio:.2f}':>12} {f'<={target:g}x':>8}  {met}")
    for name, results, keys in (("client", client, ("image_new", "image_rgba")),
                                ("bare", bare, ("echo",))):
        for key in keys:
            runs = figure(results, key, "runs")
            if runs:
                print(f"  {name} {key} runs, all rounds (ms): "
                      + ", ".join(f"{run:.1f}" for run in runs))
            # Processor time per run, to show which process pays.
            parts = [figure(results, "cpu", key, kind) for kind in ("ui", "web", "net")]
            if None not in parts:
                scale = 1e3 / max(1, options.image_runs)
                print(f"  {name} {key} processor time per run (ms, ui/web/net): "
                      + "/".join(f"{part * scale:.0f}" for part in parts))


# --- start-up and idle memory ------------------------------------------------
# Each program starts on a small page whose load handler tells the server; the
# time from starting the process to that report is the start-up time. After
# --idle-seconds more, the server reads the resident size of every process of
# the program (itself and the WebKit processes it started), summed, and their
# proportional set size (shared pages divided among the processes using them).

STARTUP_PAGE = ("<!doctype html><html><head><meta charset='utf-8'><title>Start-up</title></head>"
                "<body><p>Start-up benchmark</p><script>"
                "addEventListener('load', function () {"
                " fetch('/loaded', {cache: 'no-store'}); });"
                "</script></body></html>")


def tree_memory(pgid):
    """Summed VmRSS and Pss (bytes) of the processes in process group pgid."""
    rss = pss = 0
    for pid, _name, _fields in group_processes(pgid):
        try:
            with open(f"/proc/{pid}/status") as handle:
                for line in handle:
                    if line.startswith("VmRSS:"):
                        rss += int(line.split()[1]) * 1024
            with open(f"/proc/{pid}/smaps_rollup") as handle:
                for line in handle:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1]) * 1024
        except (OSError, ValueError):
            continue
    return rss, pss


def measure_startup(options):
    """Starts the client and the bare program alternately, options.startup_rounds
    times each; returns per program the lists of start-up times (ms), tree RSS
    and tree PSS (bytes), and the problems met."""
    url = f"http://127.0.0.1:{options.port}/"
    programs = {"client": (options.app, []), "bare": (options.bare, [url])}
    figures = {name: {"startup_ms": [], "rss": [], "pss": []} for name in programs}
    problems = []
    loaded = []
    condition = threading.Condition()

    def on_loaded(_handler):
        with condition:
            loaded.append(time.monotonic())
            condition.notify_all()
        return ("", "text/plain", [])

    original_app = harness.APP
    try:
        with Display() as display, SessionBus() as bus, \
                TestServer(options.port, {"/": (STARTUP_PAGE, None, []),
                                          "/loaded": on_loaded}):
            for number in range(options.startup_rounds):
                order = ("client", "bare") if number % 2 == 0 else ("bare", "client")
                for name in order:
                    executable, args = programs[name]
                    harness.APP = executable
                    with condition:
                        loaded.clear()
                    client = Client(display, bus, args=args, wrapper=WRAPPER)
                    try:
                        started = time.monotonic()
                        client.start()
                        with condition:
                            if not condition.wait_for(lambda: loaded, options.timeout):
                                problems.append(f"start-up round {number + 1}: the {name} "
                                                f"never loaded its page\n"
                                                + client.stderr()[-2000:])
                                continue
                            figures[name]["startup_ms"].append((loaded[0] - started) * 1e3)
                        time.sleep(options.idle_seconds)
                        rss, pss = tree_memory(client.process.pid)
                        figures[name]["rss"].append(rss)
                        figures[name]["pss"].append(pss)
                    finally:
                        client.__exit__(None, None, None)
    finally:
        harness.APP = original_app
    return figures, problems


def print_startup_table(options, figures):
    print()
    print(f"Start-up and idle memory: {options.startup_rounds} starts per program, alternating; "
          f"start-up = process start to the page's load handler reaching the server; memory "
          f"of all the program's processes {options.idle_seconds:g} s after that")
    header = f"{'figure':42} {'unit':>4} {'client':>10} {'bare':>10} {'client/bare':>12} " \
             f"{'target':>8}  met"
    print(header)
    print("-" * len(header))
    rows = (("start to page loaded: median", "startup_ms", "ms", 1, 1.15),
            ("idle RSS of the process tree: median", "rss", "MiB", 2**20, 1.1),
            ("idle PSS of the process tree: median", "pss", "MiB", 2**20, None))
    for label, key, unit, scale, target in rows:
        values = [statistics.median(figures[name][key]) / scale if figures[name][key] else None
                  for name in ("client", "bare")]
        ratio = values[0] / values[1] if None not in values and values[1] else None
        met = "" if target is None else \
            ("n/a" if ratio is None else ("yes" if ratio <= target else "NO"))
        print(f"{label:42} {unit:>4} {number(values[0], unit):>10} {number(values[1], unit):>10} "
              f"{'n/a' if ratio is None else f'{ratio:.2f}':>12} "
              f"{'' if target is None else f'<={target:g}x':>8}  {met}")
    for name in ("client", "bare"):
        print(f"  {name} start-up runs (ms): "
              + ", ".join(f"{value:.0f}" for value in figures[name]["startup_ms"]))
        print(f"  {name} tree RSS runs (MiB): "
              + ", ".join(f"{value / 2**20:.1f}" for value in figures[name]["rss"]))


SECTIONS = ("calls", "interleaved", "events", "images", "startup", "memory", "parked")


def main():
    build = os.path.join(ROOT, "build-bench")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", default=os.path.join(build, "halvenor-mobility-app"),
                        help="the client, built with -DHALVENOR_TEST_FAMILY=ON and "
                             "-DHALVENOR_FRONTEND_URL=http://127.0.0.1:PORT/")
    parser.add_argument("--bare", default=os.path.join(build, "bench", "halvenor_bare_echo"),
                        help="the bare echo program")
    parser.add_argument("--port", type=int, default=47715,
                        help="loopback port the client's frontend URL names")
    parser.add_argument("--calls", type=int, default=10000,
                        help="measured calls of each stretch; the p99 needs thousands of them "
                             "(see bench/README.md)")
    parser.add_argument("--warmup", type=int, default=12000,
                        help="calls before each measured stretch, so that the page's script "
                             "has reached its optimized form (see bench/README.md)")
    parser.add_argument("--depth", type=int, default=16, help="calls in flight")
    parser.add_argument("--blocks", type=int, default=20,
                        help="blocks of sequential calls each program makes when the "
                             "programs run at once, taking turns")
    parser.add_argument("--block-calls", type=int, default=500, help="timed calls per block")
    parser.add_argument("--block-settle", type=int, default=20,
                        help="calls at the start of each block that are not timed")
    parser.add_argument("--large-runs", type=int, default=5,
                        help="timed runs of each byte round trip")
    parser.add_argument("--rounds", type=int, default=3,
                        help="runs of each program; figures are medians over the rounds")
    parser.add_argument("--timeout", type=float, default=300.0,
                        help="seconds to wait for each page's figures")
    parser.add_argument("--memory-rounds", type=int, default=3,
                        help="rounds of small calls on the memory page (0: no memory figures)")
    parser.add_argument("--memory-calls", type=int, default=100000,
                        help="small calls per memory round")
    parser.add_argument("--memory-large", type=int, default=300,
                        help="1 MiB calls after the memory rounds")
    parser.add_argument("--only-memory", action="store_true",
                        help="measure the memory and parked-body figures only")
    parser.add_argument("--sections", type=lambda text: text.split(","),
                        default=list(SECTIONS),
                        help="comma-separated parts to measure, of " + ", ".join(SECTIONS))
    parser.add_argument("--startup-rounds", type=int, default=10,
                        help="starts of each program for the start-up and idle-memory figures")
    parser.add_argument("--baseline-app", default=None,
                        help="another build of the client (an earlier commit, say) that takes "
                             "its turn in the same alternated rounds of the call figures, and in "
                             "the interleaved section, so before and after are measured in one "
                             "run")
    parser.add_argument("--cpu", type=int, default=None,
                        help="run both programs, and the WebKit processes they start, on this "
                             "one processor (taskset): sequential round trips then no longer "
                             "depend on whether the two processes share a processor")
    parser.add_argument("--idle-seconds", type=float, default=3.0,
                        help="seconds after the page loaded before the idle memory is read")
    parser.add_argument("--parked-bodies", type=int, default=1000,
                        help="1 MiB bodies parked and left unfetched for the parked-body "
                             "figures (0 leaves them out)")
    parser.add_argument("--image-runs", type=int, default=5,
                        help="timed runs of each image benchmark (0 skips them)")
    parser.add_argument("--image-sides", type=lambda text: [int(x) for x in text.split(",")],
                        default=[512, 1620], help="sides of the square images, comma-separated")
    options = parser.parse_args()
    if options.cpu is not None:
        WRAPPER[:] = ["taskset", "-c", str(options.cpu)]
    unknown = [name for name in options.sections if name not in SECTIONS]
    if unknown:
        parser.error(f"unknown section(s) {', '.join(unknown)}; choose from {', '.join(SECTIONS)}")

    for path in (options.app, options.bare):
        if not os.access(path, os.X_OK):
            print(f"not an executable: {path} (build it first, see bench/README.md)",
                  file=sys.stderr)
            return 2

    url = f"http://127.0.0.1:{options.port}/"
    programs = {"client": (options.app, []), "bare": (options.bare, [url])}
    sections = set(options.sections)
    if options.only_memory:
        sections = {"memory", "parked"}
    if options.memory_rounds <= 0:
        sections.discard("memory")
    if options.parked_bodies <= 0:
        sections.discard("parked")
    if options.image_runs <= 0:
        sections.discard("images")
    if options.baseline_app:
        programs["baseline"] = (options.baseline_app, [])
    rounds = {name: [] for name in programs}
    problems = []
    load = os.getloadavg()[0]
    meter = CpuMeter()
    rss_meter = RssMeter()
    memory = {"client": None, "bare": None}
    parked = None
    startup = None
    measured = False
    with Display() as display, SessionBus() as bus, \
            TestServer(options.port, pages(options, meter, rss_meter)) as server:
        for number in range(options.rounds if "calls" in sections else 0):
            # Alternating order (client first, then bare first, ...) spreads
            # slow drifts of the machine over both programs; a baseline
            # client takes its turn in the rotation.
            names = list(programs)
            order = names[number % len(names):] + names[:number % len(names)]
            for name in order:
                executable, args = programs[name]
                results, problem = measure(name, executable, args, display, bus, server,
                                           meter, options.timeout)
                rounds[name].append(results)
                if problem:
                    problems.append(f"round {number + 1}: {problem}")
        if "memory" in sections:
            for name in ("client", "bare"):
                executable, args = programs[name]
                memory[name], problem = measure_memory(name, executable, args, display, bus,
                                                       server, rss_meter,
                                                       options.timeout * options.memory_rounds)
                if problem:
                    problems.append(f"memory: {problem}")
        if "parked" in sections:
            parked, problem = measure_parked(options, display, bus, server, rss_meter)
            if problem:
                problems.append(f"parked bodies: {problem}")

    client = combine(rounds["client"]) or {}
    bare = combine(rounds["bare"]) or {}
    if "calls" in sections:
        print_table(options, load, client, bare, rounds["client"], rounds["bare"])
        measured = measured or bool(client or bare)
        if options.baseline_app:
            print()
            print(f"The same run, the baseline client ({options.baseline_app}) against the bare "
                  f"program:")
            print_table(options, load, combine(rounds["baseline"]) or {}, bare,
                        rounds["baseline"], rounds["bare"])
        print_rounds(rounds)
        print_protocol_share(rounds)
    if "interleaved" in sections:
        interleaved, interleaved_problems = measure_interleaved(options)
        print_interleaved(options, interleaved)
        problems += interleaved_problems
        measured = measured or bool(interleaved)
    if "events" in sections:
        events, event_problems = measure_events(options)
        print_events(options, events)
        problems += event_problems
        measured = measured or bool(events)
    if "images" in sections:
        for side in options.image_sides:
            image_client, image_bare, image_problems = measure_images(options, side)
            print_image_table(options, side, image_client, image_bare)
            problems += image_problems
            measured = measured or bool(image_client or image_bare)
    if "startup" in sections:
        startup, startup_problems = measure_startup(options)
        print_startup_table(options, startup)
        problems += startup_problems
        measured = measured or any(startup[name]["startup_ms"] for name in startup)
    if "memory" in sections:
        print_memory_table(options, memory["client"], memory["bare"])
        measured = measured or bool(memory["client"] or memory["bare"])
    if "parked" in sections:
        print_parked_table(options, parked)
        measured = measured or bool(parked)
    for problem in problems:
        print(f"\nnot measured: {problem}", file=sys.stderr)
    # Partial figures still count as a run; only measuring nothing fails.
    return 0 if measured else 1


if __name__ == "__main__":
    sys.exit(main())
