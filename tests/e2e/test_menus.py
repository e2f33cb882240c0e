"""Native menus built by the page: children and handles, the application
menu swapped with "Navigate" and back in the real menu bar, clicks reaching
page channels, context menus, and the predefined items that act on the page
and the window."""

import json
import os
import subprocess
import unittest

from harness import (HERE, REPORT_SCRIPT, WINDOW_TITLE, Client, TestServer, frontend_port,
                     make_display, open_environment, require_app, wait_until, x11_only)

MENU_X, MENU_Y = 15, 12  # the first menu-bar entry, in window coordinates
BUTTON_AT = (200, 280)   # the page's button, below the menu bar
NEAR = 8                 # pixels a menu may sit off its point (theme margins)

HELPERS = r"""<script>
const B = window.__HALVENOR_BRIDGE__;
const M = (command, args) => B.invoke('plugin:menu|' + command, args);
async function attempt(promise) {
  try { return {ok: await promise}; } catch (e) { return {err: e}; }
}
// A channel id whose messages are reported as `kind`.
function channel(kind) {
  return '__CHANNEL__:' + B.transformCallback(m => report(kind, m));
}
async function ids(rid, kind) {
  return (await M('items', {rid, kind})).map(handle => handle[1]);
}
function run(main) {
  main().catch(e => report('failed', {error: String(e && e.stack || e)}));
}
</script>"""

BUTTON = ("<button id='button' style='position:absolute;left:0;top:200px;width:400px;"
          "height:100px'>menu</button>")


def page(name, script="", body=""):
    return (f"<!doctype html><html><head><meta charset='utf-8'><title>{name}</title>"
            f"{REPORT_SCRIPT}{HELPERS}</head><body>{body}"
            f"<script>report('loaded', {{page: {name!r}}}); run(async () => {{ {script} }});"
            f"</script></body></html>")


# The start page links to `target` where the page's button sits; the test
# follows the link with a real click (WebKit's back step skips entries that
# a script made without the user), so history holds [start, target]. It
# reports "shown" on every showing, also when a back step restores it from
# the page cache without running its scripts again.
def start_page(target):
    return page("start", "addEventListener('pageshow', () => report('shown', {page: 'start'}));",
                f"<a id='next' href='{target}' style='position:absolute;left:0;top:200px;"
                f"width:400px;height:100px;display:block'>next</a>")


class MenuCase(unittest.TestCase):
    pages = {}

    def setUp(self):
        require_app(self)
        open_environment(self, self.pages, window_manager=True)
        self.client = Client(self.display, self.bus, home=self.home).start()
        self.addCleanup(self.client.stop)
        self.window = self.client.window_id()

    def report(self, kind, timeout=30):
        found = self.server.reports.wait_for(
            lambda r: r.get("kind") in (kind, "failed"), timeout, what=f"report {kind!r}")
        self.assertNotEqual(found.get("kind"), "failed", found)
        return found

    def reports(self, kind):
        return [r for r in self.server.reports.all() if r.get("kind") == kind]

    def loads(self, name):
        return [r for r in self.reports("loaded") if r.get("page") == name]

    def choose(self, index, count):
        self.client.choose_menu_item(self.window, MENU_X, MENU_Y, index, count)

    def follow_start(self):
        """Follows the start page's link to the page under test."""
        wait_until(lambda: self.reports("shown"), timeout=30, what="the start page")
        self.client.click(self.window, *BUTTON_AT)

    def wait_back_at_start(self):
        wait_until(lambda: len(self.reports("shown")) >= 2, timeout=30,
                   what="the way back to the start page")


class ChildrenAndHandlesTest(MenuCase):
    pages = {"/": page("menus", r"""
  const out = {};
  const [bar, barId] = await M('new', {kind: 'Menu', options: {items: [{id: 'c', text: 'C'}]},
                                       handler: channel('never')});
  out.barId = barId;
  await M('prepend', {rid: bar, kind: 'Menu', items: [{id: 'a', text: 'A'}, {id: 'b', text: 'B'}]});
  out.prepended = await ids(bar, 'Menu');
  const [sub] = await M('new', {kind: 'Submenu', handler: channel('never'), options: {
    text: 'S', items: [{id: 'c', text: 'C'}, {id: 'd', text: 'D', items: [{id: 'g', text: 'G'}]}]}});
  await M('insert', {rid: sub, kind: 'Submenu', position: 1,
                     items: [{id: 'a', text: 'A'}, {id: 'b', text: 'B'}]});
  out.inserted = await ids(sub, 'Submenu');
  out.first = await M('items', {rid: sub, kind: 'Submenu'});
  out.second = await M('items', {rid: sub, kind: 'Submenu'});
  out.grandchild = await M('get', {rid: sub, kind: 'Submenu', id: 'g'});
  out.child = await M('get', {rid: sub, kind: 'Submenu', id: 'd'});
  out.pastEnd = await M('remove_at', {rid: sub, kind: 'Submenu', position: 4});
  out.removed = await M('remove_at', {rid: sub, kind: 'Submenu', position: 0});
  out.afterRemove = await ids(sub, 'Submenu');
  out.badIcon = await attempt(M('set_icon', {rid: sub, kind: 'Submenu', icon: [1, 2, 3]}));
  // Closing a handed-out handle drops that hold only.
  await B.invoke('plugin:resources|close', {rid: out.first[1][0]});
  out.closed = await attempt(M('text', {rid: out.first[1][0], kind: 'MenuItem'}));
  out.stillThere = await ids(sub, 'Submenu');
  // An object with text, icon and items is an icon item.
  await M('append', {rid: bar, kind: 'Menu', items: [{id: 'i', text: 'I', icon: 'Add', items: []}]});
  out.appendedKind = (await M('get', {rid: bar, kind: 'Menu', id: 'i'}))[2];
  const [item, itemId] = await M('new', {kind: 'MenuItem', handler: channel('never')});
  out.itemId = itemId;
  out.wrongKind = await attempt(M('append', {rid: item, kind: 'MenuItem', items: []}));
  out.notChild = await attempt(M('remove', {rid: bar, kind: 'Menu', item: [item, 'MenuItem']}));
  out.otherType = await attempt(M('is_checked', {rid: item}));
  out.badKind = await attempt(M('text', {rid: item, kind: 'Item'}));
  out.help = await M('set_as_help_menu_for_nsapp', {rid: 12345});
  out.noWindow = await M('set_as_window_menu', {rid: bar, window: 'nowhere'});
  const [defaults] = await M('create_default');
  out.defaults = await M('items', {rid: defaults, kind: 'Menu'});
  out.help_items = await M('items', {rid: defaults, kind: 'Menu'}).then(
    all => M('items', {rid: all[2][0], kind: 'Submenu'}));
  report('done', out);
""")}

    def test_children_orderings_and_handles(self):
        out = self.report("done")
        self.assertTrue(out["barId"].isdigit(), out)
        self.assertEqual(out["prepended"], ["b", "a", "c"])
        self.assertEqual(out["inserted"], ["c", "a", "b", "d"])
        # Every call hands out new table entries for the same children.
        self.assertEqual([h[1:] for h in out["first"]], [h[1:] for h in out["second"]])
        self.assertEqual([h[2] for h in out["first"]], ["MenuItem", "MenuItem", "MenuItem",
                                                        "Submenu"])
        self.assertTrue(set(h[0] for h in out["first"]).isdisjoint(h[0] for h in out["second"]))
        self.assertIsNone(out["grandchild"])
        self.assertEqual(out["child"][1:], ["d", "Submenu"])
        self.assertIsNone(out["pastEnd"])
        self.assertEqual(out["removed"][1:], ["c", "MenuItem"])
        self.assertEqual(out["afterRemove"], ["a", "b", "d"])
        self.assertEqual(out["badIcon"], {
            "err": "invalid args `icon` for command `set_icon`: the icon matched none of the icon "
                   "forms (a native icon name, or an image): expected RGBA image data, found raw "
                   "bytes"})
        rid = out["first"][1][0]
        self.assertEqual(out["closed"], {"err": f"The resource id {rid} is invalid."})
        self.assertEqual(out["stillThere"], ["a", "b", "d"])
        self.assertEqual(out["appendedKind"], "Icon")
        self.assertTrue(out["itemId"].isdigit())
        self.assertGreater(int(out["itemId"]), int(out["barId"]))
        self.assertEqual(out["wrongKind"], {"err": "unexpected menu item kind"})
        self.assertEqual(out["notChild"], {
            "err": "menu error: This menu item is not a child of this `Menu` or `Submenu`"})
        self.assertRegex(out["otherType"]["err"], r"^The resource id \d+ is invalid\.$")
        self.assertEqual(out["badKind"], {
            "err": "invalid args `kind` for command `text`: unknown variant `Item`, expected one "
                   "of `Menu`, `Submenu`, `MenuItem`, `Check`, `Icon`, `Predefined`"})
        self.assertIsNone(out["help"])
        self.assertIsNone(out["noWindow"])
        self.assertEqual([h[2] for h in out["defaults"]], ["Submenu"] * 3)
        self.assertEqual(out["defaults"][1][1], "__HALVENOR_WINDOW_MENU__")
        self.assertEqual(out["defaults"][2][1], "__HALVENOR_HELP_MENU__")
        self.assertEqual([h[2] for h in out["help_items"]], ["Predefined"])


class AppMenuTest(MenuCase):
    pages = {"/": start_page("/menu"), "/menu": page("menu", r"""
  // A channel under the id of the Navigate menu's Back item.
  await M('new', {kind: 'MenuItem', options: {id: 'nav_back'}, handler: channel('navBack')});
  let previous = null;
  const swap = '__CHANNEL__:' + B.transformCallback(async m => {
    const answer = await M('set_as_app_menu', {rid: previous[0]});
    report('restored', {message: m.message, index: m.index, answer});
  });
  const [bar, barId] = await M('new', {kind: 'Menu', handler: channel('never'), options: {
    items: [{text: 'Ride menu', items: [{id: 'book', text: 'Book', handler: channel('book')},
                                        {id: 'swap', text: 'Swap back', handler: swap}]}]}});
  previous = await M('set_as_app_menu', {rid: bar});
  report('swapped', {previous, barId});
""")}

    @x11_only("follows a link with a real click: headless weston has no seat")
    def test_page_menu_replaces_navigate_and_clicks_reach_channels(self):
        self.follow_start()
        swapped = self.report("swapped")
        self.assertEqual(len(swapped["previous"]), 2)
        navigate_id = swapped["previous"][1]
        self.assertTrue(navigate_id.isdigit())
        # The menu bar now shows the page's two items where Navigate had three.
        self.choose(0, 2)
        book = self.report("book")
        self.assertEqual((book["message"], book["index"]), ("book", 0))
        self.choose(1, 2)
        restored = self.report("restored")
        self.assertEqual((restored["message"], restored["index"]), ("swap", 0))
        self.assertEqual(restored["answer"][1], swapped["barId"])
        # Navigate is back: its Back item goes back and the page's channel
        # under "nav_back" hears of it.
        self.choose(0, 3)
        back = self.report("navBack")
        self.assertEqual((back["message"], back["index"]), ("nav_back", 0))
        self.wait_back_at_start()
        self.assertEqual(len(self.reports("book")), 1)


class SameIdTest(MenuCase):
    pages = {"/": page("same-id", r"""
  const [bar] = await M('new', {kind: 'Menu', handler: channel('never'), options: {
    items: [{text: 'Trip', items: [{id: 'trip', text: 'Next trip', handler: channel('first')}]}]}});
  await M('set_as_app_menu', {rid: bar});
  // A later object with the same id takes the id's clicks, and then goes.
  const [later] = await M('new', {kind: 'MenuItem', handler: channel('second'),
                                  options: {id: 'trip', text: 'Later'}});
  report('closed', await attempt(B.invoke('plugin:resources|close', {rid: later})));
""")}

    @x11_only("chooses from the menu bar with the pointer: headless weston has no seat")
    def test_the_shown_item_keeps_reaching_the_latest_channel_of_its_id(self):
        self.assertEqual(self.report("closed"), {"kind": "closed", "ok": None})
        self.choose(0, 1)
        second = self.report("second")
        self.assertEqual((second["message"], second["index"]), ("trip", 0))
        # The first channel was replaced: it heard only its end marker.
        self.assertEqual([(r.get("message"), r.get("end")) for r in self.reports("first")],
                         [(None, True)])


class PopupTest(MenuCase):
    pages = {"/": start_page("/popup"), "/popup": page("popup", r"""
  const [menu] = await M('new', {kind: 'Menu', handler: channel('never'), options: {items: [
    {id: 'pick', text: 'Pick me', handler: channel('pick')},
    {id: 'nav_back', text: 'Back from here'}]}});
  document.getElementById('button').addEventListener('click', async () => {
    report('popup', await attempt(M('popup', {rid: menu, kind: 'Menu'})));
  });
  report('ready');
""", BUTTON)}

    @x11_only("clicks the page and reads X popup windows: headless weston has no seat")
    def test_context_menu_at_the_pointer(self):
        self.follow_start()
        self.report("ready")
        self.client.click(self.window, *BUTTON_AT)
        self.assertEqual(self.report("popup"), {"kind": "popup", "ok": None})
        x, y, width, height = wait_until(self.client.popup_menus, what="the context menu")[0]
        origin = self.client.geometry(self.window)
        # It opens where the pointer is (give or take the theme's margin).
        self.assertLessEqual(abs(x - (origin["Absolute upper-left X"] + BUTTON_AT[0])), NEAR)
        self.assertLessEqual(abs(y - (origin["Absolute upper-left Y"] + BUTTON_AT[1])), NEAR)
        self.client.choose_popup_item(0, 2)
        pick = self.report("pick")
        self.assertEqual((pick["message"], pick["index"]), ("pick", 0))
        # A page item with the id nav_back also takes the page back.
        self.client.click(self.window, *BUTTON_AT)
        wait_until(lambda: len(self.reports("popup")) == 2, what="the second popup")
        self.assertEqual(self.reports("popup")[1], {"kind": "popup", "ok": None})
        self.client.choose_popup_item(1, 2)
        self.wait_back_at_start()


class PositionedPopupTest(MenuCase):
    pages = {"/": page("positioned", r"""
  const [sub] = await M('new', {kind: 'Submenu', handler: channel('never'), options: {
    text: 'Sub', items: [{text: 'One', id: 'one', handler: channel('one')}]}});
  report('popup', await attempt(M('popup', {rid: sub, kind: 'Submenu',
                                            at: {Physical: {x: 300, y: 150}}})));
""")}

    @x11_only("a Wayland popup opens only with the grab of an input event, and headless "
              "weston has no seat")
    def test_context_menu_at_a_position(self):
        self.assertEqual(self.report("popup"), {"kind": "popup", "ok": None})
        x, y, width, height = wait_until(self.client.popup_menus, what="the context menu")[0]
        origin = self.client.geometry(self.window)
        self.assertLessEqual(abs(x - origin["Absolute upper-left X"] - 300), NEAR)
        self.assertLessEqual(abs(y - origin["Absolute upper-left Y"] - 150), NEAR)
        self.client.choose_popup_item(0, 1)
        self.assertEqual(self.report("one")["message"], "one")


PROBE = "Halvenor clipboard probe 4711"


class EditItemsTest(MenuCase):
    pages = {"/": page("edit", r"""
  const [bar] = await M('new', {kind: 'Menu', handler: channel('never'), options: {items: [
    {text: 'Edit', items: [{item: 'SelectAll'}, {item: 'Copy'}]}]}});
  await M('set_as_app_menu', {rid: bar});
  report('ready');
""", f"<p>{PROBE}</p>")}

    def clipboard(self):
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.display.env(),
                              capture_output=True, text=True, timeout=20).stdout

    @x11_only("reads the X clipboard; a Wayland clipboard needs a seat")
    def test_select_all_then_copy_puts_the_page_text_on_the_clipboard(self):
        self.report("ready")
        self.assertNotIn(PROBE, self.clipboard())
        self.choose(0, 2)
        self.choose(1, 2)
        wait_until(lambda: PROBE in self.clipboard(), what="the page text on the clipboard")


class QuitTest(MenuCase):
    pages = {"/": page("quit", r"""
  const [bar] = await M('new', {kind: 'Menu', handler: channel('never'), options: {items: [
    {text: 'App', items: [{item: {About: {name: 'Ride Test', version: '9.9'}}}, {item: 'Quit'}]}]}});
  await M('set_as_app_menu', {rid: bar});
  report('ready');
""")}

    def test_about_shows_a_dialog_and_quit_exits_with_status_zero(self):
        self.report("ready")
        self.choose(0, 2)
        wait_until(lambda: "About Ride Test" in self.client.window_titles(),
                   what="the About dialog")
        self.choose(1, 2)
        self.assertEqual(self.client.wait(30), 0, self.client.stderr())


class CloseWindowTest(MenuCase):
    pages = {"/": page("close", r"""
  const E = (command, args) => B.invoke('plugin:event|' + command, args);
  const handler = B.transformCallback(async e => {
    report('close', {event: e.event});
    await E('unlisten', {event: e.event, eventId: e.id});
    report('unlistened');
  });
  await E('listen', {event: 'halvenor://close-requested', target: {kind: 'Window', label: 'main'},
                     handler});
  const [bar] = await M('new', {kind: 'Menu', handler: channel('never'), options: {items: [
    {text: 'Window', items: [{item: 'CloseWindow'}]}]}});
  await M('set_as_app_menu', {rid: bar});
  report('ready');
""")}

    def test_close_window_takes_the_close_path(self):
        self.report("ready")
        self.choose(0, 1)
        self.assertEqual(self.report("close")["event"], "halvenor://close-requested")
        self.report("unlistened")
        # The listener held the window open.
        self.assertIsNone(self.client.process.poll())
        self.assertIn(WINDOW_TITLE, self.client.window_titles())
        # Without the listener the same item closes it, and the client exits.
        self.choose(0, 1)
        self.assertEqual(self.client.wait(30), 0, self.client.stderr())


def dark(pixel, threshold=120):
    """Whether a pixel is ink: darker on average than `threshold`."""
    return sum(pixel) < threshold * 3


def ink(picture, x, y, width, height, threshold):
    """The columns (left, right) of the dark pixels, a label's glyphs, in
    the area at (x, y) of `width` x `height`; None when there are none."""
    columns = [column for column in range(x, x + width)
               if any(dark(picture.pixel(column, row), threshold)
                      for row in range(y, y + height))]
    return (columns[0], columns[-1]) if columns else None


def runs(picture, x, y, width, height, gap):
    """The dark stretches (left, right) of one row of items, split where
    `gap` or more columns are blank: an icon and its label come apart."""
    stretches = []
    for column in range(x, x + width):
        if any(dark(picture.pixel(column, row)) for row in range(y, y + height)):
            if stretches and column - stretches[-1][1] <= gap:
                stretches[-1][1] = column
            else:
                stretches.append([column, column])
    return [tuple(stretch) for stretch in stretches]


def rows(picture):
    """The vertical stretches (top, bottom) of a popup menu's items: rows
    with dark pixels, apart from the menu's border."""
    inked = [row for row in range(2, picture.height - 2)
             if any(dark(picture.pixel(column, row)) for column in range(2, picture.width - 2))]
    found = []
    for row in inked:
        if found and row == found[-1][1] + 1:
            found[-1][1] = row
        else:
            found.append([row, row])
    return [tuple(item) for item in found]


# The page's application menu, with an item without an icon and one with.
TRIPS_PAGE = f"""<!doctype html><body style='background:#fff'>{REPORT_SCRIPT}{HELPERS}
<script>run(async () => {{
  const [bar] = await M('new', {{kind: 'Menu', handler: channel('never'), options: {{items: [
    {{text: 'Trips', items: [{{id: 'plain', text: 'Plain'}},
                            {{id: 'iconic', text: 'Iconic', icon: 'Add'}}]}}]}}}});
  await M('set_as_app_menu', {{rid: bar}});
  report('ready');
}});</script></body>"""
PLAIN_SPECS = {"navigate": [{"text": "_Navigate", "items": ["_Back", "_Forward", "_Reload"]}],
               "trips": [{"text": "_Trips", "items": ["_Plain", "_Iconic"]}]}


class LabelsTest(unittest.TestCase):
    """Menu labels stand where a plain GTK menu bar puts them: not indented
    by the empty image slot of an item without an icon, and never cut. The
    client and plain_menu.py take turns on one display; their pictures are
    compared in device pixels, at scale 1 and 2."""

    def setUp(self):
        require_app(self)

    def plain(self, display, spec):
        return Client(display, None, program="/usr/bin/python3",
                      args=[os.path.join(HERE, "plain_menu.py"), json.dumps(spec)])

    def first_label(self, client, display):
        """The first menu-bar label's ink columns in the window's picture.
        Under Wayland the search starts below the header bar's rounded
        corner."""
        window = client.window_id()
        top = 12 * display.scale if display.kind == "wayland" else 0

        def drawn():
            # Until the window is drawn its picture may be dark all over: a
            # label is narrower than that. Headless weston activates no
            # window, so one may be drawn in its backdrop state, with grey
            # labels: the threshold finds those too.
            picture = client.capture(window)
            found = picture and ink(picture, 0, top, 300 * display.scale, 120 * display.scale,
                                    threshold=160)
            return found if found and found[1] - found[0] < 150 * display.scale else None

        return wait_until(drawn, what="the menu bar's first label")

    def test_first_menu_bar_label_as_plain_gtk_draws_it(self):
        for scale in (1, 2):
            with self.subTest(scale=scale), make_display(scale=scale) as display, \
                    TestServer(frontend_port(), {"/": "<body style='background:#fff'>"}):
                with self.plain(display, PLAIN_SPECS["navigate"]) as plain:
                    expected = self.first_label(plain, display)
                with Client(display, None) as client:
                    label = self.first_label(client, display)
                # The glyphs start after the item's padding and are whole.
                self.assertGreaterEqual(expected[0], 4 * scale)
                self.assertLessEqual(abs(label[0] - expected[0]), scale, (label, expected))
                self.assertLessEqual(abs(label[1] - expected[1]), scale, (label, expected))

    def open_first_menu(self, client):
        """Clicks the first menu-bar entry; returns the popup's picture."""
        window = client.window_id()
        scale = client.display.scale
        # The pointer may still be where the last program's menu was; a
        # synchronous move onto the point it is at would wait in vain.
        client.x("xdotool", "mousemove", "--sync", "700", "700")
        for attempt in range(5):  # a click before the menu bar is ready is lost
            client.click(window, 15 * scale, 12 * scale)
            try:
                popup, _ = wait_until(lambda: client.popup_menus(ids=True), timeout=3,
                                      what="the popup menu")[0]
                break
            except AssertionError:
                if attempt == 4:
                    raise

        def drawn():
            picture = client.capture(popup)
            return picture if picture and rows(picture) else None

        return wait_until(drawn, what="the popup menu's items drawn")

    def item_runs(self, client, server=None):
        if server is not None:
            server.reports.wait_kind("ready", timeout=30)
        picture = self.open_first_menu(client)
        scale = client.display.scale
        return [runs(picture, 0, top, picture.width, bottom - top + 1, gap=5 * scale)
                for top, bottom in rows(picture)]

    @x11_only("a Wayland menu opens only with the grab of an input event, and headless "
              "weston has no seat")
    def test_menu_items_as_plain_gtk_draws_them(self):
        for scale in (1, 2):
            with self.subTest(scale=scale), make_display(scale=scale) as display, \
                    TestServer(frontend_port(),
                               {"/": "<body style='background:#fff'>"}) as server:
                with self.plain(display, PLAIN_SPECS["navigate"]) as plain:
                    plain_navigate = self.item_runs(plain)
                with self.plain(display, PLAIN_SPECS["trips"]) as plain:
                    plain_trips = self.item_runs(plain)
                with Client(display, None) as client:
                    navigate = self.item_runs(client)
                server.pages["/"] = TRIPS_PAGE
                with Client(display, None) as client:
                    trips = self.item_runs(client, server)
                near = scale
                # Items without icons: where GTK puts a label, whole.
                self.assertEqual((len(navigate), len(plain_navigate)), (3, 3))
                self.assertEqual((len(trips), len(plain_trips)), (2, 2))
                for got, expected in zip(navigate + trips[:1], plain_navigate + plain_trips[:1]):
                    self.assertEqual(len(got), len(expected), (got, expected))
                    for (left, right), (plain_left, plain_right) in zip(got, expected):
                        self.assertLessEqual(abs(left - plain_left), near, (got, expected))
                        self.assertLessEqual(abs(right - plain_right), near, (got, expected))
                # The item with an icon: the icon stands where the label
                # would (its glyph has a margin of its own inside the
                # image), and the label follows it, whole.
                icon, *label = trips[1]
                (plain_label,) = plain_trips[1]
                self.assertLessEqual(abs(icon[0] - plain_label[0]), 4 * scale, trips)
                self.assertGreater(label[0][0], icon[1])
                self.assertLessEqual(abs((label[-1][1] - label[0][0]) -
                                         (plain_label[1] - plain_label[0])), near,
                                     (trips, plain_trips))


if __name__ == "__main__":
    unittest.main()
