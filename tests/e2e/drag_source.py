#!/usr/bin/python3
"""A small GTK window that drags a URI list, for file-drop tests.

Usage: drag_source.py URI...      drags the URIs as a text/uri-list
       drag_source.py --text TEXT   drags plain text instead
Prints "ready" once shown, then "failed REASON" when a drop fails and "end"
when a drag ends."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    text = sys.argv[2] if sys.argv[1:2] == ["--text"] else None
    uris = [] if text is not None else sys.argv[1:]
    window = Gtk.Window(title="drag source")
    window.set_default_size(200, 120)
    window.move(0, 0)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    if text is None:
        box.drag_source_add_uri_targets()
    else:
        box.drag_source_add_text_targets()

    def on_get(widget, context, data, info, time):
        if text is None:
            data.set_uris(uris)
        else:
            data.set_text(text, -1)

    def on_failed(widget, context, result):
        print("failed", result.value_nick, flush=True)
        return True

    def on_end(widget, context):
        print("end", flush=True)

    box.connect("drag-data-get", on_get)
    box.connect("drag-failed", on_failed)
    box.connect("drag-end", on_end)
    window.connect("destroy", Gtk.main_quit)
    window.connect("map-event", lambda *args: print("ready", flush=True))
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
