#!/usr/bin/env bash
# Installs the Debian packages Tolvane needs:
#   scripts/install-deps.sh          building and running (scripts/run.sh)
#   scripts/install-deps.sh test     that, and everything the tests, fuzzers and screenshots use
# Safe to run again: it only asks apt for what is missing.
set -euo pipefail

# Building, and what the running program uses: a Japanese font, xdg-open for the help,
# the system's certificates for https.
packages=(
  build-essential cmake pkg-config
  libwxgtk3.2-dev libboost-regex-dev libicu-dev libcurl4-openssl-dev libssl-dev
  fonts-noto-cjk xdg-utils ca-certificates
)
case "${1:-run}" in
  run) ;;
  test)
    packages+=(
      libgtest-dev libgmock-dev libbenchmark-dev
      xvfb xauth xdotool xclip x11-utils imagemagick openbox
      openssl python3 coreutils locales man-db groff-base
      # a real web server for the fetch tests (gzip sent unasked, rate limits, a worker killed
      # mid-body); the tests start and stop their own, on a loopback port
      nginx
      clang-14 libclang-rt-14-dev clang-format-14
      # the package test: lintian, the desktop's databases and the AppStream validator
      desktop-file-utils shared-mime-info libfile-mimeinfo-perl lintian appstream binutils dpkg-dev
    )
    ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}; run this as root (or with sudo)." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Screenshots and the toolkit's own buttons in the GUI tests speak Japanese only with the
# locale present.
if [ "${1:-run}" = test ] && ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  if [ "$(id -u)" -eq 0 ]; then
    localedef -i ja_JP -f UTF-8 ja_JP.UTF-8 || true
  fi
fi
