#!/usr/bin/env python3
"""Writes the window icon, a 64 x 64 RGBA PNG: a shaded voxel cube on a transparent ground.

usage: makeicon.py OUTPUT.png
"""
import struct
import sys
import zlib

SIZE = 64


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def pixel(x, y):
    # An isometric cube: top, left and right faces in three shades of the engine's blue.
    cx, cy = SIZE / 2.0, SIZE / 2.0
    dx, dy = x + 0.5 - cx, y + 0.5 - cy
    r = SIZE * 0.44
    # Hexagon outline of the cube.
    if abs(dx) > r * 0.866 or abs(dy) + abs(dx) * 0.577 > r:
        return (0, 0, 0, 0)
    if dy < 0 and abs(dx) * 0.577 <= -dy:
        return (120, 190, 255, 255)  # top
    if dx < 0:
        return (40, 110, 200, 255)  # left
    return (20, 70, 150, 255)  # right


def main():
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)
        for x in range(SIZE):
            rows.extend(pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(sys.argv[1], "wb") as output:
        output.write(png)


if __name__ == "__main__":
    main()
