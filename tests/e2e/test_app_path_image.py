"""The app, path, image and resources families as the page sees them: facts
about the client, directories worked out from the test's own home, XDG values
and user-dirs file, path arithmetic, and an image's life from `new` to its
second `close`."""

import os
import shutil
import tempfile
import unittest

import harness
from harness import Client, Display, REPORT_SCRIPT, SessionBus, TestServer, frontend_port, require_app

HELPERS = """<script>
const B = window.__HALVENOR_BRIDGE__;
async function attempt(cmd, payload) {
  try { return {ok: await B.invoke(cmd, payload)}; } catch (e) { return {err: e}; }
}
async function table(calls) {
  const out = {};
  for (const [name, cmd, payload] of calls) out[name] = await attempt(cmd, payload);
  return out;
}
</script>"""

MARKER = b"__HALVENOR_PACKAGE_FMT__DEB"
ALL_CODES = ", ".join(str(code) for code in range(1, 24))


def document(body):
    return (f"<!doctype html><html><head>{REPORT_SCRIPT}</head>"
            f"<body>{HELPERS}{body}</body></html>")


APP_PAGE = document("""<script>
table([
  ['name', 'plugin:app|name'],
  ['version', 'plugin:app|version'],
  ['identifier', 'plugin:app|identifier'],
  ['shellVersion', 'plugin:app|shell_version'],
  ['bundleType', 'plugin:app|bundle_type'],
  ['multipleWindows', 'plugin:app|supports_multiple_windows'],
  ['registerListener', 'plugin:app|register_listener', {event: 'x', handler: 1}],
  ['removeListener', 'plugin:app|remove_listener', {event: 'x', id: 1}],
  ['hide', 'plugin:app|app_hide'],
  ['resource', 'plugin:path|resolve_directory', {directory: 11}],
]).then(out => report('app', out));
</script>""")

PATH_PAGE = document("""<script>
const descriptor = Object.getOwnPropertyDescriptor(B.plugins, 'path');
try { B.plugins.path = 'replaced'; } catch (e) {}
try { B.plugins.path.sep = '\\\\'; } catch (e) {}
const constants = {sep: B.plugins.path.sep, delimiter: B.plugins.path.delimiter,
                   writable: descriptor.writable, configurable: descriptor.configurable};
table([
  ['appData', 'plugin:path|resolve_directory', {directory: 14, path: 'db/cache.sqlite'}],
  ['appLog', 'plugin:path|resolve_directory', {directory: 17}],
  ['config', 'plugin:path|resolve_directory', {directory: 3, path: null}],
  ['data', 'plugin:path|resolve_directory', {directory: 4}],
  ['download', 'plugin:path|resolve_directory', {directory: 7}],
  ['audio', 'plugin:path|resolve_directory', {directory: 1}],
  ['home', 'plugin:path|resolve_directory', {directory: 21}],
  ['runtime', 'plugin:path|resolve_directory', {directory: 22}],
  ['temp', 'plugin:path|resolve_directory', {directory: 12}],
  ['resource', 'plugin:path|resolve_directory', {directory: 11}],
  ['resourceBelow', 'plugin:path|resolve_directory', {directory: 11, path: '../x/./y'}],
  ['resourceRoot', 'plugin:path|resolve_directory', {directory: 11, path: '/etc'}],
  ['absolute', 'plugin:path|resolve_directory', {directory: 14, path: '/etc/hosts'}],
  ['code0', 'plugin:path|resolve_directory', {directory: 0}],
  ['code24', 'plugin:path|resolve_directory', {directory: 24}],
  ['resolve', 'plugin:path|resolve', {paths: ['a', '../b', './c/']}],
  ['resolveAbsolute', 'plugin:path|resolve', {paths: ['/foo/bar', '/tmp/file', 'baz']}],
  ['normalize', 'plugin:path|normalize', {path: 'a/b/../c/'}],
  ['normalizeDots', 'plugin:path|normalize', {path: '..'}],
  ['join', 'plugin:path|join', {paths: ['a', 'b/', '../c']}],
  ['joinEmpty', 'plugin:path|join', {paths: ['', '']}],
  ['dirname', 'plugin:path|dirname', {path: '/'}],
  ['extname', 'plugin:path|extname', {path: 'archive.tar.gz'}],
  ['hidden', 'plugin:path|extname', {path: '.bashrc'}],
  ['basename', 'plugin:path|basename', {path: 'notes.txt', ext: 'txt'}],
  ['isAbsolute', 'plugin:path|is_absolute', {path: 'a/b'}],
  ['missing', 'plugin:path|normalize', {}],
]).then(out => report('path', Object.assign(out, {constants})));
</script>""")

IMAGE_PAGE = document("""<script>
async function run() {
  const pixels = new Uint8Array(64 * 64 * 4);
  for (let i = 0; i < pixels.length; i++) pixels[i] = (i * 7) & 255;
  const small = await attempt('plugin:image|new', {rgba: [10, 20, 30, 255], width: 1, height: 1});
  const out = {small};
  const rid = small.ok;
  out.size = await attempt('plugin:image|size', {rid});
  out.rgba = await attempt('plugin:image|rgba', {rid});
  out.close = await attempt('plugin:resources|close', {rid});
  out.sizeAfter = await attempt('plugin:image|size', {rid});
  out.secondClose = await attempt('plugin:resources|close', {rid});
  const big = await attempt('plugin:image|new', {rgba: pixels, width: 64, height: 64});
  const back = await attempt('plugin:image|rgba', {rid: big.ok});
  out.bigSize = await attempt('plugin:image|size', {rid: big.ok});
  out.bigSame = Array.isArray(back.ok) && back.ok.length === pixels.length &&
                back.ok.every((value, i) => value === pixels[i]);
  out.ids = [rid, big.ok];
  out.shortData = await attempt('plugin:image|new', {rgba: [1, 2, 3], width: 1, height: 1});
  // Long arrays are read straight into bytes; one element that is no byte
  // is refused as in a short array, and other commands see the numbers.
  const bad = Array.from(pixels);
  bad[bad.length - 1] = 256;
  out.bigOutOfRange = await attempt('plugin:image|new', {rgba: bad, width: 64, height: 64});
  bad[bad.length - 1] = 1.5;
  out.bigFraction = await attempt('plugin:image|new', {rgba: bad, width: 64, height: 64});
  const list = Array.from({length: 1000}, (_, i) => (i * 3) % 256);
  const echoed = await attempt('plugin:echo|echo', {list, rgba: list});
  out.echoSame = JSON.stringify(echoed) === JSON.stringify({ok: {list, rgba: list}});
  out.fromBytes = await attempt('plugin:image|from_bytes', {bytes: [1, 2, 3]});
  out.fromPath = await attempt('plugin:image|from_path', {path: '/tmp/x.png'});
  out.unknownClose = await attempt('plugin:resources|close', {rid: 7});
  report('image', out);
}
run();
</script>""")


class FamilyCase(unittest.TestCase):
    page = ""

    def setUp(self):
        require_app(self)
        self.display = Display(window_manager=False).__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.server = TestServer(frontend_port(), {"/": self.page}).__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        self.bus = SessionBus().__enter__()
        self.addCleanup(self.bus.__exit__, None, None, None)
        self.home = tempfile.mkdtemp(prefix="halvenor-e2e-home-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def start(self, env=None):
        client = Client(self.display, self.bus, home=self.home, env=env).start()
        self.addCleanup(client.stop)
        return client


class AppTest(FamilyCase):
    page = APP_PAGE

    def test_app_commands(self):
        client = self.start()
        out = self.server.reports.wait_kind("app")
        self.assertEqual(out["name"], {"ok": "Halvenor Private Hire"})
        self.assertEqual(out["version"], {"ok": "1.0.3"})
        self.assertEqual(out["identifier"], {"ok": "com.halvenor.mobility"})
        self.assertRegex(out["shellVersion"]["ok"], r"^\d+\.\d+\.\d+$")
        self.assertEqual(out["bundleType"], {"ok": "deb"})
        self.assertEqual(out["multipleWindows"], {"ok": True})
        self.assertEqual(out["registerListener"], {"err": "Command register_listener not found"})
        self.assertEqual(out["removeListener"], {"err": "Command remove_listener not found"})
        self.assertEqual(out["hide"], {"err": "Command plugin:app|app_hide not allowed by ACL"})
        # The client runs from its build tree, so its resources are beside it.
        self.assertEqual(out["resource"], {"ok": os.path.dirname(os.path.realpath(harness.APP))})
        self.assertIsNone(client.process.poll())

    def test_a_copy_outside_the_build_tree(self):
        """The packaging step rewrites the marker's code in the executable
        file; bundle_type reads what the file holds. Outside a build tree the
        resource directory comes from APPDIR or the system's library
        directory."""
        with open(harness.APP, "rb") as handle:
            program = handle.read()
        self.assertEqual(program.count(MARKER), 1)
        top = tempfile.mkdtemp(prefix="halvenor-e2e-copy-")
        self.addCleanup(shutil.rmtree, top, True)
        # Three levels of its own, so no build-tree marker can lie above the copy.
        directory = os.path.join(top, "a", "b", "bin")
        os.makedirs(directory)
        original = harness.APP
        self.addCleanup(setattr, harness, "APP", original)
        appdir = os.path.join(top, "appdir")
        cases = ((b"RPM", "rpm", {"APPDIR": appdir}, appdir + "/usr/lib/Halvenor Private Hire"),
                 (b"APP", "appimage", {}, "/usr/lib/Halvenor Private Hire"),
                 (b"XYZ", None, {}, "/usr/lib/Halvenor Private Hire"))
        for code, expected, env, resources in cases:
            with self.subTest(code=code):
                copy = os.path.join(directory, "halvenor-mobility-app")
                with open(copy, "wb") as handle:
                    handle.write(program.replace(MARKER, MARKER[:-3] + code))
                os.chmod(copy, 0o755)
                harness.APP = copy
                self.server.reports.clear()
                client = self.start(env)
                out = self.server.reports.wait_kind("app")
                self.assertEqual(out["bundleType"], {"ok": expected})
                self.assertEqual(out["resource"], {"ok": resources})
                client.stop()


class PathTest(FamilyCase):
    page = PATH_PAGE

    def test_directories_and_path_arithmetic(self):
        home = self.home
        config = os.path.join(home, "my config")
        os.makedirs(config)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as handle:
            handle.write('# xdg-user-dirs\n'
                         'XDG_DOWNLOAD_DIR="$HOME/Fetched Files"\n'
                         'XDG_MUSIC_DIR=$HOME/Music\n')
        temp = os.path.join(home, "scratch")
        client = self.start({"XDG_CONFIG_HOME": config, "XDG_DATA_HOME": "relative/data",
                             "TMPDIR": temp})
        out = self.server.reports.wait_kind("path")
        # The client runs from its build tree, so its resources are beside it.
        resources = os.path.dirname(os.path.realpath(harness.APP))
        cwd = os.readlink(f"/proc/{client.process.pid}/cwd")
        app_data = os.path.join(home, ".local/share/com.halvenor.mobility")
        invalid = ("invalid args `directory` for command `resolve_directory`: invalid value: {}, "
                   "expected one of: " + ALL_CODES)
        expected = {
            "appData": {"ok": os.path.join(app_data, "db/cache.sqlite")},
            "appLog": {"ok": os.path.join(app_data, "logs")},
            "config": {"ok": config},
            "data": {"ok": os.path.join(home, ".local/share")},
            "download": {"ok": os.path.join(home, "Fetched Files")},
            "audio": {"err": "unknown path"},
            "home": {"ok": home},
            "runtime": {"ok": os.path.join(home, ".runtime")},
            "temp": {"ok": temp},
            "resource": {"ok": resources},
            "resourceBelow": {"ok": os.path.join(resources, "_up_/x/y")},
            "resourceRoot": {"ok": os.path.join(resources, "_root_/etc")},
            "absolute": {"ok": "/etc/hosts"},
            "code0": {"err": invalid.format(0)},
            "code24": {"err": invalid.format(24)},
            "resolve": {"ok": os.path.join(cwd, "b/c")},
            "resolveAbsolute": {"ok": "/tmp/file/baz"},
            "normalize": {"ok": "a/c/"},
            "normalizeDots": {"ok": ".."},
            "join": {"ok": "a/c"},
            "joinEmpty": {"ok": "."},
            "dirname": {"err": "path does not have a parent"},
            "extname": {"ok": "gz"},
            "hidden": {"err": "path does not have an extension"},
            "basename": {"ok": "notes."},
            "isAbsolute": {"ok": False},
            "missing": {"err": "invalid args `path` for command `normalize`: command normalize "
                               "missing required key path"},
        }
        for name, value in expected.items():
            self.assertEqual(out[name], value, name)
        self.assertEqual(out["constants"], {"sep": "/", "delimiter": ":", "writable": False,
                                            "configurable": False})
        # Nothing was created for any of these directories.
        self.assertFalse(os.path.exists(temp))
        self.assertFalse(os.path.exists(os.path.join(app_data, "db")))
        self.assertIsNone(client.process.poll())


class ImageTest(FamilyCase):
    page = IMAGE_PAGE

    def test_image_lifecycle(self):
        client = self.start()
        out = self.server.reports.wait_kind("image")
        rid = out["small"]["ok"]
        self.assertIsInstance(rid, int)
        self.assertTrue(0 <= rid < 2 ** 32)
        self.assertEqual(out["size"], {"ok": {"width": 1, "height": 1}})
        self.assertEqual(out["rgba"], {"ok": [10, 20, 30, 255]})
        self.assertEqual(out["close"], {"ok": None})
        invalid = f"The resource id {rid} is invalid."
        self.assertEqual(out["sizeAfter"], {"err": invalid})
        self.assertEqual(out["secondClose"], {"err": invalid})
        self.assertEqual(out["bigSize"], {"ok": {"width": 64, "height": 64}})
        self.assertTrue(out["bigSame"])
        self.assertNotEqual(out["ids"][0], out["ids"][1])
        self.assertEqual(out["shortData"], {"err": "the RGBA data holds 3 bytes, but an image of "
                                                   "1x1 pixels needs 4 (width x height x 4)"})
        refusal = "invalid args `rgba` for command `new`: invalid value: {}, expected an integer " \
                  "from 0 to 255"
        self.assertEqual(out["bigOutOfRange"], {"err": refusal.format(256)})
        self.assertEqual(out["bigFraction"], {"err": refusal.format(1.5)})
        self.assertTrue(out["echoSame"])
        self.assertEqual(out["fromBytes"], {"err": "creating an image from encoded bytes is not "
                                                   "supported in this client"})
        self.assertEqual(out["fromPath"], {"err": "creating an image from a file path is not "
                                                  "supported in this client"})
        self.assertEqual(out["unknownClose"], {"err": "The resource id 7 is invalid."})
        self.assertIsNone(client.process.poll())


if __name__ == "__main__":
    unittest.main()
