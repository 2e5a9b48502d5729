#!/usr/bin/env python3
"""Draws the project list's folder tiles as 128 x 128 RGBA PNG images: a closed folder (a
tab on the upper left, a rounded body) in a light grey-blue on a dark square ground; the
synced folder carries a green disc with a white check-like bar in its lower right corner.

usage: makefoldericons.py FOLDER
writes FOLDER/folderClosed.png, FOLDER/folderClosedSynced.png
"""
import os
import sys

from pngimage import write_png

SIZE = 128
GROUND = (40, 44, 52, 255)
FOLDER = (150, 180, 215, 255)
TAB = (120, 150, 190, 255)
SYNC = (60, 170, 90, 255)
WHITE = (255, 255, 255, 255)


def in_rounded_box(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def folder_texel(synced):
    def texel(x, y):
        px, py = x + 0.5, y + 0.5
        if synced and (px - 96) ** 2 + (py - 96) ** 2 <= 20 ** 2:
            if abs(py - 96) < 4 and abs(px - 96) < 12:
                return WHITE
            return SYNC
        if in_rounded_box(px, py, 18, 30, 62, 48, 5):
            return TAB
        if in_rounded_box(px, py, 18, 40, 110, 100, 7):
            return FOLDER
        return GROUND
    return texel


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write_png(os.path.join(folder, "folderClosed.png"), SIZE, SIZE, folder_texel(False))
    write_png(os.path.join(folder, "folderClosedSynced.png"), SIZE, SIZE, folder_texel(True))


if __name__ == "__main__":
    main()
