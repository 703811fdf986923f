#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz/) and runs each on its seed corpus for
# FUZZ_SECONDS seconds (default 30). Fails when any target reports a crash, a leak,
# a sanitizer error or an input slower than FUZZ_TIMEOUT seconds (default 10).
# Inputs a run finds go to FUZZ_WORK (default: a fresh temporary folder), never
# into the repository; crashing inputs are left there for a regression test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

build="${FUZZ_BUILD_DIR:-build-fuzz}"
seconds="${FUZZ_SECONDS:-30}"
timeout="${FUZZ_TIMEOUT:-10}"
work="${FUZZ_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/tolvane-fuzz.XXXXXX")}"

cmake -S . -B "$build" -DTOLVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
cmake --build "$build" --target tolvane_fuzz -j2

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
for seeds in tests/fuzz/corpus/*/; do
  target="$(basename "$seeds")"
  found="$work/$target"
  mkdir -p "$found"
  echo "== $target: ${seconds}s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout="$timeout" -print_final_stats=1 \
       -artifact_prefix="$found/" "$found" "$seeds" > "$work/$target.log" 2>&1; then
    failed+=("$target")
    grep -E "ERROR|SUMMARY|runtime error|Test unit written" "$work/$target.log" || tail -20 "$work/$target.log"
  fi
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec)" "$work/$target.log" || true
done

echo "Logs and new inputs: $work"
if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz targets with findings: ${failed[*]}" >&2
  exit 1
fi
