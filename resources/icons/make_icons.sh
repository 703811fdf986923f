#!/usr/bin/env bash
# Draws the desktop icon PNGs (hicolor sizes) from the same drawing as the window icon.
# Run after changing ../make_icon.py: bash make_icons.sh [output folder]
# Large sizes are drawn again from make_icon.py's shapes rather than blown up from
# the 64-pixel XPM, so the ring and the frame stay sharp at 256 pixels.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here}"
mkdir -p "$out"

# The window icon must be what the drawing gives today, or the two would drift apart.
if ! python3 "$here/../make_icon.py" | cmp -s - "$here/../TolvaneIcon.xpm"; then
  echo "make_icons.sh: TolvaneIcon.xpm is not what make_icon.py draws; regenerate it first" >&2
  exit 1
fi

python3 - "$here/../make_icon.py" "$out" 16 32 48 64 128 256 <<'PY'
import contextlib, io, runpy, struct, sys, zlib

drawing = sys.argv[1]
out = sys.argv[2]
with contextlib.redirect_stdout(io.StringIO()):
    icon = runpy.run_path(drawing)
pixel, colors, N = icon['pixel'], icon['COLORS'], icon['N']

def rgba(key):
    value = colors[key]
    if value == 'None':
        return None
    return tuple(int(value[i:i + 2], 16) for i in (1, 3, 5))

palette = {k: rgba(k) for k in colors}

def png(path, size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))
    raw = b''.join(b'\0' + bytes(r) for r in rows)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)))
        f.write(chunk(b'IDAT', zlib.compress(raw, 9)))
        f.write(chunk(b'IEND', b''))

for size in map(int, sys.argv[3:]):
    # Each output pixel averages a k x k grid of points on the drawing's 64-unit canvas,
    # where pixel i of the XPM covers [i - 0.5, i + 0.5].
    k = max(4, 4 * N // size)
    step = N / (size * k)
    rows = []
    for oy in range(size):
        row = bytearray()
        for ox in range(size):
            r = g = b = a = 0
            for sy in range(k):
                y = (oy * k + sy + 0.5) * step - 0.5
                for sx in range(k):
                    x = (ox * k + sx + 0.5) * step - 0.5
                    c = palette[pixel(x, y)]
                    if c is not None:
                        r += c[0]; g += c[1]; b += c[2]; a += 1
            n = k * k
            row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)) if a else (0, 0, 0, 0))
        rows.append(row)
    png(f'{out}/tolvane-{size}.png', size, rows)
PY
