#!/usr/bin/env bash
# Takes the pictures for the help and the README under Xvfb: the main window on a sample
# list, and an image harvest from a thread in progress (served from this machine).
# usage: scripts/screenshots.sh [build dir]      (needs build/tolvane, Xvfb, xdotool, ImageMagick)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-${BUILD_DIR:-build}}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
exe="$build/tolvane"
[ -x "$exe" ] || { echo "no $exe: build first (scripts/build.sh)" >&2; exit 1; }

for tool in Xvfb xwininfo xdotool import convert iconv python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh test)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tolvane-shots-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself: guessing one (xvfb-run -a) races other test runs.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY

# Japanese glyph shapes and toolkit button labels, as a Japanese desktop shows them.
if locale -a 2>/dev/null | grep -qix 'ja_JP.utf-\?8'; then
  export LANG=ja_JP.UTF-8
else
  echo "note: no ja_JP.UTF-8 locale here; toolkit buttons will read in English" >&2
  export LANG=C.UTF-8
fi
export PANGO_LANGUAGE=ja FC_LANG=ja
unset LC_ALL
# The local server must not be reached through a proxy.
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

# --- a thread with pictures, served slowly enough to photograph the harvest ---
python3 - "$work" <<'PY' &
import http.server, os, sys, time
work = sys.argv[1]
title = 'NG画像報告スレ Part12'
posts = []
for n in range(1, 13):
    body = f'荒らし画像です<br>http://127.0.0.1:{{port}}/img/sample{n:02d}.jpg'
    posts.append(f'名無しさん<><>2024/05/{n:02d}(金) 12:34:56.78 ID:abcd{n:04d}<> {body} <>{title if n == 1 else ""}')

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        port = self.server.server_address[1]
        if self.path.endswith('.dat'):
            data = '\n'.join(p.replace('{port}', str(port)) for p in posts).encode('cp932') + b'\n'
        elif self.path.startswith('/img/'):
            time.sleep(1.2)
            data = b'\xff\xd8 sample picture ' + self.path.encode() + b'\xff\xd9'
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
with open(os.path.join(work, 'port.tmp'), 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(work, 'port.tmp'), os.path.join(work, 'port'))
server.serve_forever()
PY
pids+=($!)
for _ in $(seq 50); do [ -f "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

# --- a sample list: NG hashes with the kind of comments people keep, in CP932 ---
mkdir -p "$work/browser"
python3 - <<'PY' | iconv -f UTF-8 -t CP932 >"$work/browser/NGFiles.txt"
import hashlib
digits = '0123456789ABCDEFGHIJKLMNOPQRSTUV'
comments = [
    '*荒らし|転載禁止', 'グロ画像', 'ブラクラ', '*スクリプト貼り', '宣伝', 'p://img.example.jp/a/1700000001.jpg',
    '猫の画像（無断転載）', 'ホラー注意', '*広告|業者', 'p://img.example.jp/b/1700000002.png', '釣り画像',
    'サイズ詐欺', '連投', '*コラ画像', 'p://up.example.net/src/up0123.gif', 'ウイルス入り圧縮ファイル',
    '肖像権侵害', '個人情報', '*荒らし', 'ネタバレ画像', 'p://img.example.jp/c/1700000003.jpg', '重複スレ貼り',
    '嫌がらせ', 'アフィリエイト', '*誘導', 'エロ画像', 'p://up.example.net/src/up0456.jpg', '差別表現',
    '偽サイトの画面', '古いNG（2019年）', '*まとめ転載', '', '巨大画像', 'p://img.example.jp/d/1700000004.bmp',
    'チェーン投稿', '不快画像|グロ', '*荒らし|連投|スクリプト',
]
for i, comment in enumerate(comments):
    md5 = int.from_bytes(hashlib.md5(f'sample {i}'.encode()).digest(), 'big')
    hash26 = ''.join(digits[(md5 >> (3 + 5 * k)) & 31] for k in reversed(range(25))) + digits[md5 & 7]
    print(f'{hash26}={comment}', end='\r\n')
PY

cat >"$work/tolvane.ini" <<EOF
WindowPosX=0
WindowPosY=0
WindowWidth=760
WindowHeight=520
NGImageThreadURL=http://127.0.0.1:$port/test/read.cgi/img/1234567890/
EOF

TOLVANE_CONFIG="$work/tolvane.ini" "$exe" "$work/browser/NGFiles.txt" >"$work/program.log" 2>&1 &
program=$!
pids+=("$program")

window_named() {  # id of the first top-level window whose title starts with $1
  xwininfo -root -children 2>/dev/null | grep -m1 "\"$1" | awk '{print $1}' || true
}
wait_window() {
  local id=
  for _ in $(seq 100); do
    id=$(window_named "$1")
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  echo "no window \"$1\" appeared; program output:" >&2
  cat "$work/program.log" >&2
  return 1
}
# The root window cut to the main window: there is no window manager, so no frame either;
# dialogs open centred over the main window and fall inside the cut.
shoot() {
  local geometry
  geometry=$(xwininfo -id "$main" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                         /Width:/ {w=$NF} /Height:/ {h=$NF} END {print w "x" h "+" x "+" y}')
  import -window root -crop "$geometry" +repage "$work/shot.png"
  for target in "$@"; do
    mkdir -p "$(dirname "$target")"
    convert "$work/shot.png" -strip "$target"
  done
  echo "wrote $* ($geometry)"
}

main=$(wait_window "Tolvane - NGFiles.txt")
sleep 1
# A row in focus, as someone at work on the list would have it.
xdotool mousemove --sync --window "$main" 300 120 click 1
sleep 0.5
shoot resources/help/main-window.png docs/screenshots/main-window.png
echo "window icon: $(xprop -id "$main" _NET_WM_ICON | head -c 80)"

# Alt+G asks for the thread's address (filled in from the settings); Enter starts the harvest.
xdotool key alt+g
wait_window "２ちゃんねるのスレから画像を取得" >/dev/null
sleep 0.5
xdotool key Return
wait_window "NG画像の取得" >/dev/null
sleep 4
shoot resources/help/harvest.png docs/screenshots/harvest.png
