#!/usr/bin/env python3
"""Draws the tool bar's tool icons as 128 x 128 RGBA PNG images on a transparent ground:
the transform tool as four arrows crossing in the middle, the cut-plane tool as a slanted
plane cutting a cube's outline.

usage: maketoolicons.py FOLDER
writes FOLDER/transformToolIcon.png, FOLDER/cutplaneToolIcon.png
"""
import os
import sys

from pngimage import write_png

SIZE = 128
CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)
ACCENT = (120, 190, 255, 255)


def transform_texel(x, y):
    px, py = x + 0.5 - 64, y + 0.5 - 64
    ax, ay = abs(px), abs(py)
    # The shafts of the cross.
    if (ax <= 5 and ay <= 44) or (ay <= 5 and ax <= 44):
        return WHITE
    # Arrow heads at the four ends: triangles pointing outwards.
    for along, across in ((ay, ax), (ax, ay)):
        if 40 <= along <= 58 and across <= (58 - along) * 0.9:
            return WHITE
    return CLEAR


def cutplane_texel(x, y):
    px, py = x + 0.5, y + 0.5
    # The cube's outline.
    on_edge = (20 <= px <= 108 and 20 <= py <= 108) and (px < 26 or px > 102 or py < 26 or py > 102)
    if on_edge:
        return WHITE
    # The plane: a band along the rising diagonal.
    if 20 <= px <= 108 and 20 <= py <= 108 and abs((px - 64) + (py - 64)) <= 9:
        return ACCENT
    return CLEAR


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write_png(os.path.join(folder, "transformToolIcon.png"), SIZE, SIZE, transform_texel)
    write_png(os.path.join(folder, "cutplaneToolIcon.png"), SIZE, SIZE, cutplane_texel)


if __name__ == "__main__":
    main()
