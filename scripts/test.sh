#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a full test run: the layout check, the test suite (GUI tests
# start their own Xvfb through xvfb-run, see tests/CMakeLists.txt), every fuzz target
# briefly on its corpus, then the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer. --quick runs the test suite only.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
# One layout for every source (.clang-format): a file that strays fails the run early.
if ! scripts/format.sh --check; then
  echo "these files are not in the layout of .clang-format: run scripts/format.sh" >&2
  exit 1
fi
scripts/build.sh -DBUILD_TESTING=ON -DTOLVANE_BENCH=ON
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j2 --timeout 600
if [ "${1:-}" = "--quick" ]; then
  exit 0
fi
FUZZ_SECONDS="${FUZZ_SECONDS:-30}" bash scripts/fuzz.sh
bash scripts/test-sanitizers.sh
