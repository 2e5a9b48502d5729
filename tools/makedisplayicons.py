#!/usr/bin/env python3
"""Draws the pointer and podium sprites as RGBA PNG images on a transparent ground: the
laser cursor (a white dot with a soft red rim), the radial menu's ring of four sections,
the podium's previous and next arrows (white triangles), and the blank icon a radial menu
section shows when its tool gives none.

usage: makedisplayicons.py FOLDER
writes FOLDER/LaserPointer.png, FOLDER/fixedRadialMenu.png, FOLDER/previous_icon.png,
FOLDER/next_icon.png, FOLDER/blank.png
"""
import math
import os
import sys

from pngimage import write_png

CLEAR = (0, 0, 0, 0)


def centred(size, x, y):
    """Pixel centre in [-1, 1], v up."""
    return (x + 0.5) / size * 2.0 - 1.0, 1.0 - (y + 0.5) / size * 2.0


def laser(size):
    def texel(x, y):
        u, v = centred(size, x, y)
        d = math.hypot(u, v)
        if d < 0.45:
            return (255, 255, 255, 255)
        if d < 0.95:
            return (255, 60, 60, int(255 * (0.95 - d) / 0.5))
        return CLEAR
    return texel


def radial(size):
    def texel(x, y):
        u, v = centred(size, x, y)
        d = math.hypot(u, v)
        angle = math.degrees(math.atan2(v, u)) % 90.0
        if 0.55 < d < 0.95 and 5.0 < angle < 85.0:
            return (200, 200, 200, 200)
        return CLEAR
    return texel


def arrow(size, pointing_right):
    def texel(x, y):
        u, v = centred(size, x, y)
        if not pointing_right:
            u = -u
        # A triangle with its tip at u = 0.7 and its base at u = -0.5.
        if -0.5 < u < 0.7 and abs(v) < 0.6 * (0.7 - u) / 1.2:
            return (255, 255, 255, 255)
        return CLEAR
    return texel


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write_png(os.path.join(folder, "LaserPointer.png"), 32, 32, laser(32))
    write_png(os.path.join(folder, "fixedRadialMenu.png"), 128, 128, radial(128))
    write_png(os.path.join(folder, "previous_icon.png"), 64, 64, arrow(64, False))
    write_png(os.path.join(folder, "next_icon.png"), 64, 64, arrow(64, True))
    write_png(os.path.join(folder, "blank.png"), 4, 4, lambda x, y: CLEAR)


if __name__ == "__main__":
    main()
