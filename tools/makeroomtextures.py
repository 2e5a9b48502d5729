#!/usr/bin/env python3
"""Draws the room's surface textures as 32 x 32 RGBA PNG images: a grey floor with a faint
carpet grain, warm light walls, a light ceiling, light window frames, wood, each nearly uniform
(the room's brightness tints them).

usage: makeroomtextures.py FOLDER
writes FOLDER/room_floor.png, room_wall.png, room_ceiling.png, room_frame.png, room_wood.png,
room_fabric.png
"""
import os
import sys

from pngimage import write_png

SIZE = 32
SURFACES = {
    "room_floor": (124, 124, 128),
    "room_wall": (200, 196, 188),
    "room_ceiling": (225, 225, 225),
    "room_frame": (250, 250, 252),
    "room_wood": (120, 82, 52),
    "room_fabric": (40, 64, 110),
}


def surface(colour):
    def texel(x, y):
        grain = ((x * 7 + y * 13) % 5) - 2
        return tuple(max(0, min(255, c + grain)) for c in colour) + (255,)
    return texel


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, colour in SURFACES.items():
        write_png(os.path.join(folder, name + ".png"), SIZE, SIZE, surface(colour))


if __name__ == "__main__":
    main()
