#!/usr/bin/env bash
# Installs everything the tests need, then builds and runs every test:
#   1. one ordinary build (build/) of everything that runs on the machine as
#      it is: the client, its unit tests and corpus replays, and the two
#      programs the end-to-end tests run (a loopback frontend with and without
#      the test-only command family), all sharing one compilation of the
#      sources; then the unit tests, and the client's Debian package with its
#      checks (desktop entry, metainfo, lintian);
#   2. the page client (client/): its build and its node tests;
#   3. the end-to-end tests under Xvfb, the modules side by side where each
#      can have a network namespace of its own (the tests start their own X
#      servers, window manager and session buses; the package test packages
#      the loopback program and runs it from a scratch root);
#   4. one sanitizer build with clang (build-sanitize/): the unit tests under
#      AddressSanitizer and UndefinedBehaviorSanitizer (with leak detection),
#      then every fuzz target for a short budget.
# The unit tests under ThreadSanitizer have a command of their own,
# scripts/run-tsan.sh: its build would add some four minutes to this one.
# At the end it prints how long each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
# The end-to-end modules spend much of their time waiting for their pages:
# more of them than processors run side by side.
e2e_jobs=$(( jobs + 1 ))
frontend=http://127.0.0.1:47615/

stage_names=()
stage_seconds=()
print_stages() {
    local total=0 i
    echo
    echo "Stage                                          time"
    for i in "${!stage_names[@]}"; do
        printf '%-44s %3d:%02d\n' "${stage_names[$i]}" $(( stage_seconds[i] / 60 )) \
            $(( stage_seconds[i] % 60 ))
        total=$(( total + stage_seconds[i] ))
    done
    printf '%-44s %3d:%02d\n' "total" $(( total / 60 )) $(( total % 60 ))
}
trap print_stages EXIT
# Runs a stage, in a subshell that stops at its first failing command, and
# records how long it took (also when it fails).
stage() {
    local name="$1" start=$SECONDS status
    shift
    echo "==> $name"
    set +e
    (set -e; "$@")
    status=$?
    set -e
    stage_names+=("$name")
    stage_seconds+=($(( SECONDS - start )))
    return "$status"
}

ordinary_build() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVENOR_WERROR=ON \
          "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
          "-DHALVENOR_E2E_FRONTEND_URL=$frontend"
    cmake --build build -j"$jobs"
}

package_checks() {
    rm -f build/*.deb
    cpack --config build/CPackConfig.cmake
    scripts/check-package.sh build/halvenor-mobility-app_*.deb
}


stage "packages" scripts/install-deps.sh --tests
stage "ordinary build" ordinary_build
stage "unit tests" ctest --test-dir build -L unit --output-on-failure -j"$jobs"
stage "Debian package and its checks" package_checks
stage "page client and its tests" scripts/run-client-tests.sh
stage "end-to-end tests" ctest --test-dir build -L e2e --output-on-failure -j"$e2e_jobs"
stage "sanitizer build" env HALVENOR_FUZZ_CMAKE_ARGS=-DHALVENOR_WERROR=ON \
    scripts/run-fuzzers.sh --build
stage "unit tests under the sanitizers" env ASAN_OPTIONS=detect_leaks=1 \
    UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize -L unit --output-on-failure -j"$jobs"
stage "fuzz targets" env HALVENOR_FUZZ_JOBS="$jobs" scripts/run-fuzzers.sh 20000
