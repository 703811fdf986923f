#!/usr/bin/env bash
# Brings every C++ source the project tracks to the layout of .clang-format.
#   scripts/format.sh           rewrite the files
#   scripts/format.sh --check   list the files that differ, exit 1 when any does
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' ':!tests/fuzz/corpus')
if [ "${1:-}" = "--check" ]; then
  status=0
  for f in "${files[@]}"; do
    if ! "$format" "$f" | cmp -s - "$f"; then
      echo "$f"
      status=1
    fi
  done
  exit $status
fi
"$format" -i "${files[@]}"
