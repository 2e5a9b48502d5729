#!/usr/bin/env python3
"""Writes the splash picture, a 480 x 270 RGBA PNG: a dark rounded panel with soft, partly
transparent edges and a shaded voxel cube, shown while the engine starts.

usage: makesplash.py OUTPUT.png
"""
import math
import sys

from pngimage import write_png

WIDTH, HEIGHT = 480, 270
RADIUS = 28.0
EDGE = 3.0


def panel_alpha(x, y):
    # Distance outside a rounded rectangle, smoothed over EDGE pixels.
    px, py = x + 0.5, y + 0.5
    qx = max(abs(px - WIDTH / 2.0) - (WIDTH / 2.0 - RADIUS), 0.0)
    qy = max(abs(py - HEIGHT / 2.0) - (HEIGHT / 2.0 - RADIUS), 0.0)
    outside = math.hypot(qx, qy) - RADIUS
    return max(0.0, min(1.0, 0.5 - outside / EDGE))


def cube(x, y):
    # An isometric cube left of centre, in three shades of blue; None outside it.
    cx, cy, r = WIDTH * 0.3, HEIGHT * 0.5, HEIGHT * 0.28
    dx, dy = x + 0.5 - cx, y + 0.5 - cy
    if abs(dx) > r * 0.866 or abs(dy) + abs(dx) * 0.577 > r:
        return None
    if dy < 0 and abs(dx) * 0.577 <= -dy:
        return (120, 190, 255)
    return (40, 110, 200) if dx < 0 else (20, 70, 150)


def pixel(x, y):
    a = panel_alpha(x, y)
    if a <= 0.0:
        return (0, 0, 0, 0)
    colour = cube(x, y)
    if colour is None:
        # A vertical gradient, with a light bar where the name would stand.
        t = y / (HEIGHT - 1.0)
        colour = (int(18 + 14 * t), int(22 + 18 * t), int(34 + 30 * t))
        if WIDTH * 0.52 <= x < WIDTH * 0.88 and HEIGHT * 0.46 <= y < HEIGHT * 0.54:
            colour = (200, 220, 240)
    # The panel is slightly translucent, so that the desktop shows through its body.
    return colour + (int(round(235 * a)),)


def main():
    write_png(sys.argv[1], WIDTH, HEIGHT, pixel)


if __name__ == "__main__":
    main()
