#!/usr/bin/python3
"""A stand-in for the desktop settings portal on a private session bus.

It answers org.freedesktop.portal.Settings.Read for the appearance colour
scheme and, for every line "scheme N" on standard input, changes the scheme
and emits SettingChanged. It prints "ready" once it owns its name."""

import sys
import threading

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"


class Settings(dbus.service.Object):
    def __init__(self, bus, scheme):
        super().__init__(bus, OBJECT_PATH)
        self.scheme = scheme

    @dbus.service.method(INTERFACE, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        if namespace == "org.freedesktop.appearance" and key == "color-scheme":
            # The portal wraps the value twice in its Read answer.
            return dbus.UInt32(self.scheme, variant_level=2)
        raise dbus.exceptions.DBusException("org.freedesktop.portal.Error.NotFound",
                                            "Requested setting not found")

    @dbus.service.signal(INTERFACE, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    settings = Settings(bus, int(sys.argv[1]) if len(sys.argv) > 1 else 0)
    name = dbus.service.BusName(BUS_NAME, bus)
    loop = GLib.MainLoop()

    def apply(line):
        words = line.split()
        if len(words) == 2 and words[0] == "scheme":
            settings.scheme = int(words[1])
            settings.SettingChanged("org.freedesktop.appearance", "color-scheme",
                                    dbus.UInt32(settings.scheme, variant_level=1))
            print("changed", settings.scheme, flush=True)
        return False

    def read_input():
        for line in sys.stdin:
            GLib.idle_add(apply, line)
        GLib.idle_add(loop.quit)

    threading.Thread(target=read_input, daemon=True).start()
    print("ready", flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
