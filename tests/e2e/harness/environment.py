"""Everything one test's client needs, started together."""

import shutil
import tempfile

from .buses import SessionBus
from .displays import make_display
from .servers import TestServer
from .settings import REMOTE_HOST, frontend_port


def open_environment(case, pages, remote_pages=None, window_manager=False):
    """Starts what one test's client needs, each closed by the test's
    cleanups: a display (with openbox if `window_manager`), the frontend
    server with `pages`, a second loopback server one port up on another
    host, REMOTE_HOST, as a remote origin of another site (when
    `remote_pages` is given), a session bus and a home
    directory. They become case.display, case.server, case.remote, case.bus
    and case.home. Call require_app(case) first."""
    def enter(resource):
        resource.__enter__()
        case.addCleanup(resource.__exit__, None, None, None)
        return resource

    case.display = enter(make_display(window_manager=window_manager))
    case.server = enter(TestServer(frontend_port(), pages))
    case.remote = (enter(TestServer(frontend_port() + 1, remote_pages, host=REMOTE_HOST))
                   if remote_pages is not None else None)
    case.bus = enter(SessionBus())
    case.home = tempfile.mkdtemp(prefix="halvenor-e2e-home-")
    case.addCleanup(shutil.rmtree, case.home, True)
