"""Reads and drives the accessibility tree on the session's accessibility bus
(run with the system python, which has the Atspi bindings).

  accessibility.py apps                     the applications' names, as JSON
  accessibility.py tree APP                 APP's tree, as JSON
  accessibility.py act APP ROLE NAME ACTION performs ACTION on the first
                                            showing node of ROLE and NAME
  accessibility.py choose APP X Y INDEX     clicks item INDEX of the menu-bar
                                            entry at (X, Y) of the menu bar

APP is an application's name, or pid:N for the application of process N.
"""

import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def applications():
    desktop = Atspi.get_desktop(0)
    return [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]


def application(name):
    # A client registers on the accessibility bus a moment after its window
    # shows: look again for a while.
    deadline = time.monotonic() + 10
    while True:
        for app in applications():
            if app is None:
                continue
            if name.startswith("pid:") and app.get_process_id() == int(name[4:]):
                return app
            if app.get_name() == name:
                return app
        if time.monotonic() > deadline:
            raise SystemExit(f"no application {name!r}")
        time.sleep(0.1)


def by_role(node, role):
    if node.get_role_name() == role:
        return node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        found = by_role(child, role) if child is not None else None
        if found is not None:
            return found
    return None


def click(node):
    action = node.get_action_iface()
    names = [action.get_action_name(i) for i in range(action.get_n_actions())]
    if not action.do_action(names.index("click")):
        raise SystemExit(f"{node.get_role_name()} {node.get_name()!r} refused the click")


def entry_at(bar, x, y):
    """The menu-bar entry at (x, y) of the menu bar, or None."""
    origin = bar.get_component_iface().get_extents(Atspi.CoordType.WINDOW)
    for i in range(bar.get_child_count()):
        entry = bar.get_child_at_index(i)
        box = entry.get_component_iface().get_extents(Atspi.CoordType.WINDOW)
        if box.x <= origin.x + x < box.x + box.width and box.y <= origin.y + y < box.y + box.height:
            return entry
    return None


def choose(app, x, y, index):
    # While the menu bar is laid out anew (its entries replaced, the window
    # resized) its entries' extents can lag behind: look again for a while.
    deadline = time.monotonic() + 10
    while True:
        bar = by_role(app, "menu bar")
        entry = entry_at(bar, x, y) if bar is not None else None
        if entry is not None:
            break
        if time.monotonic() > deadline:
            raise SystemExit(f"no menu-bar entry at {x}, {y}" if bar else "no menu bar")
        time.sleep(0.1)
    items = [entry.get_child_at_index(j) for j in range(entry.get_child_count())]
    items = [item for item in items if item.get_role_name() != "separator"]
    click(items[index])


def describe(node, depth=0):
    entry = {"role": node.get_role_name(), "name": node.get_name() or ""}
    states = node.get_state_set()
    entry["showing"] = states.contains(Atspi.StateType.SHOWING)
    component = node.get_component_iface()
    if component is not None:
        box = component.get_extents(Atspi.CoordType.WINDOW)
        entry["extents"] = [box.x, box.y, box.width, box.height]
    action = node.get_action_iface()
    if action is not None:
        entry["actions"] = [action.get_action_name(i) for i in range(action.get_n_actions())]
    if depth < 40:
        entry["children"] = [describe(node.get_child_at_index(i), depth + 1)
                             for i in range(node.get_child_count())
                             if node.get_child_at_index(i) is not None]
    return entry


def find(node, role, name):
    states = node.get_state_set()
    if node.get_role_name() == role and (node.get_name() or "") == name and \
            states.contains(Atspi.StateType.SHOWING):
        return node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        found = find(child, role, name) if child is not None else None
        if found is not None:
            return found
    return None


def main(argv):
    if argv[1] == "apps":
        print(json.dumps([app.get_name() for app in applications() if app]))
    elif argv[1] == "tree":
        print(json.dumps(describe(application(argv[2]))))
    elif argv[1] == "act":
        _, _, app, role, name, action_name = argv
        node = find(application(app), role, name)
        if node is None:
            raise SystemExit(f"no showing {role} named {name!r}")
        action = node.get_action_iface()
        names = [action.get_action_name(i) for i in range(action.get_n_actions())]
        if action_name not in names:
            raise SystemExit(f"{role} {name!r} has no action {action_name!r} (has {names})")
        action.do_action(names.index(action_name))
    elif argv[1] == "choose":
        choose(application(argv[2]), int(argv[3]), int(argv[4]), int(argv[5]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
