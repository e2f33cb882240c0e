"""The command line: which sections run, in what order, and what is printed."""

import argparse
import os
import sys

from harness import Display, SessionBus, TestServer

from . import ROOT
from . import __doc__ as OVERVIEW
from .calls import measure, pages
from .common import WRAPPER
from .events import measure_events, print_events
from .figures import combine
from .images import measure_images, print_image_table
from .interleaved import measure_interleaved, print_interleaved
from .memory import measure_memory, measure_parked, print_memory_table, print_parked_table
from .meters import CpuMeter, RssMeter
from .report import print_protocol_share, print_rounds, print_table
from .startup import measure_startup, print_startup_table


SECTIONS = ("calls", "interleaved", "events", "images", "startup", "memory", "parked")


def main():
    build = os.path.join(ROOT, "build-bench")
    parser = argparse.ArgumentParser(description=OVERVIEW.split("\n\n")[0])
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
