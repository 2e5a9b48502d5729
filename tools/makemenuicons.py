#!/usr/bin/env python3
"""Draws the icons of the volume action menu's render options, its "Surface" mode and the mesh
review list as 64 x 64 RGBA PNG images: a light glyph on a transparent ground, one simple
shape per icon so that the options tell apart at a glance.

usage: makemenuicons.py FOLDER
writes FOLDER/<name>.png for every name in ICONS
"""
import math
import os
import sys

from pngimage import write_png

SIZE = 64
INK = (235, 235, 240, 255)
NONE = (0, 0, 0, 0)


def disc(u, v, cx, cy, r):
    return (u - cx) ** 2 + (v - cy) ** 2 <= r * r


def ring(u, v, cx, cy, r, w):
    d = math.hypot(u - cx, v - cy)
    return r - w <= d <= r


def box(u, v, left, top, right, bottom):
    return left <= u <= right and top <= v <= bottom


# Each glyph is a predicate of (u, v) in [0, 1], v down.
ICONS = {
    "rgb_icon": lambda u, v: disc(u, v, 0.38, 0.4, 0.2) or disc(u, v, 0.62, 0.4, 0.2) or disc(u, v, 0.5, 0.62, 0.2),
    "light_icon": lambda u, v: disc(u, v, 0.5, 0.45, 0.2) or box(u, v, 0.42, 0.68, 0.58, 0.82),
    "roi_icon": lambda u, v: box(u, v, 0.2, 0.2, 0.8, 0.8) and not box(u, v, 0.27, 0.27, 0.73, 0.73),
    "zmap_icon": lambda u, v: box(u, v, 0.2, 0.2, 0.8, 0.32) or box(u, v, 0.2, 0.68, 0.8, 0.8)
    or abs((u - 0.2) - (0.8 - v) * 1.0) < 0.07 and 0.2 <= u <= 0.8,
    "palette_icon": lambda u, v: box(u, v, 0.15, 0.35, 0.85, 0.65) and int(u * 8) % 2 == 0,
    "emission_icon": lambda u, v: disc(u, v, 0.5, 0.5, 0.14)
    or (0.22 < math.hypot(u - 0.5, v - 0.5) < 0.36 and int((math.atan2(v - 0.5, u - 0.5) + 4) * 8 / math.pi) % 2 == 0),
    "emission2_icon": lambda u, v: ring(u, v, 0.5, 0.5, 0.3, 0.08) or disc(u, v, 0.5, 0.5, 0.1),
    "cutplane_icon": lambda u, v: abs(v - u) < 0.06 and 0.15 <= u <= 0.85 or ring(u, v, 0.5, 0.5, 0.36, 0.05),
    "gradient_icon": lambda u, v: box(u, v, 0.15, 0.3, 0.85, 0.7) and (u - 0.15) / 0.7 > ((int(v * 64) * 7) % 10) / 10.0,
    "surface_icon": lambda u, v: disc(u, v, 0.5, 0.5, 0.32) and not disc(u, v, 0.6, 0.4, 0.12),
    "someMeshIcon": lambda u, v: (box(u, v, 0.2, 0.2, 0.8, 0.8) and (abs(u - v) < 0.04 or abs(u - 0.5) < 0.03
                                  or abs(v - 0.5) < 0.03 or not box(u, v, 0.24, 0.24, 0.76, 0.76))),
}


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, glyph in ICONS.items():
        def texel(x, y, glyph=glyph):
            return INK if glyph((x + 0.5) / SIZE, (y + 0.5) / SIZE) else NONE

        write_png(os.path.join(folder, name + ".png"), SIZE, SIZE, texel)


if __name__ == "__main__":
    main()
