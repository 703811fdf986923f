#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, starts the installed program
# under Xvfb as a fresh user would, and removes the package again.
# usage: deb_test.sh BUILD_DIR VERSION        (exit 77: skipped)
set -euo pipefail

if [ "${1:-}" = --in-display ]; then
  # Second half, inside xvfb-run: HOME is a fresh folder, no TOLVANE_CONFIG.
  log=$2
  /usr/bin/tolvane >"$log" 2>&1 &
  pid=$!
  window=
  for _ in $(seq 100); do
    window=$(xwininfo -root -children 2>/dev/null | grep -m1 '"Tolvane - ' | awk '{print $1}' || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$window" ]; then
    echo "FAIL: no Tolvane window appeared; program output:" >&2
    cat "$log" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  echo "window: $(xwininfo -id "$window" | grep -m1 'xwininfo:')"
  icon=$(xprop -id "$window" _NET_WM_ICON 2>&1 || true)
  [[ "$icon" == *"_NET_WM_ICON(CARDINAL)"* ]] ||
    { echo "FAIL: the window has no icon: ${icon:0:200}" >&2; kill "$pid"; exit 1; }

  # Quit through the menu, as a user would, so the settings are written.
  xdotool mousemove --sync --window "$window" 200 200 click 1
  sleep 0.5
  xdotool key --delay 150 alt+f x
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: Tolvane did not quit from its menu" >&2
    kill "$pid"
    exit 1
  fi
  exit 0
fi

build=$1 version=$2

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in cpack apt-get dpkg-deb xvfb-run xwininfo xprop xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
if dpkg-query -W -f='${Status}' tolvane 2>/dev/null | grep -q 'ok installed'; then
  skip "a tolvane package is installed already; leaving it alone"
fi
[ ! -e /usr/bin/tolvane ] || skip "/usr/bin/tolvane exists outside the package system; leaving it alone"

work=$(mktemp -d /tmp/tolvane-deb-XXXXXX)
installed=no
cleanup() {
  if [ "$installed" = yes ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq tolvane >/dev/null 2>&1 ||
      echo "WARNING: could not remove the tolvane package" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# --- the package file and its control fields ---
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pack" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
arch=$(dpkg --print-architecture)
deb="$work/pack/tolvane_${version}_${arch}.deb"
[ -f "$deb" ] || { echo "FAIL: no $(basename "$deb"); made: $(ls "$work/pack")" >&2; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tolvane ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[[ "$(field Maintainer)" == *"<"*"@"*">" ]] || fail "Maintainer: $(field Maintainer)"
# Package names in Depends, each alternative on its own line, versions dropped.
depends=$(field Depends | tr ',|' '\n' | sed -E 's/\(.*\)//; s/^ +//; s/ +$//; s/:[a-z0-9]+$//' | sort -u)
# An installed package meets Depends by its name or by a virtual package it provides
# (dpkg-shlibdeps names Boost.Regex by its ICU-bound virtual name).
depends_on() {
  local name
  for name in "$1" $(dpkg-query -W -f='${Provides}' "$1" 2>/dev/null | tr ',' '\n' | sed -E 's/\(.*\)//'); do
    grep -qxF "$name" <<<"$depends" && return 0
  done
  return 1
}
needed=(libwxgtk3.2-1 libwxbase3.2-1 libcurl4 libssl3 libboost-regex1.74.0)
command -v dpkg-shlibdeps >/dev/null && needed+=(libc6 libstdc++6)
for p in "${needed[@]}"; do
  depends_on "$p" || fail "Depends lacks $p (or what it provides): $(field Depends)"
done
# Each library the program links must come from a package it depends on; without
# dpkg-shlibdeps the C and C++ runtimes are taken as given.
dpkg-deb -x "$deb" "$work/root"
for program in "$work"/root/usr/bin/*; do
  while read -r lib; do
    path=$(ldd "$program" | awk -v lib="$lib" '$1 == lib {print $3}')
    owner=$( { dpkg-query -S "$path" 2>/dev/null || dpkg-query -S "$(realpath "$path")" 2>/dev/null; } |
            head -n1 | cut -d: -f1)
    [ -n "$owner" ] || { fail "no installed package holds $lib ($path)"; continue; }
    case "$owner" in
      libc6|libstdc++6|libgcc-s1) command -v dpkg-shlibdeps >/dev/null || continue ;;
    esac
    depends_on "$owner" || fail "$(basename "$program") links $lib from $owner, which is not in Depends"
  done < <(objdump -p "$program" | awk '/NEEDED/ {print $2}')
done

# --- install, as a user would ---
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; installed=yes; exit 1; }
installed=yes
[ -x /usr/bin/tolvane ] || fail "/usr/bin/tolvane is not installed"

if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate /usr/share/applications/tolvane.desktop 2>&1) && [ -z "$out" ] ||
    fail "desktop-file-validate: $out"
else
  echo "note: desktop-file-validate missing (package desktop-file-utils)"
fi
[ -f /usr/share/icons/hicolor/48x48/apps/tolvane.png ] || fail "no 48x48 icon in the hicolor theme"
[ -f /usr/share/tolvane/tolvane.html ] || fail "no help in /usr/share/tolvane"

if ! command -v man >/dev/null; then
  echo "note: man missing (package man-db); manual page not checked"
elif [ -f /usr/share/man/man1/tolvane.1.gz ]; then
  [ "$(man -w tolvane 2>/dev/null)" = /usr/share/man/man1/tolvane.1.gz ] ||
    fail "man does not find the page: $(man -w tolvane 2>&1)"
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l /usr/share/man/man1/tolvane.1.gz 2>&1 | col -b)
  grep -q -- '--add:hash:' <<<"$rendered" || fail "man page does not render: $(head -n 5 <<<"$rendered")"
elif dpkg-deb -c "$deb" | grep -q 'man1/tolvane.1.gz'; then
  echo "note: dpkg here leaves out manual pages (path-exclude); page not checked"
else
  fail "the package has no manual page"
fi

# --- start the installed program as a new user: its window, then its settings ---
home="$work/home"
mkdir -p "$home"
env -u TOLVANE_CONFIG -u XDG_CONFIG_HOME HOME="$home" \
  xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --in-display "$work/program.log" ||
  fail "the installed program did not run as expected"
[ -f "$home/.config/tolvane/tolvane.ini" ] || fail "settings were not written to ~/.config/tolvane/tolvane.ini"
[ ! -e /usr/bin/tolvane.ini ] || { fail "settings were written beside /usr/bin/tolvane"; rm -f /usr/bin/tolvane.ini; }

# --- remove it again; nothing of ours may stay behind ---
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq tolvane >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; exit 1; }
installed=no
while read -r f; do
  [ ! -e "/$f" ] || fail "/$f left behind after removal"
done < <(cd "$work/root" && find . -type f | sed 's|^\./||')

if [ "$failures" -gt 0 ]; then
  echo "$failures problem(s) with the Debian package" >&2
  exit 1
fi
echo "$(basename "$deb") installs, runs under Xvfb and removes cleanly"
