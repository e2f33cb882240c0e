#!/usr/bin/env bash
# Builds the page client with its pinned toolchain (build-page-client.sh) and
# runs its tests with node's test runner.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-page-client.sh
cd client
npm test
