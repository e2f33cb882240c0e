"""The Debian package as a user gets it: its files, its control fields, and
the program it installs, run from a scratch root (dpkg -x) under Xvfb: the
page loads, `app|bundle_type` names the package format, the window's
WM_CLASS matches the desktop entry, and closing the window ends it. Its
maintainer scripts are run by dpkg itself, installing into a scratch root
with stand-ins for the kernel's user-namespace restriction and AppArmor's
ABI 4.0: the AppArmor profile is put in place only where both are, and goes
with the package.

The package comes from HALVENOR_E2E_DEB when that names one. Otherwise the
test makes it with CPack from the build tree's loopback program (the same
loopback frontend as the other tests, without the test-only command family),
whose package configuration HALVENOR_E2E_CPACK_CONFIG names. Before
packaging, the marker's code in that program is set to another format, so a
packaged program that answers "deb" proves the packaging step rewrote it."""

import configparser
import gzip
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

import harness
from harness import (Client, Display, REPORT_SCRIPT, SessionBus, TestServer,
                     frontend_port, require_app, wait_until)

PACKAGE = "halvenor-mobility-app"
APP_ID = "com.halvenor.mobility"
MARKER_PREFIX = b"__HALVENOR_PACKAGE_FMT__"
SHIPPED_PROFILE = f"usr/share/{PACKAGE}/apparmor/{PACKAGE}"
APPARMOR_PROFILE = f"etc/apparmor.d/{PACKAGE}"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

PAGE = """<!doctype html><html><head><title>packaged</title>""" + REPORT_SCRIPT + """</head>
<body><script>
const B = window.__HALVENOR_BRIDGE__;
async function attempt(cmd) {
  try { return {ok: await B.invoke(cmd, {})}; } catch (e) { return {err: e}; }
}
(async () => report('package', {
  bundleType: await attempt('plugin:app|bundle_type'),
  name: await attempt('plugin:app|name'),
  version: await attempt('plugin:app|version'),
  echo: await attempt('plugin:echo|echo'),
}))();
</script></body></html>"""


def run(*command, **kwargs):
    return subprocess.run(list(command), check=True, capture_output=True, text=True,
                          **kwargs).stdout


def marker_codes(data):
    """The codes that follow the marker prefix in `data` (prefix + 3 capitals)."""
    return [match.group(1) for match in
            re.finditer(re.escape(MARKER_PREFIX) + rb"([A-Z]{3})", data)]


def set_marker_code(path, code):
    with open(path, "r+b") as handle:
        data = handle.read()
        matches = list(re.finditer(re.escape(MARKER_PREFIX) + rb"[A-Z]{3}", data))
        if len(matches) != 1:
            raise AssertionError(f"{path} holds {len(matches)} package-format markers")
        handle.seek(matches[0].start() + len(MARKER_PREFIX))
        handle.write(code)


LOOPBACK_APP = os.environ.get("HALVENOR_E2E_LOOPBACK_APP", "")
CPACK_CONFIG = os.environ.get("HALVENOR_E2E_CPACK_CONFIG", "")


def build_package():
    """Packages the build tree's loopback program; returns the package's path
    and the program it was made from."""
    if not os.path.exists(LOOPBACK_APP) or not os.path.exists(CPACK_CONFIG):
        raise unittest.SkipTest("HALVENOR_E2E_LOOPBACK_APP and HALVENOR_E2E_CPACK_CONFIG do not "
                                "name the loopback program and its package configuration")
    set_marker_code(LOOPBACK_APP, b"XYZ")
    output = os.path.join(os.path.dirname(CPACK_CONFIG), "package-loopback")
    shutil.rmtree(output, ignore_errors=True)
    run("cpack", "--config", CPACK_CONFIG, cwd=os.path.dirname(CPACK_CONFIG))
    packages = [name for name in os.listdir(output) if name.endswith(".deb")]
    if len(packages) != 1:
        raise AssertionError(f"cpack made {packages!r}")
    return os.path.join(output, packages[0]), LOOPBACK_APP


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not harness.APP or not harness.FRONTEND_URL:
            raise unittest.SkipTest("HALVENOR_E2E_APP and HALVENOR_E2E_FRONTEND_URL are not set")
        given = os.environ.get("HALVENOR_E2E_DEB")
        cls.deb, cls.packaged_from = (given, None) if given else build_package()
        cls.root = tempfile.mkdtemp(prefix="halvenor-e2e-root-")
        run("dpkg", "-x", cls.deb, cls.root)
        cls.program = os.path.join(cls.root, "usr/bin", PACKAGE)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), PACKAGE)
        self.assertEqual(self.field("Version"), "1.0.3")
        self.assertEqual(self.field("Architecture"), run("dpkg", "--print-architecture").strip())
        self.assertEqual(self.field("Section"), "web")
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$")
        # dpkg-shlibdeps named the libraries the program links against.
        depends = [entry.split()[0] for entry in self.field("Depends").split(", ")]
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libglib2.0-0", "libdbus-1-3",
                        "libsoup-3.0-0", "libc6", "libstdc++6"):
            self.assertIn(library, depends)
        # With them, what WebKit runs for the web content's sandbox.
        self.assertIn("bubblewrap", depends)
        self.assertIn("xdg-dbus-proxy", depends)

    def test_files(self):
        listing = run("dpkg-deb", "-c", self.deb)
        paths = {line.split()[-1].lstrip(".") for line in listing.splitlines()}
        owners = {line.split()[1] for line in listing.splitlines()}
        self.assertEqual(owners, {"root/root"})
        share = "/usr/share/"
        expected = {f"/usr/bin/{PACKAGE}", f"{share}applications/{APP_ID}.desktop",
                    f"{share}metainfo/{APP_ID}.metainfo.xml", f"{share}man/man1/{PACKAGE}.1.gz",
                    f"{share}doc/{PACKAGE}/copyright", f"{share}doc/{PACKAGE}/changelog.gz",
                    "/" + SHIPPED_PROFILE}
        expected |= {f"{share}icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES}
        self.assertEqual({path for path in paths if not path.endswith("/")}, expected)

        for size in ICON_SIZES:
            path = os.path.join(self.root, f"usr/share/icons/hicolor/{size}x{size}/apps",
                                APP_ID + ".png")
            with open(path, "rb") as handle:
                header = handle.read(24)
            self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", header[16:24]), (size, size))

        with gzip.open(os.path.join(self.root, f"usr/share/man/man1/{PACKAGE}.1.gz"), "rt") as man:
            page = man.read()
        for section in ("NAME", "SYNOPSIS", "OPTIONS", "ENVIRONMENT", "FILES", '"EXIT STATUS"'):
            self.assertIn(".SH " + section, page)
        for variable in ("XDG_DATA_HOME", "HALVENOR_WEBVIEW_AUTOMATION", "APPIMAGE"):
            self.assertIn(variable, page)

        description = run("file", "-b", self.program)
        self.assertIn("ELF", description)
        self.assertIn(", stripped", description)
        self.assertEqual(os.stat(self.program).st_mode & 0o7777, 0o755)

        # The AppArmor profile is for the program the package installs.
        with open(os.path.join(self.root, SHIPPED_PROFILE), encoding="utf-8") as handle:
            self.assertRegex(handle.read(), rf"\nprofile {PACKAGE} /usr/bin/{PACKAGE} ")

    def test_maintainer_scripts(self):
        cases = [  # restriction, ABI 4.0, the profile put in place
            (True, True, True), (True, False, False), (False, True, False)]
        for restriction, abi, placed in cases:
            with self.subTest(restriction=restriction, abi=abi):
                root = tempfile.mkdtemp(prefix="halvenor-e2e-dpkg-root-")
                self.addCleanup(shutil.rmtree, root, ignore_errors=True)
                stand_ins = ["var/lib/dpkg/status"]
                if restriction:
                    stand_ins.append("proc/sys/kernel/apparmor_restrict_unprivileged_userns")
                if abi:
                    stand_ins.append("etc/apparmor.d/abi/4.0")
                for path in stand_ins:
                    os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                    open(os.path.join(root, path), "w").close()
                os.makedirs(os.path.join(root, "var/lib/dpkg/updates"))
                os.makedirs(os.path.join(root, "var/lib/dpkg/info"))

                # The root has no shell: dpkg runs the scripts from outside it,
                # with DPKG_ROOT naming it. Nor has it the package's dependencies.
                def dpkg(*arguments):
                    run("dpkg", f"--root={root}", f"--log={os.devnull}",
                        "--force-script-chrootless", "--force-depends", "--force-not-root",
                        *arguments)

                profile = os.path.join(root, APPARMOR_PROFILE)
                dpkg("--install", self.deb)
                if not placed:
                    self.assertFalse(os.path.exists(profile))
                    dpkg("--purge", PACKAGE)
                    continue
                with open(profile, "rb") as placed_file, \
                     open(os.path.join(root, SHIPPED_PROFILE), "rb") as shipped:
                    self.assertEqual(placed_file.read(), shipped.read())
                # The administrator's additions stay until the package is purged.
                local = os.path.join(root, "etc/apparmor.d/local", PACKAGE)
                os.makedirs(os.path.dirname(local))
                open(local, "w").close()
                dpkg("--remove", PACKAGE)
                self.assertFalse(os.path.exists(profile))
                self.assertTrue(os.path.exists(local))
                dpkg("--purge", PACKAGE)
                self.assertFalse(os.path.exists(local))

    def test_the_packaged_program(self):
        require_app(self)
        with open(self.program, "rb") as handle:
            self.assertEqual(marker_codes(handle.read()), [b"DEB"])
        if self.packaged_from:
            with open(self.packaged_from, "rb") as handle:
                self.assertEqual(marker_codes(handle.read()), [b"XYZ"])

        display = Display(window_manager=True).__enter__()
        self.addCleanup(display.__exit__, None, None, None)
        server = TestServer(frontend_port(), {"/": PAGE, "/index.html": PAGE}).__enter__()
        self.addCleanup(server.__exit__, None, None, None)
        bus = SessionBus().__enter__()
        self.addCleanup(bus.__exit__, None, None, None)
        client = Client(display, bus, program=self.program).start()
        self.addCleanup(client.__exit__, None, None, None)

        out = server.reports.wait_kind("package", timeout=60)
        self.assertEqual(out["bundleType"], {"ok": "deb"})
        self.assertEqual(out["name"], {"ok": "Halvenor Private Hire"})
        # The program and its package carry one version.
        self.assertEqual(out["version"], {"ok": self.field("Version")})
        # The package carries no test-only command family.
        self.assertEqual(out["echo"], {"err": "Command plugin:echo|echo not allowed by ACL"})

        # The desktop matches the window with the installed desktop entry by
        # WM_CLASS: the entry's file name and its StartupWMClass.
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        desktop = os.path.join(self.root, "usr/share/applications", APP_ID + ".desktop")
        entry.read(desktop)
        section = entry["Desktop Entry"]
        window = client.window_id(timeout=60)
        wm_class = re.findall(r'"([^"]*)"', client.xprop(window, "WM_CLASS"))
        # Instance and class alike, as desktops match either.
        self.assertEqual(wm_class, [APP_ID, APP_ID])
        self.assertEqual(section["StartupWMClass"], wm_class[0])
        self.assertEqual(os.path.basename(desktop), wm_class[0] + ".desktop")
        self.assertEqual(section["Icon"], APP_ID)
        self.assertEqual(section["Exec"], PACKAGE)

        client.close_window(window)
        self.assertEqual(client.wait(30), 0)


if __name__ == "__main__":
    unittest.main()
