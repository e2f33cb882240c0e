"""WebKit's web processes of a client, as the system sees them: which of
them holds a document, what each can see of the file system, and which
namespaces it has."""

import os
import re
import struct

WEB_PROCESS = "WebKitWebProcess"


def web_processes(client):
    """Process ids of the client's web processes: those whose executable is
    WebKit's web process (a sandbox launcher's command line names it too,
    but its executable is the launcher's)."""
    found = []
    for pid in client.descendants():
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == WEB_PROCESS:
                found.append(pid)
        except OSError:
            continue
    return found


def namespace(pid, kind="mnt"):
    return os.readlink(f"/proc/{pid}/ns/{kind}")


def sees(pid, path):
    """Whether the process sees `path` (as the system names it) in its own
    root."""
    return os.path.lexists(f"/proc/{pid}/root{path}")


PAGE = os.sysconf("SC_PAGE_SIZE")
PRESENT = 1 << 63


def _present_runs(pagemap, start, end):
    """The runs [first, last) of pages of [start, end) that are in memory.
    Only those are read: reading a page that was never touched would bring
    it in, and WebKit ends a web process whose memory grows past its limit."""
    first_page = start // PAGE
    count = (end - start) // PAGE
    pagemap.seek(first_page * 8)
    entries = pagemap.read(count * 8)
    run = None
    for index, (entry,) in enumerate(struct.iter_unpack("<Q", entries)):
        if entry & PRESENT:
            if run is None:
                run = index
        elif run is not None:
            yield start + run * PAGE, start + index * PAGE
            run = None
    if run is not None:
        yield start + run * PAGE, start + (len(entries) // 8) * PAGE


def holds(pid, marker):
    """Whether the process's writable memory holds `marker` (bytes): the way
    to tell which web process runs a document that keeps a marker of its
    own. Only pages in memory are read."""
    region = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) rw")
    resident = re.compile(r"^Rss:\s+(\d+) kB")
    try:
        with open(f"/proc/{pid}/smaps") as smaps:
            regions, current = [], None
            for line in smaps:
                found = region.match(line)
                if found:
                    current = (int(found.group(1), 16), int(found.group(2), 16))
                    continue
                if line[0].isdigit() or line[0] in "abcdef":
                    current = None  # a region that is not writable
                    continue
                size = resident.match(line)
                if size and current and int(size.group(1)) > 0:
                    regions.append(current)
        with open(f"/proc/{pid}/pagemap", "rb", 0) as pagemap, \
                open(f"/proc/{pid}/mem", "rb", 0) as mem:
            for start, end in regions:
                for first, last in _present_runs(pagemap, start, end):
                    try:
                        mem.seek(first)
                        chunk = mem.read(last - first)
                    except (OSError, ValueError, OverflowError):
                        continue
                    if marker in chunk:
                        return True
    except OSError:
        return False
    return False


def process_holding(client, marker):
    """The web process whose memory holds `marker`, or None."""
    marker = marker.encode() if isinstance(marker, str) else marker
    for pid in web_processes(client):
        if holds(pid, marker):
            return pid
    return None
