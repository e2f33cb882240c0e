"""The main server's pages, and one program's run through the call pages (the
`calls` section; the memory and parked sections use the same server)."""

import harness
from harness import Client

from .common import BLOCK_IPC, ISOLATION, WRAPPER
from .pages import BENCH_JS, page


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
