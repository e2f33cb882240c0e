"""The programs at once, in turns.

The call rounds run one program after the other, minutes apart, and the
machine's speed drifts by several per cent over minutes, so even a paired
round can set a slow run of one program against a fast run of the other.
Here the programs run at once, each on its own page, and take turns of one
block of sequential calls each, a fraction of a second long: neighbouring
blocks see the same machine (see bench/README.md)."""

import contextlib
import statistics
import urllib.parse

from harness import Client, Display, SessionBus, TestServer

from .common import BLOCK_IPC, ISOLATION, WRAPPER
from .meters import CpuMeter
from .pages import BENCH_JS, page
from .turns import Names, Turns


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
