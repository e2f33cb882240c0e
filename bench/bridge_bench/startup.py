"""Start-up and idle memory.

Each program starts on a small page whose load handler tells the server; the
time from starting the process to that report is the start-up time. After
--idle-seconds more, the server reads the resident size of every process of
the program (itself and the WebKit processes it started), summed, and their
proportional set size (shared pages divided among the processes using them)."""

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
                " fetch('/loaded', {cache: 'no-store'}); });"
                "</script></body></html>")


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
