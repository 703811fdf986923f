#!/bin/sh
# Builds and runs the million-entry benchmarks under Xvfb, with the machine's load before and
# after (the figures in bench/README.md name it). Extra arguments go to the benchmark, e.g.
#   bench/measure-million.sh --benchmark_filter=BM_CliMergeAgainstSort
# PROFILE=1 also records where the command-line merge spends its time (perf, when installed).
set -eu
cd "$(dirname "$0")/.."
build=${BUILD:-build}
cmake --build "$build" -j2 --target tolvane tolvane-cli bench_million >/dev/null
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
xvfb-run -a "$build/bench/bench_million" "$@"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "${PROFILE:-0}" = 1 ] && command -v perf >/dev/null; then
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    # The same two lists as the benchmark's: made by a run that keeps them.
    "$build/bench/bench_million" --bench-write-lists "$dir" >/dev/null
    perf record -q -F 500 --call-graph dwarf,16384 -o "$dir/perf.data" -- \
        "$build/tolvane-cli" merge -o "$dir/merged.txt" "$dir/NGFiles.txt" "$dir/other.txt"
    perf report -i "$dir/perf.data" --children --sort symbol --stdio -g none --percent-limit 3 2>/dev/null |
        grep -v '^#' | grep -v '^$' | cut -c1-160
fi
