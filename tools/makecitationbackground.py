#!/usr/bin/env python3
"""Writes the background of a project's citation panel: a 64 x 64 RGBA PNG of a dark,
slightly translucent panel with rounded corners and a thin light rim. The panel is stretched
to the citation's size, so the rim and the corners stay within the outer eighth of each side.
Deterministic, so every build writes the same texture.

usage: makecitationbackground.py OUTPUT.png
"""
import sys

from pngimage import write_png

SIZE = 64
RADIUS = 8.0
RIM = 1.5


def texel(x, y):
    # Distance outside the rounded rectangle inset by RADIUS (negative inside).
    cx = min(max(x + 0.5, RADIUS), SIZE - RADIUS)
    cy = min(max(y + 0.5, RADIUS), SIZE - RADIUS)
    d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5 - RADIUS
    if d > 0.0:
        return (0, 0, 0, 0)
    if d > -RIM:
        return (200, 210, 220, 230)
    return (18, 20, 26, 210)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    write_png(sys.argv[1], SIZE, SIZE, texel)


if __name__ == "__main__":
    main()
