"""What the tests run against: the client program, its frontend URL, the kind
of display, and the names its windows carry."""

import os
import sys
import unittest
import urllib.parse

# The folder of the end-to-end tests and their helper scripts.
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FRONTEND_URL = os.environ.get("HALVENOR_E2E_FRONTEND_URL", "")
WINDOW_TITLE = "Halvenor Private Hire"
# Both parts of the WM_CLASS of the program's windows (and their app id on
# Wayland): the name of its desktop entry.
WINDOW_CLASS = "com.halvenor.mobility"
# The address of the remote origin's server: another site than the
# frontend's (another host; a port alone makes the same site), so that a
# navigation between the two moves the web view to another web process.
REMOTE_HOST = "127.0.0.2"
# The display server the tests run under: "x11" (Xvfb) or "wayland" (weston).
DISPLAY_KIND = os.environ.get("HALVENOR_E2E_DISPLAY", "x11")


def app():
    """The client program to start. It is the package's APP, which a test or
    the benchmark may point at another program (harness.APP = path)."""
    return sys.modules[__package__].APP


def x11_only(reason):
    """Skips a test under Wayland, where what it drives or reads does not
    exist (`reason` says what)."""
    return unittest.skipUnless(DISPLAY_KIND == "x11", "X11 only: " + reason)


def frontend_port():
    return urllib.parse.urlsplit(FRONTEND_URL).port


def require_app(test_case):
    if not app() or not os.path.exists(app()):
        raise unittest.SkipTest("HALVENOR_E2E_APP is not set to the client binary")
