#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop user would get there.
# usage: install_tree_test.sh BUILD_DIR SOURCE_DIR VERSION WITH_CLI(0|1)
set -euo pipefail
build=$1 source=$2 version=$3 with_cli=${4:-0}

prefix=$(mktemp -d /tmp/tolvane-prefix-XXXXXX)
scratch=$(mktemp -d /tmp/tolvane-icons-XXXXXX)
trap 'rm -rf "$prefix" "$scratch"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >/dev/null

# --- the files, and nothing a user did not ask for ---
sizes=(16 32 48 64 128 256)
required=(bin/tolvane share/applications/tolvane.desktop share/tolvane/tolvane.html
          share/man/man1/tolvane.1.gz)
for s in "${sizes[@]}"; do required+=("share/icons/hicolor/${s}x${s}/apps/tolvane.png"); done
if [ "$with_cli" = 1 ]; then
  required+=(bin/tolvane-cli)
  [ -f "$source/cli/tolvane-cli.1" ] && required+=(share/man/man1/tolvane-cli.1.gz)
fi
for f in "${required[@]}"; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
# The checks below read these files.
[ "$failures" -eq 0 ] || { echo "$failures file(s) missing from the installed tree" >&2; exit 1; }
for f in "$prefix"/bin/*; do
  [ -x "$f" ] || fail "${f#"$prefix"/} is not executable"
done

stray=$(cd "$prefix" && find . -type f | sed 's|^\./||' |
        grep -Ev '^(bin/[^/]+|share/applications/[^/]+\.desktop|share/icons/hicolor/[0-9]+x[0-9]+/apps/[^/]+\.png|share/tolvane/.+|share/man/man1/[^/]+\.1\.gz)$' || true)
[ -z "$stray" ] || fail "installed outside the program's places: $stray"

for f in "$prefix"/bin/*; do
  missing_libs=$(ldd "$f" | grep 'not found' || true)
  [ -z "$missing_libs" ] || fail "${f#"$prefix"/} lacks libraries: $missing_libs"
done

# --- icons: each PNG is as large as its theme folder says, and drawn from today's icon ---
bad_sizes=$(python3 - "$prefix/share/icons/hicolor" <<'PY'
import glob, struct, sys
for path in sorted(glob.glob(sys.argv[1] + '/*/apps/*.png')):
    with open(path, 'rb') as f:
        head = f.read(26)
    w, h = struct.unpack('>II', head[16:24])
    folder = path.split('/')[-3]
    if head[:8] != b'\x89PNG\r\n\x1a\n' or folder != f'{w}x{h}' or head[25] not in (4, 6):
        print(f'{folder}: {w}x{h} colour type {head[25]}')
PY
)
[ -z "$bad_sizes" ] || fail "icon sizes or transparency wrong: $bad_sizes"

if ! bash "$source/resources/icons/make_icons.sh" "$scratch" >/dev/null; then
  fail "resources/icons/make_icons.sh failed"
elif command -v convert >/dev/null; then
  for s in "${sizes[@]}"; do
    if ! cmp -s <(convert "$source/resources/icons/tolvane-$s.png" rgba:-) <(convert "$scratch/tolvane-$s.png" rgba:-); then
      fail "resources/icons/tolvane-$s.png is stale: run resources/icons/make_icons.sh"
    fi
  done
else
  echo "note: ImageMagick missing, committed icons not compared with the drawing"
fi

# --- desktop entry: valid, and its program and icon are the installed ones ---
entry="$prefix/share/applications/tolvane.desktop"
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
else
  echo "note: desktop-file-validate missing (package desktop-file-utils), entry not validated"
fi
key() { sed -n "s/^$1=//p" "$entry" | head -n 1; }
exec_program=$(key Exec | cut -d' ' -f1)
[ -n "$exec_program" ] && [ -x "$prefix/bin/$exec_program" ] || fail "Exec=$(key Exec) names no installed program"
[[ " $(key Exec) " == *" %F "* ]] || fail "Exec does not take the files: $(key Exec)"
icon=$(key Icon)
for s in "${sizes[@]}"; do
  [ -f "$prefix/share/icons/hicolor/${s}x${s}/apps/$icon.png" ] || fail "Icon=$icon has no ${s}x${s} picture"
done
[[ ";$(key MimeType)" == *";text/plain;"* ]] || fail "MimeType lacks text/plain: $(key MimeType)"
for k in Name 'Name\[ja\]' Comment 'Comment\[ja\]'; do
  [ -n "$(key "$k")" ] || fail "desktop entry lacks $k"
done

# --- help: found where the program looks, with every picture it shows ---
help_dir="$prefix/share/tolvane"
while read -r ref; do
  [ -f "$help_dir/$ref" ] || fail "the help refers to $ref, which is not installed"
done < <(grep -oE '(src|href)="[^"#:]+"' "$help_dir/tolvane.html" | sed -E 's/^[a-z]+="//; s/"$//' | sort -u)

# --- manual pages: render cleanly; ours speaks of this version ---
if command -v groff >/dev/null; then
  for gz in "$prefix"/share/man/man1/*.1.gz; do
    warnings=$(gzip -dc "$gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1 || true)
    [ -z "$warnings" ] || fail "troff warnings in $(basename "$gz" .gz): $warnings"
  done
else
  echo "note: groff missing (package groff-base), manual pages not rendered"
fi
th=$(gzip -dc "$prefix/share/man/man1/tolvane.1.gz" | grep -m1 '^\.TH')
[[ "$th" == *"Tolvane $version"* ]] || fail "tolvane.1 is not for version $version: $th"

if [ "$failures" -gt 0 ]; then
  echo "$failures problem(s) in the installed tree" >&2
  exit 1
fi
echo "installed tree under a scratch prefix is complete"
