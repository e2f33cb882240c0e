"""The UI process's resident size: rounds of calls on the memory page, and
channel bodies parked and never fetched."""

import harness
from harness import Client

from .common import ISOLATION, WRAPPER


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
