#!/usr/bin/env bash
# Builds the display-free unit tests with clang and ThreadSanitizer (in
# build-tsan/) and runs them all in one process. The state that command
# handlers on the task pool share with the event loop (menu objects, channels,
# registries, replies) is checked there for data races; any report fails the
# run. GLib's own copies under its main context's lock are left out
# (tests/tsan.supp).
#
#   scripts/run-tsan.sh [GTEST_FILTER]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-tsan
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
      -DCMAKE_CXX_COMPILER=clang++ -DHALVENOR_WERROR=ON -DHALVENOR_TSAN=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target halvenor_unit_tests >/dev/null
# One process, one test at a time: the tests themselves start the threads
# that matter, and a single report stops the run.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    "$build/tests/halvenor_unit_tests" --gtest_brief=1 ${1:+--gtest_filter="$1"}
