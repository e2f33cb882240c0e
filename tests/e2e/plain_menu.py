"""A plain GTK 3 window with a menu bar, drawn the way GTK draws one without
any styling of ours: what the client's menus are compared with. Its window
has the client's title, so tests find it as they find the client's.

  plain_menu.py SPEC    SPEC is JSON: [{"text": "Navigate", "items": ["Back", ...]}, ...]

Its name on the accessibility bus is "plain-menu"."""

import json
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    GLib.set_prgname("plain-menu")
    Gtk.init(sys.argv)
    window = Gtk.Window(title="Halvenor Private Hire")
    window.set_default_size(1200, 800)
    window.connect("destroy", Gtk.main_quit)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    bar = Gtk.MenuBar()
    for menu in json.loads(sys.argv[1]):
        item = Gtk.MenuItem.new_with_mnemonic(menu["text"])
        submenu = Gtk.Menu()
        for text in menu["items"]:
            submenu.append(Gtk.MenuItem.new_with_mnemonic(text))
        item.set_submenu(submenu)
        bar.append(item)
    page = Gtk.EventBox(name="page")
    style = Gtk.CssProvider()
    style.load_from_data(b"#page { background-color: white; }")
    page.get_style_context().add_provider(style, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    box.pack_start(bar, False, False, 0)
    box.pack_start(page, True, True, 0)
    window.add(box)
    window.show_all()

    Gtk.main()


if __name__ == "__main__":
    main()
