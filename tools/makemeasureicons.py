#!/usr/bin/env python3
"""Draws the measuring, coordinate read-out and multivariate data tools' icons as 128 x 128 RGBA
PNG images on a transparent ground.

Radial menus: "Measure_Ruler" (a ruler with ticks: distance mode), "Measure_Angle" (two arms
and an arc: angle mode). Series and trace panels: "erase" (an eraser block), "new" (a plus).
Tool bar: "measuringToolIcon", "coordinateToolIcon", "multivariateDataToolIcon".

usage: makemeasureicons.py FOLDER
writes FOLDER/<name>.png for each name above
"""
import math
import os
import sys

from pngimage import write_png

SIZE = 128
CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)
ACCENT = (120, 190, 255, 255)
GREEN = (0, 240, 15, 255)
RED = (230, 60, 60, 255)
YELLOW = (240, 220, 40, 255)


def uv(x, y):
    """Pixel centre in [-1, 1], v up."""
    return (x + 0.5) / SIZE * 2.0 - 1.0, 1.0 - (y + 0.5) / SIZE * 2.0


def near_segment(u, v, a, b, width):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(u - (ax + t * dx), v - (ay + t * dy)) <= width


def ruler(u, v):
    # A slanted bar with ticks along its upper edge.
    c, s = math.cos(math.radians(30)), math.sin(math.radians(30))
    x, y = c * u + s * v, -s * u + c * v
    if abs(x) <= 0.85 and abs(y) <= 0.22:
        if y >= 0.0 and int((x + 0.85) / 0.17) % 2 == 0 and abs(((x + 0.85) % 0.17) - 0.085) <= 0.02:
            return CLEAR
        return ACCENT if abs(y) <= 0.16 else WHITE
    return CLEAR


def angle(u, v):
    vertex = (-0.7, -0.6)
    if near_segment(u, v, vertex, (0.8, -0.6), 0.07) or near_segment(u, v, vertex, (0.35, 0.65), 0.07):
        return WHITE
    r = math.hypot(u - vertex[0], v - vertex[1])
    a = math.atan2(v - vertex[1], u - vertex[0])
    if abs(r - 0.7) <= 0.05 and 0.0 <= a <= math.atan2(1.25, 1.05):
        return GREEN
    return CLEAR


def erase(u, v):
    # A tilted eraser block, its tip red.
    c, s = math.cos(math.radians(-35)), math.sin(math.radians(-35))
    x, y = c * u + s * v, -s * u + c * v
    if abs(x) <= 0.75 and abs(y) <= 0.3:
        if abs(x) >= 0.69 or abs(y) >= 0.24:
            return WHITE
        return RED if x < -0.2 else ACCENT
    return CLEAR


def new(u, v):
    if (abs(u) <= 0.14 and abs(v) <= 0.75) or (abs(v) <= 0.14 and abs(u) <= 0.75):
        return WHITE
    return CLEAR



def coordinate_tool(u, v):
    # Three axes from a corner and a red point.
    origin = (-0.6, -0.5)
    if math.hypot(u - 0.35, v - 0.45) <= 0.15:
        return RED
    if near_segment(u, v, origin, (0.8, -0.5), 0.06):
        return RED
    if near_segment(u, v, origin, (-0.6, 0.85), 0.06):
        return GREEN
    if near_segment(u, v, origin, (-0.05, 0.05), 0.06):
        return ACCENT
    return CLEAR


SCATTER = [(-0.5, -0.4, ACCENT), (-0.2, 0.1, GREEN), (0.1, -0.1, YELLOW), (0.35, 0.45, RED), (0.55, 0.1, ACCENT),
           (-0.45, 0.5, YELLOW)]


def multivariate_tool(u, v):
    for px, py, colour in SCATTER:
        if math.hypot(u - px, v - py) <= 0.12:
            return colour
    if near_segment(u, v, (-0.8, -0.8), (0.85, -0.8), 0.05) or near_segment(u, v, (-0.8, -0.8), (-0.8, 0.85), 0.05):
        return WHITE
    return CLEAR


ICONS = {
    "Measure_Ruler": ruler,
    "Measure_Angle": angle,
    "erase": erase,
    "new": new,
    "measuringToolIcon": ruler,
    "coordinateToolIcon": coordinate_tool,
    "multivariateDataToolIcon": multivariate_tool,
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, draw in ICONS.items():
        write_png(os.path.join(folder, name + ".png"), SIZE, SIZE, lambda x, y, d=draw: d(*uv(x, y)))


if __name__ == "__main__":
    main()
