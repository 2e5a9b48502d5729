#!/usr/bin/env python3
"""Draws the icons of the ray caster, DVID slice and proofread tools as 128 x 128 RGBA PNG
images on a transparent ground: the ray caster's radial-menu icon "roiButton" (a box with a
check mark: save the site; its longer and shorter box use the studio camera director's selfie
stick icons), and the three tools' tool bar icons (a box crossed by rays; a tilted slice over a
grid; a branching skeleton with a checked node).

usage: makevolumetoolicons.py FOLDER
writes FOLDER/roiButton.png, rayCasterToolIcon.png, dvidSliceToolIcon.png, proofreadToolIcon.png
"""
import math
import os
import sys

from pngimage import write_png

SIZE = 128
CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)
ACCENT = (120, 190, 255, 255)
GREEN = (90, 210, 120, 255)


def uv(x, y):
    """Pixel centre in [-1, 1], v up."""
    return (x + 0.5) / SIZE * 2.0 - 1.0, 1.0 - (y + 0.5) / SIZE * 2.0


def segment_distance(u, v, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(u - (ax + t * dx), v - (ay + t * dy))


def roi_button(u, v):
    if 0.55 <= max(abs(u), abs(v)) <= 0.65:
        return ACCENT
    if segment_distance(u, v, (-0.35, 0.0), (-0.1, -0.3)) <= 0.07 or \
            segment_distance(u, v, (-0.1, -0.3), (0.38, 0.32)) <= 0.07:
        return GREEN
    return CLEAR


def ray_caster(u, v):
    if 0.6 <= max(abs(u), abs(v)) <= 0.68:
        return WHITE
    # Rays falling through the box, stopped at a sheet.
    if abs(v + 0.1) <= 0.1 and abs(u) < 0.6:
        return ACCENT
    for x in (-0.35, 0.0, 0.35):
        if abs(u - x) <= 0.03 and -0.0 <= v <= 0.55:
            return WHITE
    return CLEAR


def dvid_slice(u, v):
    # A grid of blocks behind a tilted slice.
    if abs(u - v * 0.5) <= 0.55 and abs(v) <= 0.45:
        shade = 110 + int(70 * math.sin(u * 8.0) * math.cos(v * 6.0))
        return (shade, shade, shade, 255)
    if max(abs(u), abs(v)) <= 0.85 and (abs(u * 4 - round(u * 4)) < 0.05 or abs(v * 4 - round(v * 4)) < 0.05):
        return ACCENT
    return CLEAR


def proofread(u, v):
    branches = [((0.0, -0.8), (0.0, -0.1)), ((0.0, -0.1), (-0.55, 0.6)), ((0.0, -0.1), (0.55, 0.5))]
    if math.hypot(u - 0.55, v - 0.5) <= 0.16:
        return GREEN
    if math.hypot(u, v + 0.1) <= 0.12:
        return ACCENT
    if any(segment_distance(u, v, a, b) <= 0.05 for a, b in branches):
        return WHITE
    return CLEAR


def icon(function):
    return lambda x, y: function(*uv(x, y))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, function in (("roiButton", roi_button), ("rayCasterToolIcon", ray_caster),
                           ("dvidSliceToolIcon", dvid_slice), ("proofreadToolIcon", proofread)):
        write_png(os.path.join(folder, name + ".png"), SIZE, SIZE, icon(function))


if __name__ == "__main__":
    main()
