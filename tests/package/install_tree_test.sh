#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop user would get there.
# usage: install_tree_test.sh BUILD_DIR SOURCE_DIR VERSION WITH_CLI(0|1) DATE APPSTREAM_ID MIME_TYPE
set -euo pipefail
build=$1 source=$2 version=$3 with_cli=${4:-0} date=$5 appstream_id=$6 mime_type=$7

prefix=$(mktemp -d /tmp/tolvane-prefix-XXXXXX)
scratch=$(mktemp -d /tmp/tolvane-icons-XXXXXX)
trap 'rm -rf "$prefix" "$scratch"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >/dev/null

# --- the files, and nothing a user did not ask for ---
sizes=(16 32 48 64 128 256)
required=(bin/tolvane libexec/tolvane/tolvane-window.so share/applications/tolvane.desktop share/tolvane/tolvane.html
          share/man/man1/tolvane.1.gz share/man/ja/man1/tolvane.1.gz share/mime/packages/tolvane.xml
          "share/metainfo/$appstream_id.metainfo.xml"
          share/doc/tolvane/copyright share/doc/tolvane/changelog.gz)
for s in "${sizes[@]}"; do required+=("share/icons/hicolor/${s}x${s}/apps/tolvane.png"); done
packages=(tolvane)
if [ "$with_cli" = 1 ]; then
  required+=(bin/tolvane-cli share/man/man1/tolvane-cli.1.gz share/man/ja/man1/tolvane-cli.1.gz
             share/doc/tolvane-cli/copyright share/doc/tolvane-cli/changelog.gz)
  packages+=(tolvane-cli)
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
        grep -Ev '^(bin/[^/]+|libexec/tolvane/tolvane-window\.so|share/applications/[^/]+\.desktop|share/icons/hicolor/[0-9]+x[0-9]+/apps/[^/]+\.png|share/tolvane/.+|share/man/(ja/)?man1/[^/]+\.1\.gz|share/mime/packages/tolvane\.xml|share/metainfo/[^/]+\.metainfo\.xml|share/doc/tolvane(-cli)?/(copyright|changelog\.gz))$' || true)
[ -z "$stray" ] || fail "installed outside the program's places: $stray"

for f in "$prefix"/bin/* "$prefix"/libexec/tolvane/*.so; do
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
# Our own type only: claiming text/plain would make Tolvane open every text file.
[ "$(key MimeType)" = "$mime_type;" ] || fail "MimeType is not just $mime_type: $(key MimeType)"
for k in Name 'Name\[ja\]' Comment 'Comment\[ja\]'; do
  [ -n "$(key "$k")" ] || fail "desktop entry lacks $k"
done

# --- help: found where the program looks, with every picture it shows ---
help_dir="$prefix/share/tolvane"
while read -r ref; do
  [ -f "$help_dir/$ref" ] || fail "the help refers to $ref, which is not installed"
done < <(grep -oE '(src|href)="[^"#:]+"' "$help_dir/tolvane.html" | sed -E 's/^[a-z]+="//; s/"$//' | sort -u)

# --- manual pages: render cleanly; ours speaks of this version ---
# -k: the Japanese pages are UTF-8, which troff reads only through preconv.
man_pages=("$prefix"/share/man/man1/*.1.gz "$prefix"/share/man/ja/man1/*.1.gz)
if command -v groff >/dev/null; then
  for gz in "${man_pages[@]}"; do
    warnings=$(gzip -dc "$gz" | LC_ALL=C.UTF-8 groff -k -man -Tutf8 -ww -z 2>&1 || true)
    [ -z "$warnings" ] || fail "troff warnings in ${gz#"$prefix"/}: $warnings"
  done
else
  echo "note: groff missing (package groff-base), manual pages not rendered"
fi
for gz in "${man_pages[@]}"; do
  th=$(gzip -dc "$gz" | grep -m1 '^\.TH')
  [[ "$th" == *"\"$date\" \"Tolvane $version\""* ]] || fail "${gz#"$prefix"/} is not for $version of $date: $th"
done
# Each Japanese page names every option, variable, setting and placeholder its English page
# names (a section the English text refers to by name is translated with it; a hyphen inside
# a word, as in lower\-case, is no option).
page_words() { gzip -dc "$1" | grep -v '^\.S[HS]' | sed 's/\([A-Za-z]\)\\-/\1-/g' | LC_ALL=C grep -oE '\\-(\\-)?[a-zA-Z][a-zA-Z0-9-]*|\b[A-Z][A-Z0-9_]{2,}\b' | LC_ALL=C sort -u; }
for gz in "$prefix"/share/man/man1/*.1.gz; do
  ja="$prefix/share/man/ja/man1/$(basename "$gz")"
  [ -f "$ja" ] || { fail "no Japanese page for $(basename "$gz" .gz)"; continue; }
  sections=$(gzip -dc "$gz" | grep '^\.SH' | LC_ALL=C grep -oE '\b[A-Z]{3,}\b' | LC_ALL=C sort -u)
  missing=$(LC_ALL=C comm -23 <(page_words "$gz") <(page_words "$ja") | grep -vxF -f <(echo "$sections") || true)
  [ -z "$missing" ] || fail "the Japanese $(basename "$gz" .gz) leaves out: $(echo $missing)"
done

# --- the NG-list type: an NGFiles.txt is ours, any other .txt stays text/plain ---
mime_xml="$prefix/share/mime/packages/tolvane.xml"
python3 - "$mime_xml" "$mime_type" <<'PY' || fail "tolvane.xml does not declare $mime_type as it should"
import sys, xml.etree.ElementTree as ET
ns = {'m': 'http://www.freedesktop.org/standards/shared-mime-info'}
types = ET.parse(sys.argv[1]).getroot().findall('m:mime-type', ns)
assert [t.get('type') for t in types] == [sys.argv[2]], types
t = types[0]
assert [g.get('pattern') for g in t.findall('m:glob', ns)] == ['NGFiles.txt']
assert [s.get('type') for s in t.findall('m:sub-class-of', ns)] == ['text/plain']
assert any(c.get('{http://www.w3.org/XML/1998/namespace}lang') == 'ja' for c in t.findall('m:comment', ns))
PY
if command -v update-mime-database >/dev/null && command -v mimetype >/dev/null; then
  mkdir -p "$scratch/mime/packages" "$scratch/files"
  cp /usr/share/mime/packages/freedesktop.org.xml "$mime_xml" "$scratch/mime/packages/"
  update-mime-database "$scratch/mime" >/dev/null 2>&1 || fail "update-mime-database refuses tolvane.xml"
  printf '%s=x\r\n' AAAAAAAAAAAAAAAAAAAAAAAAAA >"$scratch/files/NGFiles.txt"
  cp "$scratch/files/NGFiles.txt" "$scratch/files/notes.txt"
  for f in NGFiles.txt:"$mime_type" notes.txt:text/plain; do
    got=$(XDG_DATA_HOME="$scratch" XDG_DATA_DIRS="$scratch/nowhere" mimetype -b "$scratch/files/${f%%:*}")
    [ "$got" = "${f#*:}" ] || fail "${f%%:*} is taken for $got, not ${f#*:}"
  done
else
  echo "note: update-mime-database or mimetype missing (shared-mime-info, libfile-mimeinfo-perl); type not resolved"
fi

# --- AppStream: valid, and of this version, program and type ---
metainfo="$prefix/share/metainfo/$appstream_id.metainfo.xml"
if command -v appstreamcli >/dev/null; then
  out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
else
  echo "note: appstreamcli missing (package appstream), metainfo not validated"
fi
for want in "<id>$appstream_id</id>" "<release version=\"$version\" date=\"$date\"/>" \
            "<binary>tolvane</binary>" "<mediatype>$mime_type</mediatype>" \
            "<launchable type=\"desktop-id\">tolvane.desktop</launchable>" '<summary xml:lang="ja">'; do
  grep -qF -- "$want" "$metainfo" || fail "metainfo lacks $want"
done

# --- copyright and changelog of each package: machine-readable, MIT, this version ---
for p in "${packages[@]}"; do
  doc="$prefix/share/doc/$p"
  head -n1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$p: copyright is not in the machine-readable format"
  grep -qx 'License: MIT' "$doc/copyright" || fail "$p: copyright does not say License: MIT"
  for lib in Boost libcurl OpenSSL; do
    grep -q "$lib" "$doc/copyright" || fail "$p: copyright does not name the licence of $lib"
  done
  first=$(gzip -dc "$doc/changelog.gz" | head -n1)
  [[ "$first" == "tolvane ($version) "* ]] || fail "$p: changelog starts with $first"
  # gzip -n: no name and no time in the header, so the package is reproducible.
  header=$(od -An -tx1 -N8 "$doc/changelog.gz" | tr -d ' \n')
  [ "${header:6:10}" = 0000000000 ] || fail "$p: changelog.gz carries a name or a time ($header)"
done
grep -q wxWidgets "$prefix/share/doc/tolvane/copyright" || fail "tolvane: copyright does not name wxWidgets"

if [ "$failures" -gt 0 ]; then
  echo "$failures problem(s) in the installed tree" >&2
  exit 1
fi
echo "installed tree under a scratch prefix is complete"
