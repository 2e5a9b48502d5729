#!/usr/bin/env python3
"""Writes user palette PNGs of every kind into a folder and prints, per readable file, its name,
the palette id the engine must give it and the middle column of its pixels (hex), as read by
an independent decoder (python3-pil) and hashed with hashlib.

Kinds: 8-bit RGB, 8-bit RGBA, 16-bit RGB (samples multiples of 257, so 8 bits hold them
exactly), 8-bit grey, 2-bit grey, indexed (with a palette), a duplicate of the RGB file, a copy
of a built-in palette, and a broken file (a PNG cut short), which prints nothing.

usage: make_user_palettes.py FOLDER BUILTIN.png
"""
import hashlib
import os
import shutil
import struct
import sys
import zlib

from PIL import Image

HEIGHT = 255
WIDTH = 3


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, colour_type, depth, rows, plte=None):
    """rows: one bytes object of packed samples per row (without the filter byte)."""
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, len(rows), depth, colour_type, 0, 0, 0))
    if plte is not None:
        png += chunk(b"PLTE", plte)
    png += chunk(b"IDAT", zlib.compress(b"".join(b"\x00" + r for r in rows)))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


def main():
    folder, builtin = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    ramp = [(y, (y * 3) % 256, 255 - y) for y in range(HEIGHT)]
    write_png(os.path.join(folder, "a_rgb8.png"), 2, 8, [bytes(ramp[y]) * WIDTH for y in range(HEIGHT)])
    write_png(os.path.join(folder, "b_rgba8.png"), 6, 8,
              [bytes(ramp[y] + ((y * 7) % 256,)) * WIDTH for y in range(HEIGHT)])
    write_png(os.path.join(folder, "c_rgb16.png"), 2, 16,
              [struct.pack(">HHH", *(257 * c for c in ramp[HEIGHT - 1 - y])) * WIDTH for y in range(HEIGHT)])
    write_png(os.path.join(folder, "d_grey8.png"), 0, 8, [bytes([y]) * WIDTH for y in range(HEIGHT)])
    write_png(os.path.join(folder, "e_grey2.png"), 0, 2, [bytes([((y % 4) << 6) | ((y % 4) << 4) | ((y % 4) << 2)])
                                                          for y in range(HEIGHT)])
    plte = bytes([10, 20, 30, 200, 100, 0, 0, 255, 128, 255, 255, 255])
    write_png(os.path.join(folder, "f_indexed.png"), 3, 8, [bytes([y % 4]) * WIDTH for y in range(HEIGHT)], plte)
    shutil.copy(os.path.join(folder, "a_rgb8.png"), os.path.join(folder, "g_duplicate.png"))
    shutil.copy(builtin, os.path.join(folder, "h_builtin_copy.PNG"))
    with open(os.path.join(folder, "a_rgb8.png"), "rb") as f:
        whole = f.read()
    with open(os.path.join(folder, "i_broken.png"), "wb") as out:
        out.write(whole[: len(whole) // 2])
    with open(os.path.join(folder, "j_not_a_palette.txt"), "w") as out:
        out.write("ignored\n")

    for name in sorted(os.listdir(folder)):
        if not name.lower().endswith(".png") or name == "i_broken.png":
            continue
        image = Image.open(os.path.join(folder, name))
        alpha = image.mode in ("RGBA", "LA") or "transparency" in image.info
        if image.mode in ("I;16", "I;16B", "I"):
            image = image.point(lambda v: v / 257).convert("L")
        image = image.convert("RGBA" if alpha else "RGB")
        data = image.tobytes()
        middle = b"".join(bytes(image.getpixel((image.width // 2, y))) for y in range(image.height))
        print(name, hashlib.sha256(data).hexdigest(), "rgba" if alpha else "rgb", middle.hex())


if __name__ == "__main__":
    main()
