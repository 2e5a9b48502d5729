#!/usr/bin/env python3
"""Writes the texture of the textured panel model: a 64 x 64 RGBA PNG checker of 8 x 8 cells,
orange and cream, with a dark frame one texel wide.

usage: makechecker.py OUTPUT.png
"""
import sys

from pngimage import write_png

SIZE = 64
CELL = 8


def texel(x, y):
    if x in (0, SIZE - 1) or y in (0, SIZE - 1):
        return (40, 40, 50, 255)
    if (x // CELL + y // CELL) % 2 == 0:
        return (230, 120, 40, 255)
    return (240, 235, 220, 255)


if __name__ == "__main__":
    write_png(sys.argv[1], SIZE, SIZE, texel)
