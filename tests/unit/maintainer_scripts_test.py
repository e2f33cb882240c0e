"""The Debian package's maintainer scripts, run as dpkg runs them, against a
scratch root (DPKG_ROOT) standing in for the system: its kernel files (the
user-namespace restriction, AppArmor's file system with the loaded profiles),
its /etc/apparmor.d with or without ABI 4.0, and an apparmor_parser stand-in
that records its arguments.

  maintainer_scripts_test.py SCRIPTS_DIR PROFILE INSTALLED_PROFILE_PATH"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPTS_DIR, PROFILE, INSTALLED_PROFILE = sys.argv[1:4]
NAME = "halvenor-mobility-app"
RESTRICTION = "proc/sys/kernel/apparmor_restrict_unprivileged_userns"
APPARMOR_D = "etc/apparmor.d"
LOADED = "sys/kernel/security/apparmor/profiles"
CACHE = f"var/cache/apparmor/0123abcd.0/{NAME}"
PARSER = """#!/bin/sh
echo "$*" >> "$DPKG_ROOT/../parser.log"
exit {status}
"""
with open(PROFILE, encoding="utf-8") as handle:
    SHIPPED = handle.read()
# Another version of this package's profile, and one of the administrator's.
OLDER = SHIPPED.replace("userns,", "userns,\n  # an older version")
ADMINS = f"profile {NAME} /usr/bin/{NAME} {{\n}}\n"
LOAD = f"-r -T --base=ROOT/{APPARMOR_D} ROOT/{APPARMOR_D}/{NAME}"
UNLOAD = f"-R --base=ROOT/{APPARMOR_D} ROOT/{APPARMOR_D}/{NAME}"

# Each case: the system before (restriction: the kernel file; abi: ABI 4.0;
# profile: what is in the profile's place; extras: local/ and disable/
# entries and a cached profile; loaded: AppArmor runs (a list of the loaded
# profiles) or not (None); parser: the stand-in's exit status, None for no
# parser), the scripts run in turn, and what is expected after them.
BASE = {"restriction": True, "abi": True, "profile": None, "extras": False, "loaded": None,
        "parser": 0, "steps": [("postinst", "configure")], "status": 0,
        "after": SHIPPED, "extras_after": None, "calls": [], "warning": None}
CASES = [
    # Where the profile goes.
    {"name": "restriction and ABI 4.0: put in place"},
    {"name": "no ABI 4.0: not put in place", "abi": False, "after": None},
    {"name": "no restriction: not put in place", "restriction": False, "after": None},
    {"name": "neither: not put in place", "restriction": False, "abi": False, "after": None},
    {"name": "upgrade: an older profile is replaced", "profile": OLDER},
    {"name": "reinstall: the same profile is kept", "profile": SHIPPED},
    {"name": "the administrator's profile is left alone", "profile": ADMINS, "after": ADMINS},
    {"name": "ABI 4.0 gone: the profile is taken away", "abi": False, "profile": SHIPPED,
     "after": None},
    {"name": "restriction gone: the administrator's profile stays", "restriction": False,
     "profile": ADMINS, "after": ADMINS},
    {"name": "aborted removal: the profile is back", "steps": [("postinst", "abort-remove")]},
    # Loading it.
    {"name": "AppArmor running: loaded", "loaded": [], "calls": [LOAD]},
    {"name": "AppArmor running: reloaded on upgrade", "loaded": [NAME], "profile": OLDER,
     "calls": [LOAD]},
    {"name": "loading fails: a warning, the install goes on", "loaded": [], "parser": 1,
     "calls": [LOAD], "warning": "could not load"},
    {"name": "no apparmor_parser: a warning, the install goes on", "loaded": [], "parser": None,
     "warning": "apparmor_parser was not found"},
    {"name": "disabled by the administrator: not loaded", "loaded": [], "extras": True},
    {"name": "the administrator's profile is not loaded", "loaded": [], "profile": ADMINS,
     "after": ADMINS},
    # Removal and purge.
    {"name": "remove: unloaded and taken away, local additions kept", "profile": SHIPPED,
     "extras": True, "loaded": [NAME], "steps": [("postrm", "remove")], "after": None,
     "extras_after": ["local", "disable"], "calls": [UNLOAD]},
    {"name": "remove while not loaded", "profile": SHIPPED, "loaded": ["other"],
     "steps": [("postrm", "remove")], "after": None},
    {"name": "unloading fails: a warning, the removal goes on", "profile": SHIPPED,
     "loaded": [NAME], "parser": 1, "steps": [("postrm", "remove")], "after": None,
     "calls": [UNLOAD], "warning": "could not unload"},
    {"name": "remove with the administrator's profile", "profile": ADMINS, "loaded": [NAME],
     "steps": [("postrm", "remove")], "after": ADMINS},
    {"name": "purge: everything goes", "profile": SHIPPED, "extras": True, "loaded": [NAME],
     "steps": [("postrm", "purge")], "after": None, "extras_after": [], "calls": [UNLOAD]},
    {"name": "purge after remove", "profile": SHIPPED, "extras": True,
     "steps": [("postrm", "remove"), ("postrm", "purge")], "after": None, "extras_after": []},
    {"name": "purge with the administrator's profile: its local additions stay",
     "profile": ADMINS, "extras": True, "steps": [("postrm", "purge")], "after": ADMINS},
    {"name": "purge on a system without AppArmor", "restriction": False, "abi": False,
     "steps": [("postrm", "purge")], "after": None},
    {"name": "upgrade: the old package's postrm leaves the profile", "profile": SHIPPED,
     "loaded": [NAME], "steps": [("postrm", "upgrade")]},
    # Arguments dpkg never passes.
    {"name": "postinst with an unknown argument fails", "steps": [("postinst", "triggered")],
     "status": 1, "after": None},
    {"name": "postrm with an unknown argument fails", "profile": SHIPPED,
     "steps": [("postrm", "bogus")], "status": 1},
]
EXTRAS = {"local": f"{APPARMOR_D}/local/{NAME}", "disable": f"{APPARMOR_D}/disable/{NAME}",
          "cache": CACHE}


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)


def read(path):
    try:
        with open(path, encoding="utf-8") as handle:
            return handle.read()
    except FileNotFoundError:
        return None


class MaintainerScriptsTest(unittest.TestCase):
    def run_case(self, case):
        top = tempfile.mkdtemp(prefix="halvenor-maintainer-")
        self.addCleanup(shutil.rmtree, top)
        root = os.path.join(top, "root")
        write(os.path.join(root, INSTALLED_PROFILE.lstrip("/")), SHIPPED)
        if case["restriction"]:
            write(os.path.join(root, RESTRICTION), "1\n")
        if case["abi"]:
            write(os.path.join(root, APPARMOR_D, "abi/4.0"), "")
        profile = os.path.join(root, APPARMOR_D, NAME)
        if case["profile"] is not None:
            write(profile, case["profile"])
        if case["extras"]:
            for path in EXTRAS.values():
                write(os.path.join(root, path), "")
        if case["loaded"] is not None:
            write(os.path.join(root, LOADED), "".join(f"{name} (unconfined)\n"
                                                      for name in case["loaded"]))
        bin_dir = os.path.join(top, "bin")
        os.mkdir(bin_dir)
        if case["parser"] is not None:
            parser = os.path.join(bin_dir, "apparmor_parser")
            write(parser, PARSER.format(status=case["parser"]))
            os.chmod(parser, 0o755)

        environment = {"DPKG_ROOT": root, "PATH": f"{bin_dir}:/usr/bin:/bin", "LC_ALL": "C"}
        for script, argument in case["steps"]:
            result = subprocess.run([os.path.join(SCRIPTS_DIR, script), argument],
                                    env=environment, capture_output=True, text=True)
        self.assertEqual(result.returncode, case["status"], result.stderr)

        self.assertEqual(read(profile), case["after"])
        if case["after"] == SHIPPED:
            self.assertEqual(os.stat(profile).st_mode & 0o777, 0o644)
        self.assertFalse(os.path.exists(profile + ".dpkg-new"))
        expected_extras = (case["extras_after"] if case["extras_after"] is not None
                           else list(EXTRAS) if case["extras"] else [])
        self.assertEqual([name for name, path in EXTRAS.items()
                          if os.path.exists(os.path.join(root, path))], expected_extras)
        calls = read(os.path.join(top, "parser.log")) or ""
        self.assertEqual(calls.replace(root, "ROOT").splitlines(), case["calls"])
        if case["warning"]:
            self.assertIn(f"{NAME}: warning: ", result.stderr)
            self.assertIn(case["warning"], result.stderr)
        elif case["status"] == 0:
            self.assertNotIn("warning", result.stderr)

    def test_cases(self):
        for case in CASES:
            with self.subTest(case["name"]):
                self.run_case({**BASE, **case})

    def test_the_shipped_profile(self):
        lines = [line for line in SHIPPED.splitlines() if line and not line.startswith("#")]
        self.assertEqual(lines, [
            "abi <abi/4.0>,",
            "include <tunables/global>",
            f"profile {NAME} /usr/bin/{NAME} flags=(unconfined) {{",
            "  userns,",
            f"  include if exists <local/{NAME}>",
            "}"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
