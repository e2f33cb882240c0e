"""What the sections share: how the programs are started, and the headers the
pages are served with."""

# A command prefix for every program started (see --cpu).
WRAPPER = []

ISOLATION = [("Cross-Origin-Opener-Policy", "same-origin"),
             ("Cross-Origin-Embedder-Policy", "require-corp")]
BLOCK_IPC = [("Content-Security-Policy", "connect-src 'self'")]
