#!/usr/bin/env bash
# --help and --version of both programs answer without a display and without the toolkit,
# with the project's version; arguments merely like them keep their meaning.
# usage: program_options_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d /tmp/tolvane-options-XXXXXX)
trap 'rm -rf "$work"' EXIT

# No display of any kind: a program that started the toolkit would fail here.
run() { env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" TOLVANE_CONFIG="$work/tolvane.ini" "$@"; }

# program | arguments | exit status | standard output must contain (a fixed string)
while IFS='|' read -r program args status expected; do
  [ -n "$program" ] || continue
  read -ra argv <<<"$args"
  set +e
  out=$(cd "$work" && run timeout 20 "$build/$program" "${argv[@]}" 2>"$work/err")
  got=$?
  set -e
  what="$program $args"
  [ "$got" = "$status" ] || { fail "$what: exit status $got, not $status; $(head -c 300 "$work/err")"; continue; }
  [ -z "$expected" ] || grep -qF -- "$expected" <<<"$out" || fail "$what: output lacks \"$expected\": ${out:0:300}"
done <<EOF_CASES
tolvane|--version|0|Tolvane $version
tolvane|--help|0|使い方: tolvane
tolvane|-h|0|-h, --help
tolvane|NGFiles.txt --help|0|tolvane-cli
tolvane|--version --help|0|Tolvane $version
tolvane-cli|--version|0|tolvane-cli $version
EOF_CASES

# The first line of --version is the whole answer, and help is plain UTF-8 text.
[ "$(run "$build/tolvane" --version)" = "Tolvane $version" ] || fail "tolvane --version: $(run "$build/tolvane" --version)"
run "$build/tolvane" --help | iconv -f UTF-8 -t UTF-8 >/dev/null || fail "tolvane --help is not UTF-8"

# Names that only look like the options are files: the program goes on to the toolkit,
# which finds no display, and never prints the help.
for arg in --helpful.txt --version.jpg -hx.txt; do
  set +e
  out=$(cd "$work" && run timeout 20 "$build/tolvane" "$arg" 2>&1)
  got=$?
  set -e
  [ "$got" != 0 ] || fail "tolvane $arg ran without a display"
  ! grep -qF "使い方" <<<"$out" || fail "tolvane $arg printed the help"
done

[ ! -e "$work/tolvane.ini" ] || fail "--help or --version wrote the settings"

if [ "$failures" -gt 0 ]; then
  echo "$failures problem(s) with --help and --version" >&2
  exit 1
fi
echo "--help and --version answer without a display"
