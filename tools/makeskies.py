#!/usr/bin/env python3
"""Draws the three procedural skies as cube-map faces: 0 Nebulae, 1 Sunny, 2 Sunset.

Each sky is a function of the viewing direction only, so neighbouring faces meet without a
seam. The faces are written as PNG images, six per sky in the order +X, -X, +Y, -Y, +Z, -Z,
named sky<N>_<face>.png, for lumivox-pvrwrite --cube. Directions follow the OpenGL cube-map
rules with +Y up (the sky shader turns the z-up scene into this frame); image row 0 is t = 0.

usage: makeskies.py OUTPUT_FOLDER [SIZE]
"""
import math
import os
import sys

from pngimage import write_png

FACES = ("px", "nx", "py", "ny", "pz", "nz")


def face_direction(face, sc, tc):
    """The direction of a texel of a face from its coordinates sc, tc in [-1, 1]."""
    return {
        "px": (1.0, -tc, -sc),
        "nx": (-1.0, -tc, sc),
        "py": (sc, 1.0, tc),
        "ny": (sc, -1.0, -tc),
        "pz": (sc, -tc, 1.0),
        "nz": (-sc, -tc, -1.0),
    }[face]


def normalise(v):
    length = math.sqrt(sum(c * c for c in v))
    return tuple(c / length for c in v)


def mix(a, b, t):
    t = min(max(t, 0.0), 1.0)
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def hash3(i, j, k):
    """A repeatable pseudo-random number in [0, 1) for a lattice point."""
    n = (i * 73856093) ^ (j * 19349663) ^ (k * 83492791)
    n = (n ^ (n >> 13)) * 1274126177
    return ((n ^ (n >> 16)) & 0xFFFFFF) / float(0x1000000)


def value_noise(x, y, z):
    """Smooth 3-D value noise: lattice values blended with a smoothstep."""
    i, j, k = math.floor(x), math.floor(y), math.floor(z)
    fx, fy, fz = x - i, y - j, z - k
    sx, sy, sz = (f * f * (3 - 2 * f) for f in (fx, fy, fz))
    total = 0.0
    for di in (0, 1):
        wx = sx if di else 1 - sx
        for dj in (0, 1):
            wy = sy if dj else 1 - sy
            for dk in (0, 1):
                wz = sz if dk else 1 - sz
                total += wx * wy * wz * hash3(i + di, j + dj, k + dk)
    return total


def fbm(d, scale, octaves):
    total, amplitude, norm = 0.0, 1.0, 0.0
    for octave in range(octaves):
        f = scale * (2 ** octave)
        total += amplitude * value_noise(d[0] * f + 17.1 * octave, d[1] * f, d[2] * f)
        norm += amplitude
        amplitude *= 0.5
    return total / norm


def sun_glow(d, sun, size, glow):
    """The sun's disc (1 inside, with a soft rim a fifth of its radius wide) and its glow."""
    c = max(sum(a * b for a, b in zip(d, sun)), -1.0)
    angle = math.acos(min(c, 1.0))
    disc = min(max((size - angle) / (0.2 * size), 0.0), 1.0)
    return disc, math.exp(-angle / glow)


def nebulae(d):
    clouds = fbm(d, 2.0, 4)
    veil = fbm(d, 1.2, 3)
    base = (4, 5, 16)
    colour = mix(base, (70, 20, 90), max(clouds - 0.45, 0.0) * 3.0)
    colour = mix(colour, (20, 90, 120), max(veil - 0.55, 0.0) * 3.0)
    # Stars: the brightest lattice values of a fine grid.
    star = value_noise(d[0] * 60.0, d[1] * 60.0, d[2] * 60.0)
    if star > 0.82:
        colour = mix(colour, (255, 250, 235), (star - 0.82) * 8.0)
    return colour


def sunny(d):
    up = d[1]
    if up >= 0.0:
        colour = mix((205, 225, 245), (55, 115, 205), up ** 0.6)
        cloud = fbm(d, 3.0, 3)
        colour = mix(colour, (250, 250, 252), max(cloud - 0.55, 0.0) * 2.5 * min(up * 4.0, 1.0))
    else:
        colour = mix((150, 150, 140), (80, 78, 70), min(-up * 3.0, 1.0))
    disc, glow = sun_glow(d, normalise((0.4, 0.7, 0.6)), 0.05, 0.2)
    colour = mix(colour, (255, 250, 225), glow * 0.6)
    return mix(colour, (255, 255, 245), disc)


def sunset(d):
    up = d[1]
    if up >= 0.0:
        colour = mix((250, 150, 70), (60, 50, 110), up ** 0.5)
        colour = mix(colour, (30, 25, 60), max(up - 0.6, 0.0) * 2.5)
    else:
        colour = mix((90, 50, 40), (25, 18, 20), min(-up * 3.0, 1.0))
    disc, glow = sun_glow(d, normalise((0.0, 0.06, -1.0)), 0.06, 0.35)
    colour = mix(colour, (255, 180, 90), glow * 0.8)
    return mix(colour, (255, 230, 170), disc)


SKIES = (nebulae, sunny, sunset)


def main():
    folder = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    os.makedirs(folder, exist_ok=True)
    for number, sky in enumerate(SKIES):
        for face in FACES:
            def texel(x, y, face=face):
                sc = 2.0 * (x + 0.5) / size - 1.0
                tc = 2.0 * (y + 0.5) / size - 1.0
                r, g, b = sky(normalise(face_direction(face, sc, tc)))
                return (int(round(r)), int(round(g)), int(round(b)), 255)

            write_png(os.path.join(folder, "sky%d_%s.png" % (number, face)), size, size, texel)


if __name__ == "__main__":
    main()
