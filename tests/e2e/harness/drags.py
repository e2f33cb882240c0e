"""Dragging files onto the client's window from a helper program."""

import os
import subprocess
import time

from .settings import HERE
from .waiting import wait_until


class FileDrags:
    """Drags onto a Client's window: it uses the client's `display` and its
    X11 tools (XTools)."""

    def drag_files(self, window, points, *source_args, cleanup, release_on_source=False):
        """Drags from a drag_source.py window (started with `source_args`)
        over `points` of the client's window and releases the button at the
        last one, or back over the source when `release_on_source` is set.
        Returns the source's outcome lines ([["end"]] for a drop that
        succeeded). `cleanup` registers how to stop the source."""
        env = dict(self.display.env(), NO_AT_BRIDGE="1")
        source = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "drag_source.py"),
                                   *source_args], env=env, stdout=subprocess.PIPE, text=True)
        cleanup(source.stdout.close)
        cleanup(source.wait, 10)
        cleanup(source.kill)
        if source.stdout.readline().strip() != "ready":
            raise AssertionError("the drag source did not start")
        source_window = wait_until(lambda: self.x("xdotool", "search", "--onlyvisible",
                                                  "--name", "^drag source$").split(),
                                   what="the drag source")[0]
        self.x("xdotool", "mousemove", "--sync", "--window", source_window, "50", "50",
               "mousedown", "1")
        for step in range(1, 12):  # leave the source so GTK starts the drag
            self.x("xdotool", "mousemove", "--window", source_window, str(50 + step * 15),
                   str(50 + step * 10))
            time.sleep(0.05)
        for x, y in points:
            self.x("xdotool", "mousemove", "--window", window, str(x), str(y))
            time.sleep(0.3)
        if release_on_source:
            self.x("xdotool", "mousemove", "--window", source_window, "50", "50")
            time.sleep(0.3)
        self.x("xdotool", "mouseup", "1")
        outcome = [source.stdout.readline().split()]
        if outcome[0] and outcome[0][0] == "failed":
            outcome.append(source.stdout.readline().split())
        return outcome
