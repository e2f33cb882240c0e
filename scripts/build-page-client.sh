#!/usr/bin/env bash
# Builds the page client (client/dist/): installs its toolchain exactly as its
# lock file pins it, then compiles the package. Uses the node and npm found on
# PATH.
set -euo pipefail
cd "$(dirname "$0")/../client"

for tool in node npm; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "build-page-client.sh: '$tool' was not found on PATH." >&2
        echo "Install Node.js (18 or newer) and npm, for example with scripts/install-deps.sh --demo." >&2
        exit 1
    fi
done
major="$(node -p 'process.versions.node.split(".")[0]')"
if (( major < 18 )); then
    echo "build-page-client.sh: Node.js $(node --version) is too old; the page client needs 18 or newer." >&2
    exit 1
fi
echo "page client: node $(node --version), npm $(npm --version)"

npm ci --no-audit --no-fund
npm run build
