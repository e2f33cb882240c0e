#!/usr/bin/env bash
# Installs everything the tests need, then builds and runs every test:
#   1. the client and the unit tests with warnings as errors, and the client's
#      Debian package with its checks (desktop entry, metainfo, lintian);
#   2. the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer
#      (with leak detection), then every fuzz target for a short budget;
#   3. the client built against a loopback frontend with the test-only command
#      family, driven end to end under Xvfb (the tests start their own X
#      servers, window manager and session buses; the package test builds
#      a loopback package without that family and runs it from a scratch root;
#      the demo's test needs the page client built first);
#   4. the page client's tests (client/, node's test runner).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests

jobs="$(nproc)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVENOR_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build -L unit --output-on-failure -j"$jobs"
rm -f build/*.deb
cpack --config build/CPackConfig.cmake
scripts/check-package.sh build/halvenor-mobility-app_*.deb

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DHALVENOR_SANITIZE=ON \
      -DHALVENOR_BUILD_APP=OFF -DHALVENOR_WERROR=ON
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize -L unit --output-on-failure -j"$jobs"
HALVENOR_FUZZ_JOBS="$jobs" scripts/run-fuzzers.sh 20000

cmake -S . -B build-e2e -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVENOR_WERROR=ON \
      -DHALVENOR_FRONTEND_URL=http://127.0.0.1:47615/ -DHALVENOR_TEST_FAMILY=ON
cmake --build build-e2e -j"$jobs"
scripts/build-page-client.sh
ctest --test-dir build-e2e -L e2e --output-on-failure

scripts/run-client-tests.sh
