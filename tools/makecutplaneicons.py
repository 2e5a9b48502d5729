#!/usr/bin/env python3
"""Draws the cut-plane tool's radial-menu icons as 128 x 128 RGBA PNG images on a transparent
ground: "LockCut" (the next cut: a plane with an arrow stepping on), "ResetCut" (a circular
arrow), "SlabON" / "SlabOFF" (two parallel planes; crossed out when off), "PatchON" /
"PatchOFF" (a small textured square; crossed out when off).

usage: makecutplaneicons.py FOLDER
writes FOLDER/Cutplane_LockCut.png, Cutplane_ResetCut.png, Cutplane_SlabON.png,
Cutplane_SlabOFF.png, Cutplane_PatchON.png, Cutplane_PatchOFF.png
"""
import math
import os
import sys

from pngimage import write_png

SIZE = 128
CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)
ACCENT = (120, 190, 255, 255)
RED = (230, 60, 60, 255)


def uv(x, y):
    """Pixel centre in [-1, 1], v up."""
    return (x + 0.5) / SIZE * 2.0 - 1.0, 1.0 - (y + 0.5) / SIZE * 2.0


def slanted_plane(u, v, offset):
    """A parallelogram leaning right, shifted up by offset."""
    v = v - offset
    return abs(v) <= 0.12 and abs(u - v * 0.8) <= 0.6


def cross(u, v):
    return abs(u - v) <= 0.08 or abs(u + v) <= 0.08


def lock_cut(u, v):
    if slanted_plane(u, v, -0.25):
        return ACCENT
    # An arrow pointing up from the plane.
    if abs(u) <= 0.07 and -0.1 <= v <= 0.55:
        return WHITE
    if 0.4 <= v <= 0.8 and abs(u) <= (0.8 - v) * 0.9:
        return WHITE
    return CLEAR


def reset_cut(u, v):
    r = math.hypot(u, v)
    angle = math.atan2(v, u)
    if 0.5 <= r <= 0.68 and angle > -1.2:
        return WHITE
    # The arrow head at the open end.
    hx, hy = 0.59 * math.cos(-1.2), 0.59 * math.sin(-1.2)
    if math.hypot(u - hx, v - hy) <= 0.2 and v < hy + 0.05:
        return WHITE
    return CLEAR


def slab(on):
    def texel(u, v):
        if not on and cross(u, v):
            return RED
        if slanted_plane(u, v, 0.3) or slanted_plane(u, v, -0.3):
            return ACCENT
        return CLEAR
    return texel


def patch(on):
    def texel(u, v):
        if not on and cross(u, v):
            return RED
        if abs(u) <= 0.55 and abs(v) <= 0.55:
            shade = 90 + int(80 * (math.sin(u * 9.0) * math.cos(v * 7.0) + 1.0))
            return (shade, shade, shade, 255)
        if abs(u) <= 0.62 and abs(v) <= 0.62:
            return WHITE
        return CLEAR
    return texel


def icon(function):
    return lambda x, y: function(*uv(x, y))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, function in (("LockCut", lock_cut), ("ResetCut", reset_cut), ("SlabON", slab(True)),
                           ("SlabOFF", slab(False)), ("PatchON", patch(True)), ("PatchOFF", patch(False))):
        write_png(os.path.join(folder, "Cutplane_%s.png" % name), SIZE, SIZE, icon(function))


if __name__ == "__main__":
    main()
