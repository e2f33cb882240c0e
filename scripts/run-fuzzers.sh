#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in the sanitizer tree (build-sanitize/, which
# also holds the unit tests under the same sanitizers), then runs each target
# for RUNS executions, starting from its seed corpus in tests/fuzz/corpus/.
# Prints executions and findings per target; exits non-zero on any finding.
#
#   scripts/run-fuzzers.sh RUNS [TARGET...]
#   scripts/run-fuzzers.sh --build          builds the tree and runs nothing
#
# The fuzzers run at the lowest CPU priority, HALVENOR_FUZZ_JOBS of them at a
# time (default: one per processor). Inputs they find interesting go to
# build-sanitize/work/TARGET/ (the seed corpus is only read); a crash, leak,
# time-out or out-of-memory input goes to build-sanitize/findings/TARGET/,
# with the fuzzer's report in the log beside it.
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:?usage: scripts/run-fuzzers.sh RUNS [TARGET...] | --build}"
shift
build=build-sanitize
jobs="${HALVENOR_FUZZ_JOBS:-$(nproc)}"

# Optimised a little: the fuzzers and the sanitized unit tests run several
# times faster than unoptimised, for a slightly longer build.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
      -DCMAKE_CXX_COMPILER=clang++ -DHALVENOR_FUZZ=ON ${HALVENOR_FUZZ_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
[[ "$runs" == --build ]] && exit 0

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

# Runs one target; writes its row (executions, findings, seconds) to its
# result file.
fuzz() {
    local target="$1"
    local binary="$build/tests/fuzz/halvenor_fuzz_$target"
    local work="$build/work/$target"
    local findings="$build/findings/$target"
    local log="$build/findings/$target.log"
    mkdir -p "$work" "$findings"
    rm -f "$findings"/*
    local start=$SECONDS status=0
    nice -n 19 "$binary" -runs="$runs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work" "tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
    local executed found
    executed="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    found="$(find "$findings" -type f | wc -l)"
    # A run that stopped without leaving an input (a crash of the fuzzer
    # itself) is a finding too.
    if [[ $status -ne 0 && $found -eq 0 ]]; then found=1; fi
    echo "${executed:-0} $found $((SECONDS - start))" >"$build/findings/$target.result"
}

running=0
for target in "${targets[@]}"; do
    if (( running >= jobs )); then
        wait -n
        running=$(( running - 1 ))
    fi
    fuzz "$target" &
    running=$(( running + 1 ))
done
wait

total_runs=0
total_findings=0
printf '%-16s %14s %9s %9s\n' target executions findings seconds
for target in "${targets[@]}"; do
    read -r executed found seconds <"$build/findings/$target.result"
    printf '%-16s %14s %9s %9s\n' "$target" "$executed" "$found" "$seconds"
    if [[ $found -ne 0 ]]; then
        echo "  see $build/findings/$target.log and $build/findings/$target/" >&2
    fi
    total_runs=$((total_runs + executed))
    total_findings=$((total_findings + found))
done
echo "fuzz: ${#targets[@]} targets, $total_runs executions, $total_findings findings"
[[ $total_findings -eq 0 ]]
