#!/usr/bin/env python3
"""Writes the sixteen built-in palettes ColorMap_1.png ... ColorMap_16.png, computed by formula:
each a 1 x 255 RGBA strip laid out like the transfer function's lookup image, first row the
highest intensity, last row intensity 0; opacity rises with intensity. lumivox-pvrwrite turns
them into the PVR textures of the resource archive.

usage: makecolormaps.py OUTPUT_FOLDER
"""
import os
import sys

from pngimage import write_png

HEIGHT = 255


def clamp(x):
    return max(0.0, min(1.0, x))


def ramp(anchors):
    """Piecewise-linear colour through evenly spaced anchor colours."""
    def colour(v):
        position = v * (len(anchors) - 1)
        i = min(int(position), len(anchors) - 2)
        w = position - i
        return tuple(a + (b - a) * w for a, b in zip(anchors[i], anchors[i + 1]))
    return colour


PALETTES = [
    lambda v: (v, v, v),                                                   # 1 grey
    lambda v: (v, 0.0, 0.0),                                               # 2 red
    lambda v: (0.0, v, 0.0),                                               # 3 green
    lambda v: (0.0, 0.0, v),                                               # 4 blue
    lambda v: (0.0, v, v),                                                 # 5 cyan
    lambda v: (v, 0.0, v),                                                 # 6 magenta
    lambda v: (v, v, 0.0),                                                 # 7 yellow
    lambda v: (clamp(3 * v), clamp(3 * v - 1), clamp(3 * v - 2)),          # 8 fire
    lambda v: (clamp(3 * v - 2), clamp(3 * v - 1), clamp(3 * v)),          # 9 ice
    lambda v: (clamp(1.5 - abs(4 * v - 3)), clamp(1.5 - abs(4 * v - 2)),   # 10 rainbow
               clamp(1.5 - abs(4 * v - 1))),
    ramp([(0.27, 0.00, 0.33), (0.23, 0.32, 0.55), (0.13, 0.57, 0.55),     # 11 perceptual
          (0.37, 0.79, 0.38), (0.99, 0.91, 0.14)]),
    ramp([(0.23, 0.30, 0.75), (0.87, 0.87, 0.87), (0.71, 0.02, 0.15)]),   # 12 cool to warm
    lambda v: (v, 0.5 * v, 0.0),                                           # 13 orange
    lambda v: (0.6 * v, 0.2 * v, v),                                       # 14 violet
    lambda v: (1.0 - v, 1.0 - v, 1.0 - v),                                 # 15 inverted grey
    ramp([(0.0, 0.0, 0.0), (0.5, 0.0, 0.5), (1.0, 0.5, 0.0), (1.0, 1.0, 0.6)]),  # 16 sunset
]


def to_byte(x):
    return int(round(clamp(x) * 255.0))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for number, palette in enumerate(PALETTES, start=1):
        def texel(x, y, palette=palette):
            v = (HEIGHT - 1 - y) / (HEIGHT - 1)
            r, g, b = palette(v)
            return (to_byte(r), to_byte(g), to_byte(b), to_byte(v))
        write_png(os.path.join(folder, "ColorMap_%d.png" % number), 1, HEIGHT, texel)


if __name__ == "__main__":
    main()
