#!/usr/bin/env bash
# Builds the two Debian packages, has lintian look at them, installs them on this machine,
# checks what the desktop makes of them (file type, desktop database, AppStream), the
# hardening of the installed programs, starts the installed program under Xvfb as a fresh
# user would, and removes the packages again, leaving nothing behind.
# usage: deb_test.sh BUILD_DIR VERSION MAINTAINER APPSTREAM_ID MIME_TYPE    (exit 77: skipped)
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

build=$1 version=$2 maintainer=$3 appstream_id=$4 mime_type=$5
packages=(tolvane tolvane-cli)

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
missing=()
for tool in cpack apt-get dpkg-deb dpkg-shlibdeps lintian readelf appstreamcli xdg-mime mimetype \
            update-mime-database update-desktop-database desktop-file-validate xvfb-run xwininfo xprop xdotool; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
# scripts/install-deps.sh test installs every one of them: a missing one is a fault of the set-up.
[ ${#missing[@]} -eq 0 ] || { echo "FAIL: missing ${missing[*]}: run scripts/install-deps.sh test" >&2; exit 1; }
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    skip "a $p package is installed already; leaving it alone"
  fi
  [ ! -e "/usr/bin/$p" ] || skip "/usr/bin/$p exists outside the package system; leaving it alone"
done

work=$(mktemp -d /tmp/tolvane-deb-XXXXXX)
installed=no
remove_packages() {
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "${packages[@]}" >"$work/remove.log" 2>&1
}
cleanup() {
  if [ "$installed" = yes ]; then
    remove_packages || echo "WARNING: could not remove the tolvane packages" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# --- the package files and their control fields ---
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pack" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
arch=$(dpkg --print-architecture)
declare -A deb
for p in "${packages[@]}"; do
  deb[$p]="$work/pack/${p}_${version}_${arch}.deb"
  [ -f "${deb[$p]}" ] || { echo "FAIL: no $(basename "${deb[$p]}"); made: $(ls "$work/pack")" >&2; exit 1; }
done

field() { dpkg-deb -f "${deb[$1]}" "$2"; }
# Package names in a relation field, each alternative on its own line, versions dropped.
names() { field "$1" "$2" | tr ',|' '\n' | sed -E 's/\(.*\)//; s/^ +//; s/ +$//; s/:[a-z0-9]+$//' | sed '/^$/d' | sort -u; }
# An installed package meets Depends by its name or by a virtual package it provides
# (dpkg-shlibdeps names Boost.Regex by its ICU-bound virtual name).
depends_on() {
  local package=$1 name
  for name in "$2" $(dpkg-query -W -f='${Provides}' "$2" 2>/dev/null | tr ',' '\n' | sed -E 's/\(.*\)//'); do
    grep -qxF "$name" <<<"$(names "$package" Depends)" && return 0
  done
  return 1
}
[[ "$maintainer" =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] && [[ ! "$maintainer" =~ (\.invalid|localhost|example\.com)\> ]] ||
  fail "the maintainer is no real address: $maintainer"
for p in "${packages[@]}"; do
  [ "$(field "$p" Package)" = "$p" ] || fail "$p: Package: $(field "$p" Package)"
  [ "$(field "$p" Version)" = "$version" ] || fail "$p: Version: $(field "$p" Version)"
  [ "$(field "$p" Section)" = utils ] || fail "$p: Section: $(field "$p" Section)"
  [ "$(field "$p" Priority)" = optional ] || fail "$p: Priority: $(field "$p" Priority)"
  [ "$(field "$p" Architecture)" = "$arch" ] || fail "$p: Architecture: $(field "$p" Architecture)"
  [ "$(field "$p" Maintainer)" = "$maintainer" ] || fail "$p: Maintainer: $(field "$p" Maintainer), not $maintainer"
done
for lib in libwxgtk3.2-1 libwxbase3.2-1 libcurl4 libssl3 libboost-regex1.74.0 libc6 libstdc++6; do
  depends_on tolvane "$lib" || fail "tolvane: Depends lacks $lib (or what it provides): $(field tolvane Depends)"
done
names tolvane Recommends | grep -qx xdg-utils || fail "tolvane does not recommend xdg-utils: $(field tolvane Recommends)"
# The companion runs where there is no desktop: no GUI library may come with it.
gui_libs=$(names tolvane-cli Depends | grep -E '^lib(wxgtk|gtk|gdk|x11|cairo|pango|atk)' || true)
[ -z "$gui_libs" ] || fail "tolvane-cli depends on GUI libraries: $gui_libs"

# Each library a program links must come from a package its own package depends on.
for p in "${packages[@]}"; do
  dpkg-deb -x "${deb[$p]}" "$work/root-$p"
  for program in "$work/root-$p"/usr/bin/* "$work/root-$p"/usr/libexec/tolvane/*.so; do
    [ -e "$program" ] || continue
    while read -r lib; do
      # ldd names the loader by its path alone.
      path=$(ldd "$program" | awk -v lib="$lib" '$1 == lib {print $3} $1 ~ ("/" lib "$") {print $1}' | head -n1)
      owner=$( { dpkg-query -S "$path" 2>/dev/null || dpkg-query -S "$(realpath "$path")" 2>/dev/null; } |
              head -n1 | cut -d: -f1 || true)
      [ -n "$owner" ] || { fail "no installed package holds $lib ($path)"; continue; }
      depends_on "$p" "$owner" || fail "$(basename "$program") links $lib from $owner, which is not in $p's Depends"
    done < <(objdump -p "$program" | awk '/NEEDED/ {print $2}')
  done
done

# --- lintian: not one error or warning ---
for p in "${packages[@]}"; do
  if ! lintian --fail-on error,warning --no-tag-display-limit "${deb[$p]}" >"$work/lintian-$p.log" 2>&1; then
    fail "lintian on $p: $(grep -E '^[EW]: ' "$work/lintian-$p.log" || cat "$work/lintian-$p.log")"
  fi
done

# --- install both, as a user would ---
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${deb[@]}" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; installed=yes; exit 1; }
installed=yes
for p in "${packages[@]}"; do
  [ -x "/usr/bin/$p" ] || fail "/usr/bin/$p is not installed"
  [ "$(env -u DISPLAY "/usr/bin/$p" --version)" = "$([ "$p" = tolvane ] && echo Tolvane || echo "$p") $version" ] ||
    fail "$p --version: $(env -u DISPLAY "/usr/bin/$p" --version 2>&1)"
done

out=$(desktop-file-validate /usr/share/applications/tolvane.desktop 2>&1) && [ -z "$out" ] ||
  fail "desktop-file-validate: $out"
[ -f /usr/share/icons/hicolor/48x48/apps/tolvane.png ] || fail "no 48x48 icon in the hicolor theme"
[ -f /usr/share/tolvane/tolvane.html ] || fail "no help in /usr/share/tolvane"

if ! command -v man >/dev/null; then
  echo "note: man missing (package man-db); manual pages not checked"
else
  for p in "${packages[@]}"; do
    page=/usr/share/man/man1/$p.1.gz
    if [ -f "$page" ]; then
      [ "$(man -w "$p" 2>/dev/null)" = "$page" ] || fail "man does not find the page: $(man -w "$p" 2>&1)"
      rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>&1 | col -b)
      grep -q "Tolvane $version" <<<"$rendered" || fail "$p.1 does not render: $(head -n 5 <<<"$rendered")"
    elif dpkg-deb -c "${deb[$p]}" | grep -q "man1/$p.1.gz"; then
      echo "note: dpkg here leaves out manual pages (path-exclude); $p.1 not checked"
    else
      fail "$p has no manual page"
    fi
    # The Japanese page, found by man for a Japanese reader.
    page=/usr/share/man/ja/man1/$p.1.gz
    if [ -f "$page" ]; then
      [ "$(man -L ja -w "$p" 2>/dev/null)" = "$page" ] || fail "man -L ja does not find $page: $(man -L ja -w "$p" 2>&1)"
      rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>&1 | col -b)
      grep -q "Tolvane $version" <<<"$rendered" && grep -q '説明' <<<"$rendered" ||
        fail "the Japanese $p.1 does not render: $(head -n 5 <<<"$rendered")"
    elif dpkg-deb -c "${deb[$p]}" | grep -q "man/ja/man1/$p.1.gz"; then
      echo "note: dpkg here leaves out manual pages (path-exclude); the Japanese $p.1 not checked"
    else
      fail "$p has no Japanese manual page"
    fi
  done
fi

# --- the desktop: an NGFiles.txt opens in Tolvane, other text files do not ---
# xdg-mime without a desktop session asks shared-mime-info (through mimetype) and the
# desktop database, both refreshed by the package triggers.
files="$work/files"
mkdir -p "$files"
printf 'AAAAAAAAAAAAAAAAAAAAAAAAAA=x\r\n' >"$files/NGFiles.txt"
cp "$files/NGFiles.txt" "$files/memo.txt"
xdg() { env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION HOME="$work/home-mime" XDG_DATA_HOME="$work/home-mime/data" xdg-mime "$@"; }
[ "$(xdg query filetype "$files/NGFiles.txt")" = "$mime_type" ] ||
  fail "NGFiles.txt is taken for $(xdg query filetype "$files/NGFiles.txt"), not $mime_type"
[ "$(xdg query filetype "$files/memo.txt")" = text/plain ] ||
  fail "memo.txt is taken for $(xdg query filetype "$files/memo.txt"), not text/plain"
[ "$(xdg query default "$mime_type")" = tolvane.desktop ] ||
  fail "the default for $mime_type is \"$(xdg query default "$mime_type")\", not tolvane.desktop"
[ "$(xdg query default text/plain)" != tolvane.desktop ] || fail "Tolvane is the default for text/plain"
cache=/usr/share/applications/mimeinfo.cache
grep -qx "$mime_type=tolvane.desktop;" "$cache" || fail "mimeinfo.cache lacks $mime_type=tolvane.desktop"
! grep -E '^text/plain=' "$cache" | grep -q tolvane.desktop || fail "mimeinfo.cache offers Tolvane for text/plain"
grep -qx "$mime_type" /usr/share/mime/types || fail "the MIME database does not know $mime_type"
grep -qx "$mime_type text/plain" /usr/share/mime/subclasses || fail "$mime_type is no sub-class of text/plain"

# --- AppStream ---
metainfo=/usr/share/metainfo/$appstream_id.metainfo.xml
out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"

# --- hardening of the installed programs, read from their ELF headers ---
for program in /usr/bin/tolvane /usr/bin/tolvane-cli; do
  headers=$(readelf -W -h -l -d "$program")
  symbols=$(readelf -W --dyn-syms "$program")
  grep -qE 'Type: +DYN' <<<"$headers" && grep -qE 'FLAGS_1.*PIE' <<<"$headers" || fail "$program is no PIE"
  grep -q GNU_RELRO <<<"$headers" || fail "$program has no RELRO"
  grep -qE '\((FLAGS|FLAGS_1)\).*\bNOW\b|BIND_NOW' <<<"$headers" || fail "$program is not bound now (partial RELRO)"
  grep -q __stack_chk_fail <<<"$symbols" || fail "$program has no stack protector"
  grep -qE '__[a-z0-9_]+_chk@' <<<"$symbols" || fail "$program calls no fortified function (_FORTIFY_SOURCE)"
done

# --- start the installed program as a new user: its window, then its settings ---
home="$work/home"
mkdir -p "$home"
env -u TOLVANE_CONFIG -u XDG_CONFIG_HOME HOME="$home" \
  xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --in-display "$work/program.log" ||
  fail "the installed program did not run as expected"
[ -f "$home/.config/tolvane/tolvane.ini" ] || fail "settings were not written to ~/.config/tolvane/tolvane.ini"
[ ! -e /usr/bin/tolvane.ini ] || { fail "settings were written beside /usr/bin/tolvane"; rm -f /usr/bin/tolvane.ini; }

# --- remove both again; nothing of ours may stay behind ---
remove_packages || { cat "$work/remove.log" >&2; exit 1; }
installed=no
for p in "${packages[@]}"; do
  ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || fail "$p is still installed"
  while read -r f; do
    [ ! -e "/$f" ] || fail "/$f left behind after removal"
  done < <(cd "$work/root-$p" && find . -type f | sed 's|^\./||')
  [ ! -e "/usr/share/doc/$p" ] || fail "/usr/share/doc/$p left behind after removal"
done
[ ! -e /usr/share/tolvane ] || fail "/usr/share/tolvane left behind after removal"
leftovers=$(grep -rl -e "$mime_type" -e tolvane.desktop /usr/share/mime /usr/share/applications 2>/dev/null || true)
[ -z "$leftovers" ] || fail "the MIME or desktop database still names Tolvane: $leftovers"

if [ "$failures" -gt 0 ]; then
  echo "$failures problem(s) with the Debian packages" >&2
  exit 1
fi
echo "tolvane and tolvane-cli $version pass lintian, install, run under Xvfb and remove cleanly"
