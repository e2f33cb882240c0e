"""End-to-end harness: a private X display (optionally with a window manager),
a private session bus, a loopback test server whose pages report back, and the
real client process with its own HOME and XDG directories.

Everything is imported from here (`from harness import Client`); the modules
beside this file each hold one part."""

import os

from .buses import SessionBus, start_portal
from .client import Client, client_pid
from .displays import Display, WaylandDisplay, make_display
from .drags import FileDrags
from .environment import open_environment
from .pictures import Cropped, Image, Picture, PixelImage
from .processes import namespace, process_holding, sees, web_processes
from .servers import REPORT_SCRIPT, Reports, TestServer
from .settings import (DISPLAY_KIND, FRONTEND_URL, HERE, REMOTE_HOST, WINDOW_CLASS,
                       WINDOW_TITLE, frontend_port, require_app, x11_only)
from .waiting import stop_process, wait_until
from .webdriver import WEBDRIVER, WebDriver, free_port
from .xtools import XTools

# The client program every Client starts unless told otherwise. A test or the
# benchmark may set harness.APP to another program; the modules read it here
# each time they start one.
APP = os.environ.get("HALVENOR_E2E_APP", "")

__all__ = [
    "APP", "Client", "Cropped", "DISPLAY_KIND", "Display", "FRONTEND_URL", "FileDrags", "HERE",
    "Image", "Picture", "PixelImage", "REMOTE_HOST", "REPORT_SCRIPT", "Reports", "SessionBus", "TestServer",
    "WEBDRIVER", "WINDOW_CLASS", "WINDOW_TITLE", "WaylandDisplay", "WebDriver", "XTools",
    "client_pid", "free_port", "frontend_port", "make_display", "namespace", "open_environment",
    "process_holding", "require_app", "sees", "start_portal", "stop_process", "wait_until",
    "web_processes", "x11_only",
]
