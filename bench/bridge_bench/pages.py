"""The benchmark page that both programs load (the call, memory and
interleaved sections)."""

import json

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
