"""The client's windows and menus under X11, through xdotool, xprop and
xwininfo."""

import subprocess

from .settings import WINDOW_TITLE
from .waiting import wait_until


class XTools:
    """X11 inspection and input for a Client: it uses the client's `display`,
    `process` and (for a menu under Wayland) `bus`."""

    def x(self, *command):
        return subprocess.run(list(command), env=self.display.env(), capture_output=True,
                              text=True, timeout=20).stdout

    def _x11_window_id(self, timeout=20):
        def find():
            out = self.x("xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.process.pid), "--name",
                         "^" + WINDOW_TITLE + "$")
            ids = [line for line in out.split() if line.strip()]
            return ids[0] if ids else None

        return wait_until(find, timeout, what="the client's window")

    def xprop(self, window, *names):
        return self.x("xprop", "-id", str(window), *names)

    def geometry(self, window):
        out = self.x("xwininfo", "-id", str(window))
        values = {}
        for line in out.splitlines():
            line = line.strip()
            for key in ("Width", "Height", "Absolute upper-left X", "Absolute upper-left Y"):
                if line.startswith(key + ":"):
                    values[key] = int(line.split(":")[1])
        return values

    def click(self, window, x, y, button=1):
        self.x("xdotool", "mousemove", "--sync", "--window", str(window), str(x), str(y),
               "click", str(button))

    def popup_menus(self, ids=False):
        """Geometry (x, y, width, height) of the client's mapped popup menus
        (with `ids`: pairs of X window id and geometry)."""
        windows = self.x("xdotool", "search", "--all", "--onlyvisible", "--pid",
                         str(self.process.pid), "--class", ".").split()
        found = []
        for window in windows:
            info = self.x("xwininfo", "-id", window)
            if "Override Redirect State: yes" not in info or "IsViewable" not in info:
                continue
            values = {}
            for line in info.splitlines():
                key, _, value = line.strip().partition(":")
                values[key] = value.strip()
            width, height = int(values["Width"]), int(values["Height"])
            if width > 20 and height > 20:
                geometry = (int(values["Absolute upper-left X"]),
                            int(values["Absolute upper-left Y"]), width, height)
                found.append((window, geometry) if ids else geometry)
        return found

    def choose_menu_item(self, window, menu_x, menu_y, index, count):
        """Opens the menu-bar entry at (menu_x, menu_y) of the menu bar and
        clicks item `index` of its `count` items. Under Wayland the item is
        clicked through the accessibility bus, as a screen reader would: a
        Wayland menu opens only with the grab of an input event, and headless
        weston has no seat."""
        if self.display.kind == "wayland":
            self.bus.accessible("choose", f"pid:{self.process.pid}", str(menu_x), str(menu_y),
                                str(index))
            return
        for attempt in range(5):
            self.click(window, menu_x, menu_y)
            try:
                wait_until(lambda: self.popup_menus(), timeout=3, what="the popup menu")
                break
            except AssertionError:
                if attempt == 4:
                    raise
        self.choose_popup_item(index, count)

    def choose_popup_item(self, index, count):
        """Clicks item `index` of the `count` equally high items of the open
        popup menu and waits for the menu to close."""
        x, y, width, height = wait_until(lambda: self.popup_menus(), timeout=10,
                                         what="the popup menu")[0]
        padding = 4
        row = (height - 2 * padding) / count
        target_y = int(y + padding + row * (index + 0.5))
        self.x("xdotool", "mousemove", "--sync", str(x + width // 2), str(target_y))
        self.x("xdotool", "click", "1")
        wait_until(lambda: not self.popup_menus(), what="the popup menu to close")
