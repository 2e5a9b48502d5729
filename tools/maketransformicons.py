#!/usr/bin/env python3
"""Draws the transformation tool's radial-menu icons as 128 x 128 RGBA PNG images on a
transparent ground: teleport (an arc landing on a ring), reset surfaces (a circular arrow
around a small mesh triangle), laser pointer (a beam from a handle), surfaces only on and off
(a triangle outline, alone or beside a crossed-out cube), rotate data (a ring with an arrow
head).

usage: maketransformicons.py FOLDER
writes FOLDER/Transformation_Teleport.png, FOLDER/Transformation_ResetMesh.png,
FOLDER/Transformation_LaserPointer.png, FOLDER/Transformation_SurfaceOnly_ON.png,
FOLDER/Transformation_SurfaceOnly_OFF.png, FOLDER/RotateData.png
"""
import math
import os
import sys

from pngimage import write_png

SIZE = 128
CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)
ACCENT = (120, 190, 255, 255)
RED = (230, 70, 60, 255)


def centred(x, y):
    return x + 0.5 - 64, y + 0.5 - 64


def ring(px, py, radius, width):
    return abs(math.hypot(px, py) - radius) <= width


def triangle(px, py, scale):
    """A triangle's outline with its corners at (0, -scale), (+-scale, scale * 0.7)."""
    top, bottom = -scale, scale * 0.7
    if py < top - 4 or py > bottom + 4:
        return False
    if abs(py - bottom) <= 4 and abs(px) <= scale:
        return True
    half = (py - top) / (bottom - top) * scale
    return top <= py <= bottom and abs(abs(px) - half) <= 4


def teleport(x, y):
    px, py = centred(x, y)
    if ring(px / 1.0, (py - 36) * 2.5, 34, 8):
        return ACCENT
    # The arc from the left up and down onto the ring.
    t = (px + 40) / 80.0
    if 0 <= t <= 1 and abs(py - (30 - 120 * t * (1 - t))) <= 4:
        return WHITE
    return CLEAR


def reset_mesh(x, y):
    px, py = centred(x, y)
    angle = math.atan2(py, px)
    if ring(px, py, 44, 5) and angle > -2.4:
        return WHITE
    if -54 <= px <= -26 and -40 <= py <= -26 + (px + 54) * 0.0 and abs(px + 40) <= (py + 40) * 0.9:
        return WHITE
    if triangle(px, py + 2, 20):
        return ACCENT
    return CLEAR


def laser(x, y):
    px, py = centred(x, y)
    # The handle bottom left, the beam to the top right.
    u, v = (px + py) / math.sqrt(2), (px - py) / math.sqrt(2)
    if -60 <= u <= -20 and abs(v) <= 10:
        return WHITE
    if -20 < u <= 60 and abs(v) <= 3:
        return RED
    return CLEAR


def surfaces_on(x, y):
    px, py = centred(x, y)
    return ACCENT if triangle(px, py, 44) else CLEAR


def surfaces_off(x, y):
    px, py = centred(x, y)
    if abs(px - py) <= 5 and abs(px) <= 50:
        return RED
    if triangle(px + 22, py, 26):
        return ACCENT
    sx, sy = px - 26, py
    if max(abs(sx), abs(sy)) <= 24 and max(abs(sx), abs(sy)) >= 18:
        return WHITE
    return CLEAR


def rotate(x, y):
    px, py = centred(x, y)
    angle = math.atan2(py, px)
    if ring(px, py, 40, 6) and not (-0.5 < angle < 0.5):
        return WHITE
    # The arrow head at the gap.
    if 28 <= px <= 56 and -4 <= py <= 18 and abs(px - 42) <= (18 - py) * 0.7:
        return WHITE
    return CLEAR


ICONS = {
    "Transformation_Teleport": teleport,
    "Transformation_ResetMesh": reset_mesh,
    "Transformation_LaserPointer": laser,
    "Transformation_SurfaceOnly_ON": surfaces_on,
    "Transformation_SurfaceOnly_OFF": surfaces_off,
    "RotateData": rotate,
}


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, texel in ICONS.items():
        write_png(os.path.join(folder, name + ".png"), SIZE, SIZE, texel)


if __name__ == "__main__":
    main()
