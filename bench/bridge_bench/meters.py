"""What the server reads of the programs' processes: processor time between a
page's marks, and resident sizes."""

import os
import threading
import urllib.parse

from .common import ISOLATION


def role(command_name):
    """The part a process plays, by its command name."""
    if command_name.startswith("WebKitWeb"):
        return "web"
    if command_name.startswith("WebKitNetwork"):
        return "net"
    return "ui"


def group_processes(pgid):
    """(pid, command name, the /proc stat fields after the name) of every
    process in process group pgid."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as handle:
                stat = handle.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[2]) == pgid:
            yield entry, stat[stat.index("(") + 1:stat.rindex(")")], fields


class CpuMeter:
    """Processor time of one program's processes between the page's marks:
    the program itself (ui) and the WebKit processes it started (web, net),
    which all share its process group."""

    def __init__(self):
        self.pgid = None
        self.started = {}
        self.spent = {}
        self.lock = threading.Lock()

    def reset(self, pgid):
        with self.lock:
            self.pgid = pgid
            self.started = {}
            self.spent = {}

    def sample(self):
        ticks = os.sysconf("SC_CLK_TCK")
        totals = {"ui": 0.0, "web": 0.0, "net": 0.0}
        for _pid, name, fields in group_processes(self.pgid):
            # After the name: state, ppid, pgrp, ..., utime (14th field of the
            # line), stime (15th), in clock ticks, all threads included.
            kind = role(name)
            totals[kind] = totals.get(kind, 0.0) + (int(fields[11]) + int(fields[12])) / ticks
        return totals

    def page(self, handler):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)
        phase = query.get("phase", [""])[0]
        edge = query.get("edge", [""])[0]
        with self.lock:
            now = self.sample()
            if edge == "start":
                self.started[phase] = now
            elif edge == "end" and phase in self.started:
                # A phase marked more than once (in blocks) adds up.
                before = self.started.pop(phase)
                spent = self.spent.setdefault(phase, {})
                for kind in now:
                    spent[kind] = spent.get(kind, 0.0) + now[kind] - before.get(kind, 0.0)
        return ("", "text/plain", ISOLATION)

    def results(self):
        with self.lock:
            return {phase: dict(spent) for phase, spent in self.spent.items()}


class RssMeter:
    """Resident size of the program's own process (the UI process, not the
    WebKit processes it starts) at the memory page's marks."""

    def __init__(self):
        self.pid = None
        self.samples = {}
        self.lock = threading.Lock()

    def reset(self, pid):
        with self.lock:
            self.pid = pid
            self.samples = {}

    def page(self, handler):
        at = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query).get("at", [""])[0]
        with self.lock:
            try:
                with open(f"/proc/{self.pid}/status") as status:
                    for line in status:
                        if line.startswith("VmRSS:"):
                            self.samples[at] = int(line.split()[1]) * 1024
            except OSError:
                pass
        return ("", "text/plain", ISOLATION)

    def results(self):
        with self.lock:
            return dict(self.samples)


def tree_memory(pgid):
    """Summed VmRSS and Pss (bytes) of the processes in process group pgid."""
    rss = pss = 0
    for pid, _name, _fields in group_processes(pgid):
        try:
            with open(f"/proc/{pid}/status") as handle:
                for line in handle:
                    if line.startswith("VmRSS:"):
                        rss += int(line.split()[1]) * 1024
            with open(f"/proc/{pid}/smaps_rollup") as handle:
                for line in handle:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1]) * 1024
        except (OSError, ValueError):
            continue
    return rss, pss
