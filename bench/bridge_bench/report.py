"""The call figures' tables: client against bare program, round by round,
the protocol's own share, and processor time per call."""

import os
import statistics

from .figures import figure, number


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
