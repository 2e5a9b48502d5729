#!/usr/bin/env python3
"""Draws the start screen's VR control icons as 128 x 128 RGBA PNG images: a headset seen
from the front (a rounded visor with two lens openings) on a transparent ground, filled
white when VR is on, outlined grey when it is off and outlined white while a headset is
being chosen.

usage: makevricons.py FOLDER
writes FOLDER/vr_icon_on.png, FOLDER/vr_icon_off.png, FOLDER/vr_icon_notselected.png
"""
import os
import sys

from pngimage import write_png

SIZE = 128
CLEAR = (0, 0, 0, 0)


def uv(x, y):
    """Pixel centre in [-1, 1], v up."""
    return (x + 0.5) / SIZE * 2.0 - 1.0, 1.0 - (y + 0.5) / SIZE * 2.0


def visor_distance(u, v):
    """Signed distance-like value of the rounded visor: negative inside."""
    half_w, half_h, radius = 0.85, 0.45, 0.25
    dx = max(abs(u) - (half_w - radius), 0.0)
    dy = max(abs(v) - (half_h - radius), 0.0)
    return (dx * dx + dy * dy) ** 0.5 - radius


def in_lens(u, v):
    return any(((u - cx) / 0.28) ** 2 + ((v + 0.05) / 0.22) ** 2 < 1.0 for cx in (-0.4, 0.4))


def icon(filled, colour):
    def texel(x, y):
        u, v = uv(x, y)
        d = visor_distance(u, v)
        if filled:
            return colour if d < 0.0 and not in_lens(u, v) else CLEAR
        return colour if -0.09 < d < 0.0 or (d < 0.0 and in_lens(u, v) and not in_lens(u * 1.15, v * 1.15)) else CLEAR
    return texel


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, texel in (("vr_icon_on", icon(True, (255, 255, 255, 255))),
                        ("vr_icon_off", icon(False, (160, 160, 160, 255))),
                        ("vr_icon_notselected", icon(False, (255, 255, 255, 255)))):
        write_png(os.path.join(folder, name + ".png"), SIZE, SIZE, texel)


if __name__ == "__main__":
    main()
