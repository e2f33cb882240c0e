"""How the programs' pages take turns when the programs run at once, and how
they are told apart."""

import threading
import urllib.parse

from .common import ISOLATION


class Turns:
    """Hands the programs' pages turns of one block each, in strict
    rotation. A page asks for a turn and is answered when the turn is its
    own; the first turn of a phase waits until every program has asked, so
    no block runs beside another program's warm-up. A page that is done
    releases the phase, and its request is answered once every program has
    released it, so that no page warms up for the next phase beside
    another's last block."""

    def __init__(self, programs, timeout):
        self.timeout = timeout
        self.cond = threading.Condition()
        self.reset(programs)

    def reset(self, order):
        with self.cond:
            self.order = tuple(order)
            self.holder = None
            self.taken = {}
            self.asked = {}
            self.released = {}
            self.closed = False
            self.cond.notify_all()

    def close(self):
        """Every waiting page gives up (a program went away)."""
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def _next(self, phase):
        released = self.released.get(phase, set())
        active = [name for name in self.order if name not in released]
        if not active or not set(active) <= self.asked.get(phase, set()):
            return None
        return min(active, key=lambda name: (self.taken.get((phase, name), 0),
                                             self.order.index(name)))

    def page(self, handler):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)
        phase = query.get("phase", [""])[0]
        program = query.get("program", [""])[0]
        with self.cond:
            if self.holder == (phase, program):
                self.holder = None
                self.cond.notify_all()
            if "release" in query:
                self.released.setdefault(phase, set()).add(program)
                self.cond.notify_all()
                ready = self.cond.wait_for(
                    lambda: self.closed or self.released[phase] >= set(self.order),
                    self.timeout)
                return ("go" if ready and not self.closed else "over", "text/plain", ISOLATION)
            self.asked.setdefault(phase, set()).add(program)
            self.cond.notify_all()
            ready = self.cond.wait_for(
                lambda: self.closed or (self.holder is None and self._next(phase) == program),
                self.timeout)
            if not ready or self.closed:
                return ("over", "text/plain", ISOLATION)
            self.holder = (phase, program)
            self.taken[(phase, program)] = self.taken.get((phase, program), 0) + 1
        return ("go", "text/plain", ISOLATION)


class Names:
    """Names the programs' pages in the order the programs are started: each
    program is started once the one before it has been named, so a page's
    first request to /hello comes from the program started last."""

    def __init__(self):
        self.cond = threading.Condition()
        self.pending = []
        self.given = []

    def reset(self):
        with self.cond:
            self.pending = []
            self.given = []

    def expect(self, name, kind):
        with self.cond:
            self.pending.append((name, kind))

    def page(self, handler):
        kind = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query).get(
            "program", [""])[0]
        with self.cond:
            name, expected = self.pending.pop(0) if self.pending else ("unexpected", None)
            if kind != expected:
                name = f"unexpected {kind}"
            self.given.append(name)
            self.cond.notify_all()
        return (name, "text/plain", ISOLATION)

    def wait_named(self, name, timeout):
        """Whether the next page to ask was given `name` (False when none
        asked within timeout, or a page of another kind did)."""
        with self.cond:
            asked = self.cond.wait_for(lambda: len(self.given) > 0 and
                                       all(entry[0] != name for entry in self.pending), timeout)
            return asked and self.given[-1] == name
