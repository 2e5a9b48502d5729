#!/usr/bin/env python3
"""Draws the room widgets' icons as 128 x 128 RGBA PNG images on a transparent ground: the
wristwatch's seven-segment digits 0 to 9 (lit segments red, unlit ones a faint grey) and the
confirmation prompt's green check mark and red cross.

usage: makewidgeticons.py FOLDER
writes FOLDER/7_segment_0.png .. FOLDER/7_segment_9.png, FOLDER/checkMark.png, FOLDER/x.png
"""
import os
import sys

from pngimage import write_png

SIZE = 128
CLEAR = (0, 0, 0, 0)
LIT = (255, 40, 30, 255)
UNLIT = (60, 60, 60, 90)
GREEN = (40, 210, 70, 255)
RED = (230, 40, 40, 255)

# Segments a (top), b (upper right), c (lower right), d (bottom), e (lower left),
# f (upper left), g (middle), lit per digit.
LIT_SEGMENTS = {0: "abcdef", 1: "bc", 2: "abdeg", 3: "abcdg", 4: "bcfg", 5: "acdfg", 6: "acdefg", 7: "abc",
                8: "abcdefg", 9: "abcdfg"}


def uv(x, y):
    """Pixel centre in [-1, 1], v up."""
    return (x + 0.5) / SIZE * 2.0 - 1.0, 1.0 - (y + 0.5) / SIZE * 2.0


def segment_at(u, v):
    """The segment under (u, v), or None."""
    w, h, t = 0.5, 0.8, 0.12  # half width, half height, half thickness
    if abs(u) <= w - t and abs(v - h) <= t:
        return "a"
    if abs(u) <= w - t and abs(v) <= t:
        return "g"
    if abs(u) <= w - t and abs(v + h) <= t:
        return "d"
    if abs(u - w) <= t and t < v < h - t:
        return "b"
    if abs(u - w) <= t and -h + t < v < -t:
        return "c"
    if abs(u + w) <= t and t < v < h - t:
        return "f"
    if abs(u + w) <= t and -h + t < v < -t:
        return "e"
    return None


def digit(n):
    def texel(x, y):
        segment = segment_at(*uv(x, y))
        if segment is None:
            return CLEAR
        return LIT if segment in LIT_SEGMENTS[n] else UNLIT
    return texel


def distance_to_segment(u, v, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    k = max(0.0, min(1.0, ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + k * dx, ay + k * dy
    return ((u - px) ** 2 + (v - py) ** 2) ** 0.5


def strokes(segments, colour):
    def texel(x, y):
        u, v = uv(x, y)
        return colour if any(distance_to_segment(u, v, a, b) < 0.12 for a, b in segments) else CLEAR
    return texel


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for n in range(10):
        write_png(os.path.join(folder, "7_segment_%d.png" % n), SIZE, SIZE, digit(n))
    write_png(os.path.join(folder, "checkMark.png"), SIZE, SIZE,
              strokes([((-0.6, 0.0), (-0.15, -0.5)), ((-0.15, -0.5), (0.65, 0.55))], GREEN))
    write_png(os.path.join(folder, "x.png"), SIZE, SIZE,
              strokes([((-0.55, -0.55), (0.55, 0.55)), ((-0.55, 0.55), (0.55, -0.55))], RED))


if __name__ == "__main__":
    main()
