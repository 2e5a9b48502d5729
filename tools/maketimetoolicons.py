#!/usr/bin/env python3
"""Draws the time-frame tools' icons as 128 x 128 RGBA PNG images on a transparent ground.

Radial menu of the point tracer: "erase" (an eraser block over a wiped line: switch to the
eraser) and "new" (a pen tip drawing a point: switch back to drawing). Tool bar:
"onionTrackerToolIcon" (nested rings fading outward, the onion skin of a point) and
"pointTracerToolIcon" (points along a path, the last one solid).

usage: maketimetoolicons.py FOLDER
writes FOLDER/<name>.png for each name above
"""
import math

from makeannotationicons import write_icons
from makevolumetoolicons import CLEAR, WHITE, ACCENT, uv

RED = (230, 60, 60, 255)


def erase(u, v):
    # A block tilted by 45 degrees, its lower half red, above a wiped-out line.
    a, b = (u + v) / math.sqrt(2.0), (v - u) / math.sqrt(2.0)
    if abs(a) <= 0.55 and abs(b) <= 0.28:
        return RED if a < -0.05 else WHITE
    if -0.75 <= v <= -0.68 and -0.8 <= u <= 0.1:
        return ACCENT
    return CLEAR


def new(u, v):
    # A pen along the diagonal with its tip on a dot.
    a, b = (u + v) / math.sqrt(2.0), (v - u) / math.sqrt(2.0)
    if -0.35 <= a <= 0.75 and abs(b) <= 0.16:
        return WHITE
    if -0.6 <= a < -0.35 and abs(b) <= 0.16 * (a + 0.6) / 0.25:
        return ACCENT
    if math.hypot(u + 0.55, v + 0.55) <= 0.14:
        return ACCENT
    return CLEAR


def onion_tool(u, v):
    r = math.hypot(u, v)
    if r <= 0.18:
        return WHITE
    for radius, alpha in ((0.4, 220), (0.6, 150), (0.8, 80)):
        if abs(r - radius) <= 0.05:
            return ACCENT[:3] + (alpha,)
    return CLEAR


TRACE = [(-0.7, -0.6), (-0.35, -0.1), (0.05, -0.3), (0.4, 0.2), (0.7, 0.65)]


def tracer_tool(u, v):
    for k, (x, y) in enumerate(TRACE):
        if math.hypot(u - x, v - y) <= 0.12:
            return WHITE if k == len(TRACE) - 1 else ACCENT
    for (x0, y0), (x1, y1) in zip(TRACE, TRACE[1:]):
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((u - x0) * dx + (v - y0) * dy) / (dx * dx + dy * dy)))
        if math.hypot(u - x0 - t * dx, v - y0 - t * dy) <= 0.03:
            return ACCENT[:3] + (140,)
    return CLEAR


ICONS = {
    "erase": erase,
    "new": new,
    "onionTrackerToolIcon": onion_tool,
    "pointTracerToolIcon": tracer_tool,
}


def main():
    write_icons(ICONS, __doc__)


if __name__ == "__main__":
    main()
