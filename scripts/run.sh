#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a running Tolvane: installs only what
# building and running need, and builds the program without its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
scripts/build.sh -DBUILD_TESTING=OFF -DTOLVANE_BENCH=OFF
exec "${BUILD_DIR:-build}/tolvane" "$@"
