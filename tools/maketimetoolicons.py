#!/usr/bin/env python3
"""Draws the time-frame tools' icons as 128 x 128 RGBA PNG images on a transparent ground.

Tool bar: "onionTrackerToolIcon" (nested rings fading outward, the onion skin of a point) and
"pointTracerToolIcon" (points along a path, the last one solid). The point tracer's radial menu
uses the "erase" and "new" icons drawn with the measuring tools' icons.

usage: maketimetoolicons.py FOLDER
writes FOLDER/<name>.png for each name above
"""
import math

from makeannotationicons import write_icons
from makevolumetoolicons import CLEAR, WHITE, ACCENT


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
    "onionTrackerToolIcon": onion_tool,
    "pointTracerToolIcon": tracer_tool,
}


def main():
    write_icons(ICONS, __doc__)


if __name__ == "__main__":
    main()
