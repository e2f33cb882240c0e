#!/usr/bin/env bash
# Installs the dependencies, builds the client and runs it. Extra arguments
# are passed to CMake (for example -DHALVENOR_FRONTEND_URL=https://other.example/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build -j"$(nproc)" --target halvenor-mobility-app
exec build/halvenor-mobility-app
