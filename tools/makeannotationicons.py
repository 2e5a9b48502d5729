#!/usr/bin/env python3
"""Draws the annotation tools' icons as 128 x 128 RGBA PNG images on a transparent ground.

Radial menus: "show" / "hide" (an open eye; crossed out to hide), "Counting_SHOWOutsideROI" /
"Counting_HIDEOutsideROI" (dots around a dashed box; crossed out to hide), "checkMarkCyan" and
"checkMarkMagenta" (the prompt's choice between two automatic results), "Decorator_Arrow" and
"Decorator_Box" (the decorator's two kinds), "singleVolume" (a cube: the drawing tool's cube
brush). Tool bar: "countingToolIcon", "decoratorToolIcon", "drawingToolIcon", "labelToolIcon".

usage: makeannotationicons.py FOLDER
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
RED = (230, 60, 60, 255)
CYAN = (0, 230, 230, 255)
MAGENTA = (230, 0, 230, 255)
COUNT_COLOURS = [(240, 0, 15, 255), (255, 127, 0, 255), (255, 240, 15, 255), (0, 240, 15, 255)]


def uv(x, y):
    """Pixel centre in [-1, 1], v up."""
    return (x + 0.5) / SIZE * 2.0 - 1.0, 1.0 - (y + 0.5) / SIZE * 2.0


def crossed(u, v):
    return abs(u - v) <= 0.08 and abs(u) <= 0.8


def eye(u, v):
    # The almond outline: between two arcs; the iris in the middle.
    r = math.hypot(u, v)
    if r <= 0.22:
        return ACCENT
    upper = 0.55 * (1.0 - (u / 0.85) ** 2)
    if abs(u) <= 0.85 and abs(abs(v) - upper) <= 0.07 and upper >= 0.0:
        return WHITE
    return None


def show(u, v):
    return eye(u, v) or CLEAR


def hide(u, v):
    if crossed(u, v):
        return RED
    return eye(u, v) or CLEAR


DOTS = [(-0.7, 0.6), (0.65, 0.7), (-0.75, -0.55), (0.7, -0.65), (0.0, 0.0), (0.2, -0.2)]


def outside(u, v):
    # A dashed box in the middle and points inside and around it.
    for i, (px, py) in enumerate(DOTS):
        if math.hypot(u - px, v - py) <= 0.1:
            return COUNT_COLOURS[i % len(COUNT_COLOURS)]
    on_edge = max(abs(u), abs(v)) <= 0.45 and max(abs(u), abs(v)) >= 0.4
    if on_edge and int((u + v + 2.0) * 6.0) % 2 == 0:
        return WHITE
    return None


def show_outside(u, v):
    return outside(u, v) or CLEAR


def hide_outside(u, v):
    if crossed(u, v):
        return RED
    return outside(u, v) or CLEAR


def check_mark(colour):
    def texel(u, v):
        # Two strokes: down-right from the left, then up-right to the top.
        def near_segment(ax, ay, bx, by):
            dx, dy = bx - ax, by - ay
            t = max(0.0, min(1.0, ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy)))
            return math.hypot(u - (ax + t * dx), v - (ay + t * dy)) <= 0.12
        if near_segment(-0.6, 0.0, -0.15, -0.5) or near_segment(-0.15, -0.5, 0.65, 0.55):
            return colour
        return CLEAR
    return texel


def arrow(u, v):
    # A shaft from the lower left to the upper right with the head at the lower left.
    along = (u + v) / math.sqrt(2.0)
    across = (u - v) / math.sqrt(2.0)
    if -0.35 <= along <= 0.8 and abs(across) <= 0.07:
        return WHITE
    if -0.8 <= along <= -0.35 and abs(across) <= (along + 0.8) * 0.6:
        return WHITE
    return CLEAR


def box(u, v):
    m = max(abs(u), abs(v))
    if 0.6 <= m <= 0.7:
        return WHITE
    return CLEAR


def cube(u, v):
    """Three faces of a cube seen from a corner: top white, left and right shaded."""
    # Axial coordinates of the hexagon of radius 0.75 centred at the origin.
    r = 0.75
    if abs(u) > r * 0.866 or abs(v) > r or abs(v) + abs(u) * 0.577 > r:
        return CLEAR
    if v > abs(u) * 0.577:
        return WHITE
    return ACCENT if u < 0.0 else (80, 140, 200, 255)


def counting_tool(u, v):
    for i, (px, py) in enumerate([(-0.4, 0.4), (0.4, 0.35), (-0.3, -0.4), (0.45, -0.35)]):
        if math.hypot(u - px, v - py) <= 0.22:
            return COUNT_COLOURS[i]
    return CLEAR


def decorator_tool(u, v):
    if u > 0.0 and v > 0.0:
        return box(u * 2.0 - 1.0, v * 2.0 - 1.0)
    return arrow(u, v)


def drawing_tool(u, v):
    # A wavy stroke.
    if abs(u) <= 0.8 and abs(v - 0.35 * math.sin(u * 4.0)) <= 0.09:
        return ACCENT
    return CLEAR


def label_tool(u, v):
    # A tag: a rectangle with a notch and lines of text.
    if -0.7 <= u <= 0.7 and -0.4 <= v <= 0.4:
        if -0.5 <= u <= 0.5 and any(abs(v - line) <= 0.05 for line in (0.2, 0.0, -0.2)):
            return ACCENT
        return WHITE if max(abs(u) - 0.62, abs(v) - 0.32) >= 0.0 else CLEAR
    return CLEAR


ICONS = {
    "show": show,
    "hide": hide,
    "Counting_SHOWOutsideROI": show_outside,
    "Counting_HIDEOutsideROI": hide_outside,
    "checkMarkCyan": check_mark(CYAN),
    "checkMarkMagenta": check_mark(MAGENTA),
    "Decorator_Arrow": arrow,
    "Decorator_Box": box,
    "singleVolume": cube,
    "countingToolIcon": counting_tool,
    "decoratorToolIcon": decorator_tool,
    "drawingToolIcon": drawing_tool,
    "labelToolIcon": label_tool,
}


def write_icons(icons, usage):
    """Writes FOLDER/<name>.png for each (name, draw(u, v)) of icons, FOLDER the one argument."""
    if len(sys.argv) != 2:
        sys.exit(usage)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, draw in icons.items():
        write_png(os.path.join(folder, name + ".png"), SIZE, SIZE, lambda x, y, d=draw: d(*uv(x, y)))


def main():
    write_icons(ICONS, __doc__)


if __name__ == "__main__":
    main()
