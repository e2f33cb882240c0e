"""Bridge benchmark: round trips through the client's page bridge against the
same transports in a bare web view (halvenor_bare_echo).

Both programs load a benchmark page from a loopback server on a private Xvfb
display and session bus. The page is cross-origin isolated (COOP/COEP), so
performance.now() has a fine resolution. It measures, with the page's own
clock:

  /          the ipc custom scheme: sequential small calls, 16 calls in
             flight, 1 MiB and 10 MiB byte round trips;
  /fallback  the message handler: sequential small calls. This page's
             Content-Security-Policy blocks the ipc: scheme, so the client's
             bridge switches to its message handler after the first call; the
             bare program's page posts to its handler directly.

Each page posts its figures to /report and the script prints one table. The
`interleaved` section then runs the programs at once, taking turns of one
block of calls each, so that the machine's drift moves them alike (see
bench/README.md). It is a benchmark: it exits 0 whenever it measured,
whatever the figures are.
"""

import os
import sys

# The checkout: the programs' default builds are in it, and so is the
# end-to-end tests' harness that starts them.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
