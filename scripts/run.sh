#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a running Tolvane.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec build/tolvane "$@"
