"""The image benchmark.

A square RGBA image passed as a plain array of numbers: 512x512 (1 MiB of
bytes, about 3.7 MB of JSON) and 1620x1620 (10 MiB, about 38 MB of JSON).
`plugin:image|new` from the page and `plugin:image|rgba` read back, each
beside the bare program's scheme echo of the same JSON text. It runs on a
server of its own after the main rounds, so the client starts straight on
the image page."""

import json

import harness
from harness import Client, Display, SessionBus, TestServer

from .common import ISOLATION, WRAPPER
from .figures import combine, figure, number
from .meters import CpuMeter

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
