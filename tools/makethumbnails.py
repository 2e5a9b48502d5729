#!/usr/bin/env python3
"""Draws the default project thumbnail, a 128 x 128 RGBA PNG: a dark slate with a framed
landscape (a sun over two hills), shown for a slide or project that has no picture of its own.

usage: makethumbnails.py FOLDER
writes FOLDER/defaultProjectThumbnail.png
"""
import math
import os
import sys

from pngimage import write_png

SIZE = 128
SLATE = (38, 44, 56, 255)
FRAME = (150, 160, 176, 255)
SKY = (70, 96, 130, 255)
SUN = (240, 200, 90, 255)
NEAR_HILL = (60, 120, 90, 255)
FAR_HILL = (90, 140, 110, 255)


def texel(x, y):
    u, v = (x + 0.5) / SIZE, (y + 0.5) / SIZE  # v grows downward
    inner = 0.2 <= u <= 0.8 and 0.25 <= v <= 0.75
    border = 0.17 <= u <= 0.83 and 0.22 <= v <= 0.78
    if not border:
        return SLATE
    if not inner:
        return FRAME
    if v > 0.62 - 0.08 * math.sin((u - 0.2) * 6.0):
        return NEAR_HILL
    if v > 0.55 + 0.06 * math.cos((u - 0.2) * 9.0):
        return FAR_HILL
    if (u - 0.62) ** 2 + (v - 0.37) ** 2 < 0.05 ** 2:
        return SUN
    return SKY


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write_png(os.path.join(folder, "defaultProjectThumbnail.png"), SIZE, SIZE, texel)


if __name__ == "__main__":
    main()
