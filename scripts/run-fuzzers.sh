#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz/), then runs each target in turn for
# RUNS executions, starting from its seed corpus in tests/fuzz/corpus/.
# Prints executions and findings per target; exits non-zero on any finding.
#
#   scripts/run-fuzzers.sh RUNS [TARGET...]
#
# The fuzzers run at the lowest CPU priority, one at a time. Inputs they find
# interesting go to build-fuzz/work/TARGET/ (the seed corpus is only read);
# a crash, leak, time-out or out-of-memory input goes to
# build-fuzz/findings/TARGET/, with the fuzzer's report in the log beside it.
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:?usage: scripts/run-fuzzers.sh RUNS [TARGET...]}"
shift
build=build-fuzz
jobs="${HALVENOR_FUZZ_JOBS:-$(nproc)}"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DHALVENOR_FUZZ=ON >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

if [[ $# -gt 0 ]]; then
    targets=("$@")
else
    targets=()
    for source in tests/fuzz/fuzz_*.cpp; do
        name="$(basename "$source" .cpp)"
        targets+=("${name#fuzz_}")
    done
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

total_runs=0
total_findings=0
printf '%-16s %14s %9s %9s\n' target executions findings seconds
for target in "${targets[@]}"; do
    binary="$build/tests/fuzz/halvenor_fuzz_$target"
    work="$build/work/$target"
    findings="$build/findings/$target"
    log="$build/findings/$target.log"
    mkdir -p "$work" "$findings"
    rm -f "$findings"/*
    start=$SECONDS
    status=0
    nice -n 19 "$binary" -runs="$runs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work" "tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
    executed="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    found="$(find "$findings" -type f | wc -l)"
    # A run that stopped without leaving an input (a crash of the fuzzer
    # itself) is a finding too.
    if [[ $status -ne 0 && $found -eq 0 ]]; then found=1; fi
    printf '%-16s %14s %9s %9s\n' "$target" "${executed:-0}" "$found" "$((SECONDS - start))"
    if [[ $found -ne 0 ]]; then
        echo "  see $log and $findings/" >&2
    fi
    total_runs=$((total_runs + ${executed:-0}))
    total_findings=$((total_findings + found))
done
echo "fuzz: ${#targets[@]} targets, $total_runs executions, $total_findings findings"
[[ $total_findings -eq 0 ]]
