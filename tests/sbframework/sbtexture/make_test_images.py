#!/usr/bin/python3
"""Writes the PNG images from which the build makes the PVR files of the texture tests.

Every texel follows an integer formula that the tests repeat (see pvrtestimages.h).
usage: make_test_images.py OUTPUT_FOLDER
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from pngimage import write_png  # noqa: E402

CUBE_FACE_COLOURS = [
    (255, 0, 0, 255),
    (0, 255, 0, 255),
    (0, 0, 255, 255),
    (255, 255, 0, 255),
    (0, 255, 255, 255),
    (255, 0, 255, 255),
]


def gradient(x, y, w, h, alpha):
    r = x * 255 // (w - 1)
    g = y * 255 // (h - 1)
    b = (x + y) * 255 // (w + h - 2)
    a = y * 255 // (h - 1) if alpha else 255
    return (r, g, b, a)


def strip(x, y, w, h):
    return (y * 16, 0, 255 - y * 16, 255)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    folder = argv[1]
    os.makedirs(folder, exist_ok=True)
    write_png(os.path.join(folder, "gradient64x32.png"), 64, 32, lambda x, y: gradient(x, y, 64, 32, False))
    write_png(os.path.join(folder, "alpha64x32.png"), 64, 32, lambda x, y: gradient(x, y, 64, 32, True))
    write_png(os.path.join(folder, "gradient256x128.png"), 256, 128, lambda x, y: gradient(x, y, 256, 128, False))
    write_png(os.path.join(folder, "strip1x16.png"), 1, 16, lambda x, y: strip(x, y, 1, 16))
    for face, colour in enumerate(CUBE_FACE_COLOURS):
        write_png(os.path.join(folder, "face%d.png" % face), 4, 4, lambda x, y, c=colour: c)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
