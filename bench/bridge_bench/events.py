"""The event channel, measured in the client alone (the bare program has no
events): an emission from the page to its own listener against a plain
call, and one emission that reaches 1,000 listeners of one page."""

import json

import harness
from harness import Client, Display, SessionBus, TestServer

from .common import ISOLATION, WRAPPER
from .figures import combine, number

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
