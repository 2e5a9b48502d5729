#!/usr/bin/env python3
"""Draws the head-up display's and the user markers' icons as 256 x 256 RGBA PNG images:
a red warning triangle with an exclamation mark, a red crossed-out microphone and a gold
five-pointed star, each on a transparent ground.

usage: makehudicons.py FOLDER
writes FOLDER/warningIconRed.png, FOLDER/micOffRed.png, FOLDER/starGold.png
"""
import math
import os
import sys

from pngimage import write_png

SIZE = 256
RED = (220, 30, 30, 255)
WHITE = (255, 255, 255, 255)
GOLD = (240, 190, 40, 255)
CLEAR = (0, 0, 0, 0)


def uv(x, y):
    """Pixel centre in [-1, 1], v up."""
    return (x + 0.5) / SIZE * 2.0 - 1.0, 1.0 - (y + 0.5) / SIZE * 2.0


def inside_polygon(u, v, points):
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > v) != (yj > v) and u < (xj - xi) * (v - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def warning(x, y):
    u, v = uv(x, y)
    if not inside_polygon(u, v, [(-0.9, -0.8), (0.9, -0.8), (0.0, 0.9)]):
        return CLEAR
    # The exclamation mark: a bar and a dot.
    if abs(u) < 0.08 and -0.25 < v < 0.45:
        return WHITE
    if math.hypot(u, v + 0.5) < 0.1:
        return WHITE
    return RED


def mic_off(x, y):
    u, v = uv(x, y)
    # The slash across the microphone.
    if abs(u + v) / math.sqrt(2.0) < 0.07 and abs(u - v) < 1.6:
        return RED
    capsule = abs(u) < 0.25 and -0.1 < v < 0.6 or math.hypot(u, v - 0.6) < 0.25 or math.hypot(u, v + 0.1) < 0.25
    if capsule:
        return RED
    # The cradle: a ring's lower half, the stem and the base.
    r = math.hypot(u, v + 0.1)
    if 0.38 < r < 0.46 and v < -0.1:
        return RED
    if abs(u) < 0.05 and -0.75 < v < -0.5:
        return RED
    if abs(u) < 0.3 and -0.83 < v < -0.75:
        return RED
    return CLEAR


def star(x, y):
    u, v = uv(x, y)
    points = []
    for k in range(10):
        angle = math.pi / 2.0 + k * math.pi / 5.0
        radius = 0.95 if k % 2 == 0 else 0.4
        points.append((radius * math.cos(angle), radius * math.sin(angle) - 0.05))
    return GOLD if inside_polygon(u, v, points) else CLEAR


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, texel in (("warningIconRed", warning), ("micOffRed", mic_off), ("starGold", star)):
        write_png(os.path.join(folder, name + ".png"), SIZE, SIZE, texel)


if __name__ == "__main__":
    main()
