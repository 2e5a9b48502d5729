#!/usr/bin/env python3
"""Draws the neuron tracing tool's icons as 128 x 128 RGBA PNG images on a transparent ground:
the radial-menu icon "spin" (a circular arrow: undo a trace step) and the tool bar icon
"swcToolIcon" (a traced neuron: a soma with branching, noded neurites). Its "Decorator_ArrowX"
(direct linking off) is the one drawn with the mesh tools' icons.

usage: maketracingicons.py FOLDER
writes FOLDER/spin.png, swcToolIcon.png
"""
import math
import os
import sys

from pngimage import write_png

from makevolumetoolicons import ACCENT, CLEAR, SIZE, WHITE, icon, segment_distance

def in_triangle(u, v, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (v - p[1]) - (q[1] - p[1]) * (u - p[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def spin(u, v):
    # Three quarters of a ring, open at the top right, with an arrow head at its end.
    r = math.hypot(u, v)
    angle = math.atan2(v, u)
    if 0.48 <= r <= 0.62 and not (0.0 <= angle <= math.pi / 2):
        return WHITE
    if in_triangle(u, v, (0.35, 0.0), (0.75, 0.0), (0.55, 0.3)):
        return WHITE
    return CLEAR


def swc_tool(u, v):
    branches = [((0.0, 0.0), (-0.6, 0.65)), ((0.0, 0.0), (0.65, 0.55)), ((0.0, 0.0), (0.1, -0.8)),
                ((0.35, 0.3), (0.7, -0.05)), ((-0.3, 0.33), (-0.75, 0.1))]
    nodes = [(-0.6, 0.65), (0.65, 0.55), (0.1, -0.8), (0.7, -0.05), (-0.75, 0.1), (0.35, 0.3), (-0.3, 0.33)]
    if math.hypot(u, v) <= 0.2:
        return ACCENT
    if any(math.hypot(u - x, v - y) <= 0.08 for x, y in nodes):
        return ACCENT
    if any(segment_distance(u, v, a, b) <= 0.04 for a, b in branches):
        return WHITE
    return CLEAR


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, function in (("spin", spin), ("swcToolIcon", swc_tool)):
        write_png(os.path.join(folder, name + ".png"), SIZE, SIZE, icon(function))


if __name__ == "__main__":
    main()
