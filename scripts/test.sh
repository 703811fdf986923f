#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a full test run.
# GUI tests start their own Xvfb through xvfb-run (see tests/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j2 --timeout 600
