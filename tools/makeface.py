#!/usr/bin/env python3
"""Writes the face shown on other users' markers, a 64 x 64 RGBA PNG: a light disc with two
eyes and a smile on a transparent ground.

usage: makeface.py OUTPUT.png
"""
import math
import sys

from pngimage import write_png

SIZE = 64


def pixel(x, y):
    u = (x + 0.5) / SIZE * 2.0 - 1.0
    v = (y + 0.5) / SIZE * 2.0 - 1.0
    r = math.hypot(u, v)
    if r > 0.95:
        return (0, 0, 0, 0)
    if r > 0.88:
        return (40, 60, 90, 255)  # rim
    for eye_u in (-0.35, 0.35):
        if math.hypot(u - eye_u, v + 0.25) < 0.12:
            return (30, 40, 60, 255)
    # The smile: a band of a circle below the eyes.
    smile = math.hypot(u, v + 0.1)
    if 0.48 < smile < 0.58 and v > 0.2:
        return (30, 40, 60, 255)
    return (235, 225, 205, 255)


def main():
    write_png(sys.argv[1], SIZE, SIZE, pixel)


if __name__ == "__main__":
    main()
