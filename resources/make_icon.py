#!/usr/bin/env python3
"""Draws Tolvane's icon (a picture frame crossed by a prohibition sign) as XPM.

Run from this folder: python3 make_icon.py > TolvaneIcon.xpm
The PNG sizes of the desktop icon are made from the same XPM with ImageMagick.
"""
import math

N = 64
COLORS = {
    ' ': 'None',
    'f': '#3D6FA8',  # frame
    's': '#A9D4F5',  # sky
    'm': '#4E8F4A',  # hill
    'u': '#F2C230',  # sun
    'r': '#D23A2E',  # sign
    'w': '#FFFFFF',
}

def pixel(x, y):
    cx, cy = (N - 1) / 2, (N - 1) / 2
    dx, dy = x - cx, y - cy
    d = math.hypot(dx, dy)
    # prohibition ring and bar on top of everything
    if 25 <= d <= 31:
        return 'r'
    if d < 25 and abs((dx - dy) / math.sqrt(2)) <= 3.2:
        return 'r'
    # picture inside a frame
    if 12 <= x <= 51 and 16 <= y <= 47:
        if x <= 14 or x >= 49 or y <= 18 or y >= 45:
            return 'f'
        if math.hypot(x - 40, y - 25) <= 4:
            return 'u'
        if y >= 44 - 10 * math.exp(-((x - 26) / 9) ** 2):
            return 'm'
        return 's'
    if d < 25:
        return 'w'
    return ' '

print('/* XPM */')
print('static const char* const TolvaneIcon_xpm[] = {')
print(f'"{N} {N} {len(COLORS)} 1",')
for k, v in COLORS.items():
    print(f'"{k} c {v}",')
rows = [''.join(pixel(x, y) for x in range(N)) for y in range(N)]
print(',\n'.join(f'"{r}"' for r in rows))
print('};')
