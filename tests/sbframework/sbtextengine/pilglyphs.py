#!/usr/bin/python3
"""Prints, for each character of a text, the advance and the size of the inked box of the
glyph that Debian's python3-pil (an independent FreeType renderer) draws at a pixel size, one
line per character: "<code point> <advance> <width> <rows>"."""
import sys

from PIL import ImageFont


def main():
    path, size, text = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    font = ImageFont.truetype(path, size)
    for character in text:
        box = font.getmask(character).getbbox()
        width, rows = (box[2] - box[0], box[3] - box[1]) if box else (0, 0)
        print(ord(character), font.getlength(character), width, rows)


if __name__ == "__main__":
    main()
