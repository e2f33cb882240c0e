#!/usr/bin/env bash
# Installs the dependencies, builds the client and runs it.
#
#   scripts/run-client.sh                      the offline demo: builds the page
#                                              client, serves demo/ on loopback
#                                              and runs a client built for it
#   scripts/run-client.sh --frontend URL       a client built for the frontend at
#                                              URL (for example the service's own,
#                                              https://app.halvenor.example/)
#
# Further arguments are passed to CMake (for example -DCMAKE_BUILD_TYPE=Debug).
# The demo is built in build-demo/, other frontends in build-frontend/, so
# build/ (which the test command packages) keeps the service's frontend.
# HALVENOR_DEMO_PORT chooses the demo's loopback port (default 47580).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    sed -n '4,15s/^# \{0,1\}//p' "$0"
}

frontend=""
cmake_args=()
while (( $# )); do
    case "$1" in
        --frontend)
            if (( $# < 2 )) || [[ -z "$2" ]]; then
                echo "run-client.sh: --frontend needs a URL, for example --frontend https://app.halvenor.example/" >&2
                exit 2
            fi
            frontend="$2"
            shift 2
            ;;
        --frontend=*)
            frontend="${1#--frontend=}"
            shift
            ;;
        -h | --help)
            usage
            exit 0
            ;;
        -DHALVENOR_FRONTEND_URL=* | -DHALVENOR_FRONTEND_URL:*)
            echo "run-client.sh: choose the frontend with --frontend URL" >&2
            exit 2
            ;;
        *)
            cmake_args+=("$1")
            shift
            ;;
    esac
done
jobs="$(nproc)"

if [[ -n "$frontend" ]]; then
    scripts/install-deps.sh
    cmake -S . -B build-frontend -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          "-DHALVENOR_FRONTEND_URL=$frontend" ${cmake_args[@]+"${cmake_args[@]}"}
    cmake --build build-frontend -j"$jobs" --target halvenor-mobility-app
    exec build-frontend/halvenor-mobility-app
fi

port="${HALVENOR_DEMO_PORT:-47580}"
if ! [[ "$port" =~ ^[0-9]+$ ]] || (( port < 1024 || port > 65535 )); then
    echo "run-client.sh: HALVENOR_DEMO_PORT must be a port number from 1024 to 65535" >&2
    exit 2
fi
scripts/install-deps.sh --demo
scripts/build-page-client.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DHALVENOR_FRONTEND_URL=http://127.0.0.1:$port/" ${cmake_args[@]+"${cmake_args[@]}"}
cmake --build build-demo -j"$jobs" --target halvenor-mobility-app
# The server listens before the client starts and stops when it exits.
exec python3 scripts/serve_demo.py --port "$port" --run build-demo/halvenor-mobility-app
