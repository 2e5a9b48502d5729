#!/usr/bin/env python3
"""Writes the ray casters' jitter texture, a 64 x 64 RGBA PNG of blue-ish noise: every channel
holds an independent uniform value, scrambled so that neighbouring texels do not correlate.
Deterministic (an integer hash, no random state), so every build writes the same texture.

usage: makenoise.py OUTPUT.png
"""
import sys

from pngimage import write_png

SIZE = 64


def hash32(v):
    v &= 0xFFFFFFFF
    v ^= v >> 16
    v = (v * 0x7FEB352D) & 0xFFFFFFFF
    v ^= v >> 15
    v = (v * 0x846CA68B) & 0xFFFFFFFF
    v ^= v >> 16
    return v


def texel(x, y):
    return tuple(hash32(x + SIZE * y + 4096 * c + 1) & 0xFF for c in range(4))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    write_png(sys.argv[1], SIZE, SIZE, texel)


if __name__ == "__main__":
    main()
