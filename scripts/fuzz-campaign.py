#!/usr/bin/python3
"""A long fuzzing campaign that can stop and go on later.

Runs the libFuzzer targets of build-fuzz/ (optimised, without the unit tests
that the test command's sanitizer tree also holds) in chunks until each has GOAL executions in all, two targets at
a time by default, each at the lowest CPU priority. Every chunk starts from
the target's grown corpus (build-fuzz/work/TARGET/ and the seed corpus) and is
recorded in build-fuzz/campaign/ledger.json when it ends: executions, exit
status, any new finding and its log. Stopping the script (Ctrl-C, or the file
build-fuzz/campaign/STOP) ends the running chunks early; libFuzzer still
prints their executions, which count. Running it again goes on from the
ledger.

    scripts/fuzz-campaign.py [--goal N] [--chunk N] [--workers N] [--table]

A finding (a crash, a sanitizer report, a time-out, running out of memory)
leaves its input in build-fuzz/findings/TARGET/ and its chunk's log beside
the ledger; the target's later chunks go on, and the script exits non-zero.
libFuzzer's time-out (and its slow-unit report) is wall-clock time, so a
fuzzer at the lowest priority on a busy machine can report one for a fast
input: each such input is run again alone, and one that then finishes within
the limit is recorded as not reproduced (its input moves to
build-fuzz/findings/unreproduced/) rather than as a finding.
--table prints the ledger's totals and runs nothing.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-fuzz")
CAMPAIGN = os.path.join(BUILD, "campaign")
LEDGER = os.path.join(CAMPAIGN, "ledger.json")
STOP = os.path.join(CAMPAIGN, "STOP")


def targets():
    names = []
    for entry in sorted(os.listdir(os.path.join(ROOT, "tests", "fuzz"))):
        if entry.startswith("fuzz_") and entry.endswith(".cpp"):
            names.append(entry[len("fuzz_"):-len(".cpp")])
    return names


class Ledger:
    def __init__(self):
        self.lock = threading.Lock()

    def load(self):
        try:
            with open(LEDGER) as handle:
                return json.load(handle)
        except FileNotFoundError:
            return {}

    def add(self, target, chunk):
        with self.lock:
            ledger = self.load()
            ledger.setdefault(target, []).append(chunk)
            temporary = LEDGER + ".tmp"
            with open(temporary, "w") as handle:
                json.dump(ledger, handle, indent=1)
            os.replace(temporary, LEDGER)

    def executions(self, target, data=None):
        data = self.load() if data is None else data
        return sum(chunk["runs"] for chunk in data.get(target, []))


def replay_timeouts(binary, findings, new, env):
    """Runs each time-out or slow-unit input of `new` alone with the
    campaign's limit. Returns the replays, and True when every new input was
    one of those and finished in time."""
    replays = []
    for name in new:
        if not name.startswith(("timeout-", "slow-unit-")):
            continue
        path = os.path.join(findings, name)
        started = time.time()
        status = subprocess.run([binary, "-timeout=10", "-rss_limit_mb=2048", path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                cwd=ROOT, env=env).returncode
        replays.append({"input": name, "exit": status,
                        "seconds": round(time.time() - started, 2)})
    unreproduced = bool(new) and len(replays) == len(new) and all(
        replay["exit"] == 0 for replay in replays)
    if unreproduced:
        target = os.path.basename(findings)
        moved = os.path.join(os.path.dirname(findings), "unreproduced")
        os.makedirs(moved, exist_ok=True)
        for name in new:
            os.replace(os.path.join(findings, name), os.path.join(moved, f"{target}-{name}"))
    return replays, unreproduced


def run_chunk(target, runs, processes):
    """One libFuzzer run of `runs` executions; returns its ledger entry."""
    binary = os.path.join(BUILD, "tests", "fuzz", f"halvenor_fuzz_{target}")
    work = os.path.join(BUILD, "work", target)
    findings = os.path.join(BUILD, "findings", target)
    os.makedirs(work, exist_ok=True)
    os.makedirs(findings, exist_ok=True)
    log = os.path.join(CAMPAIGN, f"{target}.{time.strftime('%Y%m%d-%H%M%S')}.log")
    before = set(os.listdir(findings))
    env = dict(os.environ,
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1"),
               UBSAN_OPTIONS=os.environ.get("UBSAN_OPTIONS",
                                            "print_stacktrace=1:halt_on_error=1"))
    started = time.time()
    with open(log, "w") as out:
        process = subprocess.Popen(
            ["nice", "-n", "19", binary, f"-runs={runs}", "-timeout=10", "-rss_limit_mb=2048",
             "-print_final_stats=1", f"-artifact_prefix={findings}/", work,
             os.path.join(ROOT, "tests", "fuzz", "corpus", target)],
            stdout=out, stderr=out, cwd=ROOT, env=env)
        processes.add(process)
        status = process.wait()
        processes.discard(process)
    with open(log, errors="replace") as handle:
        text = handle.read()
    executed = 0
    for line in text.splitlines():
        if line.startswith("stat::number_of_executed_units:"):
            executed = int(line.rsplit(":", 1)[1])
    interrupted = "libFuzzer: run interrupted" in text
    new = sorted(set(os.listdir(findings)) - before)
    seconds = round(time.time() - started)
    replays, unreproduced = replay_timeouts(binary, findings, new, env)
    entry = {"runs": executed, "exit": status, "interrupted": interrupted, "findings": new,
             "finding": not unreproduced and (bool(new) or (status != 0 and not interrupted)),
             "seconds": seconds,
             "ended": time.strftime("%Y-%m-%d %H:%M:%S"), "log": os.path.relpath(log, ROOT)}
    if replays:
        entry["replays"] = replays
    if unreproduced:
        entry["note"] = "not reproduced: the input finished in time when run alone"
    return entry


def print_table(ledger, names, goal):
    data = ledger.load()
    print(f"{'target':16} {'executions':>12} {'goal':>12} {'chunks':>7} {'findings':>9} "
          f"{'seconds':>8}")
    total = 0
    for name in names:
        chunks = data.get(name, [])
        runs = sum(chunk["runs"] for chunk in chunks)
        total += runs
        print(f"{name:16} {runs:>12,} {goal:>12,} {len(chunks):>7} "
              f"{sum(1 for chunk in chunks if chunk['finding']):>9} "
              f"{sum(chunk['seconds'] for chunk in chunks):>8}")
    print(f"{'all':16} {total:>12,}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--goal", type=int, default=10_000_000,
                        help="executions per target in all")
    parser.add_argument("--chunk", type=int, default=2_000_000,
                        help="executions per libFuzzer run at most")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="targets fuzzed at once")
    parser.add_argument("--table", action="store_true", help="print the ledger and stop")
    parser.add_argument("names", nargs="*", help="targets (default: all)")
    options = parser.parse_args()

    names = options.names or targets()
    os.makedirs(CAMPAIGN, exist_ok=True)
    ledger = Ledger()
    if options.table:
        print_table(ledger, names, options.goal)
        return 0

    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    "-DCMAKE_CXX_COMPILER=clang++", "-DHALVENOR_FUZZ=ON",
                    "-DHALVENOR_BUILD_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, f"-j{os.cpu_count() or 1}"], check=True,
                   stdout=subprocess.DEVNULL)
    if os.path.exists(STOP):
        os.remove(STOP)

    busy = set()
    processes = set()
    choose = threading.Lock()
    found = threading.Event()
    stopping = threading.Event()

    def stop(*_):
        stopping.set()
        for process in list(processes):
            process.send_signal(signal.SIGINT)

    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)

    def next_target():
        with choose:
            data = ledger.load()
            done = {name: ledger.executions(name, data) for name in names}
            open_targets = [name for name in names
                            if name not in busy and done[name] < options.goal]
            if not open_targets:
                return None, 0
            name = min(open_targets, key=done.get)
            busy.add(name)
            return name, min(options.chunk, options.goal - done[name])

    def worker():
        while not stopping.is_set() and not os.path.exists(STOP):
            name, runs = next_target()
            if name is None:
                return
            chunk = run_chunk(name, runs, processes)
            ledger.add(name, chunk)
            with choose:
                busy.discard(name)
            if chunk["finding"]:
                found.set()
            print(f"{name}: {chunk['runs']:,} executions, exit {chunk['exit']}, findings "
                  f"{chunk['findings'] or 'none'}; {ledger.executions(name):,} in all",
                  flush=True)

    def watch_stop_file():
        while not stopping.is_set():
            if os.path.exists(STOP):
                stop()
                return
            time.sleep(1)

    threading.Thread(target=watch_stop_file, daemon=True).start()
    workers = [threading.Thread(target=worker) for _ in range(max(1, options.workers))]
    for thread in workers:
        thread.start()
    for thread in workers:
        thread.join()
    stopping.set()
    print_table(ledger, names, options.goal)
    return 1 if found.is_set() else 0


if __name__ == "__main__":
    sys.exit(main())
