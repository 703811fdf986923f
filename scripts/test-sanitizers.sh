#!/usr/bin/env bash
# Builds everything again with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# the tests in that build. Leaks count as failures; only the desktop libraries' own
# lifetime allocations are suppressed (tests/sanitizers/lsan.supp).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
build="${SANITIZER_BUILD_DIR:-build-asan}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=$flags -O1" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
# print_suppressions=0: the statistics would land on standard error, which tests check stays empty.
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The package test installs a .deb of its own; it has nothing to add here.
ctest --test-dir "$build" --output-on-failure -j2 --timeout 900 -LE deb
