#!/usr/bin/env python3
"""Writes the window icon, a 64 x 64 RGBA PNG: a shaded voxel cube on a transparent ground.

usage: makeicon.py OUTPUT.png
"""
import sys

from pngimage import write_png

SIZE = 64


def pixel(x, y):
    # An isometric cube: top, left and right faces in three shades of the engine's blue.
    cx, cy = SIZE / 2.0, SIZE / 2.0
    dx, dy = x + 0.5 - cx, y + 0.5 - cy
    r = SIZE * 0.44
    # Hexagon outline of the cube.
    if abs(dx) > r * 0.866 or abs(dy) + abs(dx) * 0.577 > r:
        return (0, 0, 0, 0)
    if dy < 0 and abs(dx) * 0.577 <= -dy:
        return (120, 190, 255, 255)  # top
    if dx < 0:
        return (40, 110, 200, 255)  # left
    return (20, 70, 150, 255)  # right


def main():
    write_png(sys.argv[1], SIZE, SIZE, pixel)


if __name__ == "__main__":
    main()
