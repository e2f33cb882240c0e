"""Figures of several rounds combined, picked out and written."""

import statistics


def combine(rounds):
    """One result from several rounds: each number is the median over the
    rounds, each flag holds only if it held in every round, and lists are
    joined."""
    present = [r for r in rounds if r is not None]
    if not present:
        return None
    first = present[0]
    if isinstance(first, bool):
        return all(present)
    if isinstance(first, (int, float)):
        return statistics.median(present)
    if isinstance(first, list):
        return [item for r in present for item in r]
    if isinstance(first, dict):
        keys = [k for k in first if k not in ("kind", "program")]
        return {k: combine([r.get(k) for r in present if isinstance(r, dict)]) for k in keys}
    return first


def figure(results, page_kind, *path):
    value = results.get(page_kind)
    for key in path:
        if not isinstance(value, dict):
            return None
        value = value.get(key)
    return value


def number(value, unit):
    if value is None:
        return "n/a"
    if unit == "/s":
        return f"{value:,.0f}"
    return f"{value:.3f}" if value < 10 else f"{value:.1f}"
