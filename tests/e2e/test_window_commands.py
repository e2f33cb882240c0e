"""The window and web-view commands in the real window: geometry, states,
monitors and pointer compared with the X server's own answers, at scale 1
and under GDK_SCALE=2, the maximize toggle, drag regions under real clicks,
and queries racing a closing window."""

import itertools
import json
import os
import queue
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import (Client, Display, REPORT_SCRIPT, SessionBus, TestServer, frontend_port,
                     require_app, start_portal, wait_until)

# The page runs whatever the test hands it: it long-polls /next for
# {id, code} (an async function body), runs it and reports its result.
# `seen` collects every reply the bridge delivers to the page, including
# those of calls the page did not make itself (the drag-region script's).
DRIVER = r"""<script>
const B = window.__HALVENOR_BRIDGE__;
const W = (command, args) => B.invoke('plugin:window|' + command, args);
const V = (command, args) => B.invoke('plugin:webview|' + command, args);
async function attempt(promise) {
  try { return {ok: await promise}; } catch (e) { return {err: e}; }
}
const seen = [];
(function () {
  const callbacks = B.callbacks;
  const set = callbacks.set.bind(callbacks);
  callbacks.set = function (id, callback) {
    return set(id, function (data) { seen.push(data); return callback(data); });
  };
})();
const rejections = [];
window.addEventListener('unhandledrejection', e => rejections.push(String(e.reason)));
const AsyncFunction = (async function () {}).constructor;
async function serve() {
  for (;;) {
    let text = '';
    try { text = await (await fetch('/next')).text(); } catch (e) {
      await new Promise(resolve => setTimeout(resolve, 200));
      continue;
    }
    if (!text) continue;
    const task = JSON.parse(text);
    let result;
    try { result = {ok: await new AsyncFunction(task.code)()}; }
    catch (e) { result = {err: String(e && e.stack || e)}; }
    await fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'result', id: task.id, result})});
  }
}
</script>"""

# A deep drag region over the lower part of the page, with a child to press
# on and a button inside it.
REGION_BODY = """
<div id="region" data-halvenor-drag-region="deep"
     style="position:fixed; left:0; right:0; top:120px; bottom:0; background:#c8c8e0">
  <div style="padding:40px"><div id="child" style="height:200px">deep child</div></div>
  <button id="button" style="position:absolute; left:20px; bottom:20px; width:200px; height:60px">
    button</button>
</div>
<script>
const pressed = [];
document.getElementById('button').addEventListener('mousedown', () => pressed.push('button'));
window.addEventListener('mousedown', e => pressed.push('window:' + e.target.id));
</script>"""


def page(body=""):
    return (f"<!doctype html><html><head><meta charset='utf-8'>{REPORT_SCRIPT}{DRIVER}</head>"
            f"<body style='margin:0'>{body}<script>serve(); report('ready');</script>"
            f"</body></html>")


GEOMETRY_QUERIES = """
const answers = {};
for (const name of ['inner_size', 'outer_size', 'inner_position', 'outer_position'])
  answers[name] = await W(name);
return answers;"""

NOT_ALLOWED = "Command plugin:window|{} not allowed by ACL"
CLOSING_TEXTS = {"the window is no longer available", "the event loop has closed",
                 "window not found"}


class WindowCommandCase(unittest.TestCase):
    window_manager = True
    screen = "1920x1080x24"
    body = ""
    env = {}

    def setUp(self):
        require_app(self)
        self.display = Display(window_manager=self.window_manager, size=self.screen).__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.tasks = queue.Queue()
        self.ids = itertools.count(1)
        self.server = TestServer(frontend_port(), {"/": page(self.body),
                                                   "/next": self._next}).__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        self.bus = SessionBus().__enter__()
        self.addCleanup(self.bus.__exit__, None, None, None)
        self.home = tempfile.mkdtemp(prefix="halvenor-e2e-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.key_file = os.path.join(self.home, "invoke-key")

    def _next(self, _handler):
        try:
            return self.tasks.get(timeout=5), "text/plain"
        except queue.Empty:
            return "", "text/plain"

    def start(self):
        env = dict(self.env, HALVENOR_TEST_INVOKE_KEY_FILE=self.key_file)
        self.client = Client(self.display, self.bus, home=self.home, env=env).start()
        self.addCleanup(self.client.stop)
        self.window = self.client.window_id()
        self.server.reports.wait_kind("ready", timeout=60)
        return self.client

    def run_js(self, code, timeout=60):
        """Runs an async function body in the page; returns its value."""
        task_id = next(self.ids)
        self.tasks.put(json.dumps({"id": task_id, "code": code}))
        item = self.server.reports.wait_for(
            lambda r: isinstance(r, dict) and r.get("kind") == "result" and r.get("id") == task_id,
            timeout, what=f"the page's result {task_id}")
        self.assertNotIn("err", item["result"], item["result"].get("err"))
        return item["result"]["ok"]

    def command(self, name, args=None, family="window"):
        """{'ok': value} or {'err': text} for one page call."""
        return self.run_js(f"return attempt(B.invoke({json.dumps(f'plugin:{family}|{name}')}, "
                           f"{json.dumps(args if args is not None else {})}));")

    def value(self, name, args=None, family="window"):
        answer = self.command(name, args, family)
        self.assertIn("ok", answer, f"{name}: {answer}")
        return answer["ok"]

    def raw(self, name, args=None, family="window"):
        """The ipc scheme's own response to one call, fetched by the page
        with this run's invoke key: status, reply status and body text."""
        with open(self.key_file) as handle:
            key = handle.read()
        url = "ipc://localhost/" + f"plugin:{family}|{name}".replace(":", "%3A").replace("|", "%7C")
        return self.run_js(f"""
const response = await fetch({json.dumps(url)}, {{method: 'POST',
  body: {json.dumps(json.dumps(args or {}))},
  headers: {{'Content-Type': 'application/json', 'Halvenor-Callback': '1',
            'Halvenor-Error': '2', 'Halvenor-Invoke-Key': {json.dumps(key)}}}}});
return {{status: response.status, reply: response.headers.get('Halvenor-Response'),
        type: response.headers.get('Content-Type'), text: await response.text()}};""")

    # Facts from the X server ------------------------------------------

    def x_geometry(self):
        g = self.client.geometry(self.window)
        return (g["Absolute upper-left X"], g["Absolute upper-left Y"], g["Width"], g["Height"])

    def frame_extents(self):
        out = self.client.xprop(self.window, "_NET_FRAME_EXTENTS")
        match = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
        return tuple(int(v) for v in match.groups()) if match else None

    def active_window(self):
        out = self.client.x("xprop", "-root", "_NET_ACTIVE_WINDOW")
        match = re.search(r"window id # (0x[0-9a-f]+)", out)
        return int(match.group(1), 16) if match else None

    def net_wm_state(self):
        return self.client.xprop(self.window, "_NET_WM_STATE")

    def maximized_in_x(self):
        state = self.net_wm_state()
        return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state

    def xrandr_outputs(self):
        """(name, width, height, x, y, primary) of each connected output."""
        out = self.client.x("xrandr", "--query")
        found = []
        for line in out.splitlines():
            match = re.match(r"^(\S+) connected (primary )?(\d+)x(\d+)\+(\d+)\+(\d+)", line)
            if match:
                found.append((match.group(1), int(match.group(3)), int(match.group(4)),
                              int(match.group(5)), int(match.group(6)), bool(match.group(2))))
        return found

    def pointer(self):
        out = self.client.x("xdotool", "getmouselocation", "--shell")
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def monitor_from_x(self, scale):
        """The monitor record the page should get for the screen's one output."""
        outputs = self.xrandr_outputs()
        self.assertEqual(len(outputs), 1, outputs)
        name, width, height, x, y, _ = outputs[0]
        work = (x, y, width, height)
        if self.window_manager:
            root = self.client.x("xprop", "-root", "_NET_WORKAREA")
            work = tuple(int(v) for v in re.findall(r"\d+", root.split("=", 1)[1])[:4])
        return {"name": name, "size": {"width": width, "height": height},
                "position": {"x": x, "y": y},
                "workArea": {"position": {"x": work[0], "y": work[1]},
                             "size": {"width": work[2], "height": work[3]}},
                "scaleFactor": scale}


class GeometryTest(WindowCommandCase):
    def geometry_answers(self):
        return self.run_js(GEOMETRY_QUERIES)

    def expected_from_x(self):
        x, y, width, height = self.x_geometry()
        left, right, top, bottom = self.frame_extents() or (0, 0, 0, 0)
        return {"inner_size": {"width": width, "height": height},
                "inner_position": {"x": x, "y": y},
                "outer_size": {"width": width + left + right, "height": height + top + bottom},
                "outer_position": {"x": x - left, "y": y - top}}

    def test_sizes_and_positions_are_the_x_windows(self):
        self.start()
        wait_until(lambda: self.frame_extents() and self.x_geometry()[2] == 1200,
                   what="the managed window")
        # The window manager may still be placing the window: wait until the
        # page's answers and the server agree, then look at them once more.
        wait_until(lambda: self.geometry_answers() == self.expected_from_x(), timeout=30,
                   what="the answers to match the X window")
        answers = self.geometry_answers()
        self.assertEqual(answers, self.expected_from_x())
        self.assertEqual(answers["inner_size"], {"width": 1200, "height": 800})
        left, right, top, bottom = self.frame_extents()
        self.assertGreater(top, 0)  # openbox draws a title bar
        self.assertGreater(answers["outer_size"]["height"], answers["inner_size"]["height"])

        # The user moves and resizes the window; the answers follow.
        self.client.x("xdotool", "windowmove", self.window, "200", "150")
        self.client.x("xdotool", "windowsize", self.window, "900", "700")
        wait_until(lambda: self.x_geometry()[2:] == (900, 700), what="the new size")
        wait_until(lambda: self.geometry_answers() == self.expected_from_x(), timeout=30,
                   what="the answers to follow the move")

    def test_read_only_queries_on_one_client(self):
        # Queries that change nothing share one client start.
        self.start()
        for check in (self.check_scale_factor_and_monitors_are_floats_on_the_wire,
                      self.check_monitors_match_the_screen,
                      self.check_states_title_lists_and_texts):
            with self.subTest(check.__name__):
                check()

    def check_scale_factor_and_monitors_are_floats_on_the_wire(self):
        raw = self.raw("scale_factor")
        self.assertEqual(raw, {"status": 200, "reply": "ok", "type": "application/json",
                               "text": "1.0"})
        raw = self.raw("current_monitor")
        self.assertEqual(raw["reply"], "ok")
        self.assertTrue(raw["text"].endswith('"scaleFactor":1.0}'), raw["text"])
        self.assertEqual(json.loads(raw["text"]), self.monitor_from_x(1))
        raw = self.raw("cursor_position")
        self.assertRegex(raw["text"], r'^\{"x":-?\d+\.\d+(e[-+]?\d+)?,"y":-?\d+\.\d+(e[-+]?\d+)?\}$')

    def check_monitors_match_the_screen(self):
        expected = self.monitor_from_x(1)
        self.assertEqual(expected["name"], "screen")  # Xvfb's one output
        self.assertEqual(self.value("current_monitor"), expected)
        self.assertEqual(self.value("primary_monitor"), expected)
        self.assertEqual(self.value("available_monitors"), [expected])
        self.assertEqual(self.value("monitor_from_point", {"x": 10.9, "y": -0.5}), expected)
        # Far outside the screen GDK answers with the nearest monitor.
        self.assertEqual(self.value("monitor_from_point", {"x": 1e12, "y": -1e12}), expected)
        self.assertEqual(self.command("monitor_from_point", {"x": "10", "y": 0}),
                         {"err": "invalid args `x` for command `monitor_from_point`: "
                                 "[json.exception.type_error.302] type must be number, but is "
                                 "string"})
        self.assertEqual(self.command("monitor_from_point", {"x": 10}),
                         {"err": "invalid args `y` for command `monitor_from_point`: command "
                                 "monitor_from_point missing required key y"})

    def check_states_title_lists_and_texts(self):
        wait_until(lambda: self.active_window() == int(self.window), what="the window to be active")
        states = self.run_js("""
const out = {};
for (const name of ['is_fullscreen', 'is_minimized', 'is_maximized', 'is_focused',
                    'is_decorated', 'is_resizable', 'is_maximizable', 'is_minimizable',
                    'is_closable', 'is_visible', 'is_enabled', 'is_always_on_top', 'title'])
  out[name] = await W(name);
return out;""")
        net_state = self.net_wm_state()
        hints = self.client.xprop(self.window, "WM_NORMAL_HINTS")
        info = self.client.x("xwininfo", "-id", self.window)
        name = self.client.xprop(self.window, "_NET_WM_NAME")
        self.assertEqual(states, {
            "is_fullscreen": "_NET_WM_STATE_FULLSCREEN" in net_state,
            "is_minimized": "_NET_WM_STATE_HIDDEN" in net_state,
            "is_maximized": self.maximized_in_x(),
            "is_focused": True,
            "is_decorated": self.frame_extents()[2] > 0,
            "is_resizable": "maximum size" not in hints,
            "is_maximizable": True,
            "is_minimizable": True,
            "is_closable": True,
            "is_visible": "IsViewable" in info,
            "is_enabled": True,
            "is_always_on_top": "_NET_WM_STATE_ABOVE" in net_state,
            "title": re.search(r'= "(.*)"', name).group(1),
        })
        self.assertEqual(states["title"], "Halvenor Private Hire")

        # Another window takes the focus.
        other = subprocess.Popen(["xmessage", "another window"], env=self.display.env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        wait_until(lambda: self.active_window() not in (None, int(self.window)),
                   what="another active window")
        wait_until(lambda: self.value("is_focused") is False, what="is_focused false")

        self.assertEqual(self.value("get_all_windows"), ["main"])
        self.assertEqual(self.value("get_all_webviews", family="webview"),
                         [{"window_label": "main", "label": "main"}])
        self.assertEqual(self.value("webview_position", family="webview"), {"x": 0, "y": 0})
        self.assertIsNone(self.value("internal_toggle_devtools", family="webview"))
        # No portal on this bus: the desktop's preference reads as light.
        self.assertEqual(self.value("theme"), "light")
        inner = self.value("inner_size")
        self.assertEqual(self.value("inner_size", {"label": ""}), inner)
        self.assertEqual(self.value("inner_size", {"label": None}), inner)
        self.assertEqual(self.value("inner_size", {"label": "main"}), inner)
        texts = self.run_js("""
const calls = [
  ['plugin:window|inner_size', {label: 'nowhere'}],
  ['plugin:window|current_monitor', {label: 'nowhere'}],
  ['plugin:webview|webview_size', {label: 'nowhere'}],
  ['plugin:window|title', {label: 7}],
  ['plugin:window|activity_name', {}],
  ['plugin:window|scene_identifier', {}],
  ['plugin:window|set_title', {title: 'x'}],
  ['plugin:window|start_dragging', {}],
  ['plugin:webview|set_webview_zoom', {value: 2}],
];
const out = [];
for (const [cmd, args] of calls) out.push((await attempt(B.invoke(cmd, args))).err);
return out;""")
        self.assertEqual(texts, [
            "window not found",
            "window not found",
            "webview not found",
            "invalid args `label` for command `title`: [json.exception.type_error.302] type must "
            "be string, but is number",
            "Command activity_name not found",
            "Command scene_identifier not found",
            NOT_ALLOWED.format("set_title"),
            NOT_ALLOWED.format("start_dragging"),
            "Command plugin:webview|set_webview_zoom not allowed by ACL",
        ])

    def test_cursor_position_is_the_servers_pointer(self):
        self.start()
        for x, y in ((333, 444), (0, 0), (1919, 1079)):
            self.client.x("xdotool", "mousemove", "--sync", str(x), str(y))
            self.assertEqual(self.pointer(), (x, y))
            self.assertEqual(self.value("cursor_position"), {"x": x, "y": y})

    def test_internal_toggle_maximize_round_trip(self):
        self.start()
        wait_until(lambda: self.frame_extents(), what="the managed window")
        self.assertFalse(self.maximized_in_x())
        self.assertIsNone(self.value("internal_toggle_maximize"))
        wait_until(self.maximized_in_x, what="_NET_WM_STATE maximized")
        wait_until(lambda: self.value("is_maximized") is True, what="is_maximized true")
        wait_until(lambda: self.value("inner_size") ==
                   {"width": self.x_geometry()[2], "height": self.x_geometry()[3]},
                   what="the maximized size")
        self.assertGreater(self.x_geometry()[2], 1200)
        self.assertIsNone(self.value("internal_toggle_maximize", {"label": "main"}))
        wait_until(lambda: not self.maximized_in_x(), what="_NET_WM_STATE restored")
        wait_until(lambda: self.value("is_maximized") is False, what="is_maximized false")
        wait_until(lambda: self.x_geometry()[2:] == (1200, 800), what="the restored size")
        self.assertEqual(self.command("internal_toggle_maximize", {"label": "nowhere"}),
                         {"err": "window not found"})


class UnmanagedGeometryTest(WindowCommandCase):
    """Without a window manager there is no frame and nobody moves the
    window: the geometry cached when the window was made must already be
    the X window's."""
    window_manager = False

    def test_geometry_without_a_frame(self):
        self.start()
        x, y, width, height = self.x_geometry()
        self.assertEqual((width, height), (1200, 800))
        answers = self.run_js(GEOMETRY_QUERIES)
        self.assertEqual(answers, {"inner_size": {"width": width, "height": height},
                                   "outer_size": {"width": width, "height": height},
                                   "inner_position": {"x": x, "y": y},
                                   "outer_position": {"x": x, "y": y}})
        self.assertEqual(self.value("current_monitor"), self.monitor_from_x(1))


class DragRegionWalkTest(WindowCommandCase):
    """The walk over the composed path, in WebKit's own DOM: every case is a
    synthetic press on a target, and a region is recognised when the press
    is cancelled and stopped before the window sees it."""
    window_manager = False

    def test_walk_table(self):
        self.start()
        out = self.run_js(r"""
const A = 'data-halvenor-drag-region';
function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, v);
  for (const child of children) node.appendChild(child);
  return node;
}
function svg(tag) { return document.createElementNS('http://www.w3.org/2000/svg', tag); }
let reachedWindow = false;
window.addEventListener('mousedown', () => { reachedWindow = true; });
function press(target, init) {
  reachedWindow = false;
  const event = new MouseEvent('mousedown', Object.assign(
    {bubbles: true, cancelable: true, composed: true, button: 0, detail: 1}, init || {}));
  target.dispatchEvent(event);
  return {prevented: event.defaultPrevented, reachedWindow};
}
const cases = {};
function check(name, build, init) {
  const root = el('div');
  document.body.appendChild(root);
  const target = build(root);
  cases[name] = press(target, init);
  root.remove();
}
const deep = (root, inner) => { root.appendChild(el('div', {[A]: 'deep'}, inner)); return inner; };
const t = (tag, attrs) => el(tag, attrs);
check('deepChild', r => deep(r, t('span')));
check('deepItself', r => { const d = t('div', {[A]: 'deep'}); r.appendChild(d); return d; });
check('noMark', r => { const s = t('span'); r.appendChild(el('div', {}, s)); return s; });
check('emptyOnTarget', r => { const d = t('div', {[A]: ''}); r.appendChild(d); return d; });
check('emptyOnParent', r => { const s = t('span'); r.appendChild(el('div', {[A]: ''}, s)); return s; });
check('trueOnTarget', r => { const d = t('div', {[A]: 'true'}); r.appendChild(d); return d; });
check('trueOnParent', r => { const s = t('span'); r.appendChild(el('div', {[A]: 'true'}, s)); return s; });
check('falseInsideDeep', r => { const s = t('span'); deep(r, el('div', {[A]: 'false'}, s)); return s; });
check('otherValueInsideDeep', r => { const s = t('span'); deep(r, el('div', {[A]: 'yes'}, s)); return s; });
check('otherValueAlone', r => { const d = t('div', {[A]: 'yes'}); r.appendChild(d); return d; });
for (const tag of ['a', 'button', 'input', 'select', 'textarea', 'label', 'summary'])
  check('tag:' + tag, r => deep(r, t(tag)));
check('spanInLink', r => { const s = t('span'); deep(r, el('a', {href: '#'}, s)); return s; });
check('markedButton', r => deep(r, t('button', {[A]: ''})));
check('markedButtonChild', r => { const s = t('span'); deep(r, el('button', {[A]: ''}, s)); return s; });
check('editable', r => deep(r, t('div', {contenteditable: ''})));
check('editableFalse', r => deep(r, t('div', {contenteditable: 'false'})));
check('tabindex0', r => deep(r, t('div', {tabindex: '0'})));
check('tabindexMinus1', r => deep(r, t('div', {tabindex: '-1'})));
for (const role of ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'])
  check('role:' + role, r => deep(r, t('div', {role})));
check('role:presentation', r => deep(r, t('div', {role: 'presentation'})));
check('svgInDeep', r => { const rect = svg('rect'); const s = svg('svg'); s.appendChild(rect); deep(r, s); return rect; });
check('svgInEmpty', r => { const rect = svg('rect'); const s = svg('svg'); s.appendChild(rect); r.appendChild(el('div', {[A]: ''}, s)); return rect; });
check('shadowHostDeep', r => {
  const host = t('div', {[A]: 'deep'}); r.appendChild(host);
  const inner = t('span'); host.attachShadow({mode: 'open'}).appendChild(inner); return inner;
});
check('shadowInnerDeep', r => {
  const host = t('div'); r.appendChild(host);
  const inner = t('span'); host.attachShadow({mode: 'open'}).appendChild(el('div', {[A]: 'deep'}, inner));
  return inner;
});
check('shadowButtonInDeepHost', r => {
  const host = t('div', {[A]: 'deep'}); r.appendChild(host);
  const inner = t('span'); host.attachShadow({mode: 'open'}).appendChild(el('button', {}, inner));
  return inner;
});
check('middleButton', r => deep(r, t('span')), {button: 1});
check('noClickCount', r => deep(r, t('span')), {detail: 0});
check('tripleClick', r => deep(r, t('span')), {detail: 3});
check('doubleOutside', r => { const s = t('span'); r.appendChild(s); return s; }, {detail: 2});
// Replies to the presses that were recognised arrive in the page later;
// wait for all of them, then for a turn in which unhandled rejections
// would have been reported.
const expectedRefusals = Object.values(cases).filter(c => c.prevented).length;
const refusal = 'Command plugin:window|start_dragging not allowed by ACL';
const end = Date.now() + 30000;
while (seen.filter(s => s === refusal).length < expectedRefusals && Date.now() < end)
  await new Promise(r => setTimeout(r, 20));
await W('title');
await new Promise(r => setTimeout(r, 100));
return {cases, seen, rejections};""")
        cases = out["cases"]
        region = {"prevented": True, "reachedWindow": False}
        passed = {"prevented": False, "reachedWindow": True}
        expected = {
            "deepChild": region, "deepItself": region, "noMark": passed,
            "emptyOnTarget": region, "emptyOnParent": passed,
            "trueOnTarget": region, "trueOnParent": passed,
            "falseInsideDeep": passed, "otherValueInsideDeep": region,
            "otherValueAlone": passed,
            "spanInLink": passed, "markedButton": region, "markedButtonChild": passed,
            "editable": passed, "editableFalse": region,
            "tabindex0": passed, "tabindexMinus1": region,
            "role:presentation": region,
            "svgInDeep": region, "svgInEmpty": passed,
            "shadowHostDeep": region, "shadowInnerDeep": region, "shadowButtonInDeepHost": passed,
            "middleButton": passed, "noClickCount": passed, "tripleClick": passed,
            "doubleOutside": passed,
        }
        for tag in ("a", "button", "input", "select", "textarea", "label", "summary"):
            expected["tag:" + tag] = passed
        for role in ("button", "link", "menuitem", "tab", "checkbox", "radio", "switch",
                     "option"):
            expected["role:" + role] = passed
        self.assertEqual(cases, expected)
        # Each recognised single press asked to start a drag and was refused;
        # the page saw no unhandled rejection for any of them.
        refusals = [s for s in out["seen"] if s == NOT_ALLOWED.format("start_dragging")]
        self.assertEqual(len(refusals), sum(1 for c in expected.values() if c == region))
        self.assertEqual(out["rejections"], [])


class DragRegionClickTest(WindowCommandCase):
    """Real presses from the X server on a drag region under openbox."""
    body = REGION_BODY

    def point(self, where):
        """Window-relative coordinates of the deep child or the button."""
        _, _, width, height = self.x_geometry()
        if where == "button":
            return 120, height - 50
        return width // 2, height - 150

    def test_presses_and_double_clicks(self):
        self.start()
        wait_until(lambda: self.frame_extents() and self.x_geometry()[2] == 1200,
                   what="the managed window")
        refusal = NOT_ALLOWED.format("start_dragging")

        # A press and a pull on the region: a refused drag request and no movement.
        before = self.x_geometry()
        x, y = self.point("child")
        self.client.x("xdotool", "mousemove", "--sync", "--window", self.window, str(x), str(y),
                      "mousedown", "1")
        self.client.x("xdotool", "mousemove_relative", "--sync", "120", "80")
        self.client.x("xdotool", "mouseup", "1")
        state = self.run_js("""
const end = Date.now() + 30000;
while (!seen.includes(%s) && Date.now() < end) await new Promise(r => setTimeout(r, 20));
return {seen: seen.slice(), pressed: pressed.slice()};""" % json.dumps(refusal))
        self.assertEqual(state["seen"], [refusal])
        self.assertEqual(state["pressed"], [])  # the press never reached the page's listeners
        self.assertEqual(self.x_geometry(), before)

        # A press on the button inside the region is the page's own.
        x, y = self.point("button")
        self.client.click(self.window, x, y)
        state = self.run_js("""
const end = Date.now() + 30000;
while (pressed.length < 2 && Date.now() < end) await new Promise(r => setTimeout(r, 20));
await W('title');
return {seen: seen.slice(), pressed: pressed.slice()};""")
        self.assertEqual(state["pressed"], ["button", "window:button"])
        self.assertEqual(state["seen"], [refusal, "Halvenor Private Hire"])
        self.assertFalse(self.maximized_in_x())

        # A double click maximizes, another one restores.
        for maximized in (True, False):
            x, y = self.point("child")
            self.client.x("xdotool", "mousemove", "--sync", "--window", self.window, str(x),
                          str(y), "click", "--repeat", "2", "--delay", "120", "1")
            wait_until(lambda: self.maximized_in_x() == maximized,
                       what=f"maximized {maximized} after a double click")
        self.assertEqual(self.run_js("return rejections;"), [])


class ScaledDisplayTest(WindowCommandCase):
    """GDK_SCALE=2 on a screen large enough for the doubled window."""
    screen = "2560x2048x24"
    env = {"GDK_SCALE": "2"}

    def test_physical_pixels_pointer_monitors_and_theme(self):
        start_portal(self.bus, 1, self.addCleanup)
        self.start()
        wait_until(lambda: self.x_geometry()[2:] == (2400, 1600), what="the doubled window")
        self.assertEqual(self.value("inner_size"), {"width": 2400, "height": 1600})
        self.assertEqual(self.raw("scale_factor")["text"], "2.0")

        # The pointer, odd coordinates included, is the server's.
        for x, y in ((1001, 777), (2559, 3)):
            self.client.x("xdotool", "mousemove", "--sync", str(x), str(y))
            self.assertEqual(self.pointer(), (x, y))
            self.assertEqual(self.value("cursor_position"), {"x": x, "y": y})

        # The web view's size: the window's width, and the height WebKit
        # gives the page, which leaves out the menu bar above it.
        view = self.run_js("""
return {size: await V('webview_size'), inner: [innerWidth, innerHeight],
        ratio: devicePixelRatio};""")
        self.assertEqual(view["ratio"], 2)
        self.assertEqual(view["size"], {"width": view["inner"][0] * 2,
                                        "height": view["inner"][1] * 2})
        self.assertEqual(view["size"]["width"], 2400)
        self.assertLess(view["size"]["height"], 1600)

        expected = self.monitor_from_x(2)
        self.assertEqual(expected["size"], {"width": 2560, "height": 2048})
        self.assertEqual(self.value("current_monitor"), expected)
        self.assertEqual(self.value("primary_monitor"), expected)
        self.assertTrue(self.raw("primary_monitor")["text"].endswith('"scaleFactor":2.0}'))
        self.assertEqual(self.value("theme"), "dark")


class ClosingRaceTest(WindowCommandCase):
    """Queries in flight while the window closes. The first close request is
    held by a page listener, which then fires a burst of queries and removes
    itself; the second one closes the window under the burst. Answers can
    only reach the page while its window lives, so every answer it got must
    be a value or the shell's text, and the process must end by itself with
    status 0."""

    def test_queries_racing_a_real_close(self):
        self.start()
        self.run_js("""
const E = (command, args) => B.invoke('plugin:event|' + command, args);
const QUERIES = ['inner_size', 'title', 'is_focused', 'current_monitor', 'outer_position',
                 'scale_factor', 'available_monitors', 'cursor_position', 'get_all_windows'];
let batch = [];
function record(result) {
  batch.push(result);
  if (batch.length >= 20) {
    fetch('/report', {method: 'POST', keepalive: true,
                      body: JSON.stringify({kind: 'batch', results: batch})});
    batch = [];
  }
}
async function loop(command) {
  for (;;) record(await attempt(W(command)));
}
const event = 'halvenor://close-requested';
const eventId = await E('listen', {event, target: {kind: 'Window', label: 'main'},
  handler: B.transformCallback(async function () {
    await E('unlisten', {event, eventId});
    // From here on the page floods the bridge until its window is gone.
    let i = 0;
    setInterval(function () {
      for (let n = 0; n < 30; n += 1, i += 1) {
        attempt(i % 10 ? W(QUERIES[i % QUERIES.length]) : V('webview_size')).then(record);
      }
    }, 2);
    report('armed');
  })});
for (const command of QUERIES) loop(command);
return eventId;""")
        self.server.reports.wait_kind("batch", timeout=60)
        self.client.close_window(self.window)
        self.server.reports.wait_kind("armed", timeout=60)
        self.client.close_window(self.window)
        self.assertEqual(self.client.wait(30), 0, self.client.stderr())
        self.assertNotIn("fatal", self.client.stderr())
        results = [result for report in self.server.reports.all()
                   if report.get("kind") == "batch" for result in report["results"]]
        self.assertGreater(len(results), 0)
        for result in results:
            self.assertTrue("ok" in result or result.get("err") in CLOSING_TEXTS, result)


if __name__ == "__main__":
    unittest.main()
