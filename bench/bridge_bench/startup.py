"""Start-up and idle memory, confined.

Each program starts on a small page that tells the server once its first
frame after the load has been painted (two animation frames after the load
event); the time from starting the process to that report is the start-up
time. After --idle-seconds more, the server reads the resident size of every
process of the program (itself and the WebKit processes it started), summed,
and their proportional set size (shared pages divided among the processes
using them). The client, whose web processes run in WebKit's sandbox, is set
against the bare program with the sandbox ("bare") and without it ("bare
unconfined"), both with a process per site as the client has: the first pair
is what the client costs, the second what the sandbox itself costs."""

import statistics
import threading
import time

import harness
from harness import Client, Display, SessionBus, TestServer

from .common import WRAPPER
from .figures import number
from .meters import tree_memory

STARTUP_PAGE = ("<!doctype html><html><head><meta charset='utf-8'><title>Start-up</title></head>"
                "<body><p>Start-up benchmark</p><script>"
                "addEventListener('load', function () {"
                " requestAnimationFrame(function () { requestAnimationFrame(function () {"
                " fetch('/loaded', {cache: 'no-store'}); }); }); });"
                "</script></body></html>")


def measure_startup(options):
    """Starts the client and the bare program alternately, options.startup_rounds
    times each; returns per program the lists of start-up times (ms), tree RSS
    and tree PSS (bytes), and the problems met."""
    url = f"http://127.0.0.1:{options.port}/"
    programs = {"client": (options.app, [], {}),
                "bare": (options.bare, [url], {"HALVENOR_BARE_SANDBOX": "1"}),
                "bare unconfined": (options.bare, [url], {"HALVENOR_BARE_SANDBOX": "0"})}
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
            names = list(programs)
            for number in range(options.startup_rounds):
                # Each program goes first, second and third in turn.
                shift = number % len(names)
                order = names[shift:] + names[:shift]
                for name in order:
                    executable, args, env = programs[name]
                    harness.APP = executable
                    with condition:
                        loaded.clear()
                    client = Client(display, bus, args=args, wrapper=WRAPPER, env=env)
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
    print(f"Start-up and idle memory: {options.startup_rounds} starts per program, in turns; "
          f"start-up = process start to the page's first painted frame reaching the server; "
          f"memory of all the program's processes {options.idle_seconds:g} s after that")
    names = ("client", "bare", "bare unconfined")
    header = (f"{'figure':38} {'unit':>4} {'client':>9} {'bare':>9} {'unconfined':>10} "
              f"{'client/bare':>11} {'target':>7}  met  {'sandbox':>8}")
    print(header)
    print("-" * len(header))
    rows = (("start to first paint: median", "startup_ms", "ms", 1, 1.05),
            ("idle RSS of the process tree: median", "rss", "MiB", 2**20, 1.05),
            ("idle PSS of the process tree: median", "pss", "MiB", 2**20, None))
    for label, key, unit, scale, target in rows:
        values = [statistics.median(figures[name][key]) / scale if figures[name][key] else None
                  for name in names]
        ratio = values[0] / values[1] if None not in values[:2] and values[1] else None
        cost = values[1] / values[2] if None not in values[1:] and values[2] else None
        met = "" if target is None else \
            ("n/a" if ratio is None else ("yes" if ratio <= target else "NO"))
        print(f"{label:38} {unit:>4} {number(values[0], unit):>9} {number(values[1], unit):>9} "
              f"{number(values[2], unit):>10} "
              f"{'n/a' if ratio is None else f'{ratio:.3f}':>11} "
              f"{'' if target is None else f'<={target:g}x':>7}  {met:3}  "
              f"{'n/a' if cost is None else f'{cost:.3f}x':>8}")
    print("  (sandbox = bare / bare unconfined: what WebKit's sandbox itself costs)")
    for name in names:
        print(f"  {name} start-up runs (ms): "
              + ", ".join(f"{value:.0f}" for value in figures[name]["startup_ms"]))
        print(f"  {name} tree RSS runs (MiB): "
              + ", ".join(f"{value / 2**20:.1f}" for value in figures[name]["rss"]))
