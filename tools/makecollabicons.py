#!/usr/bin/env python3
"""Draws the collaboration tools' icons as 64 x 64 RGBA PNG images on a transparent ground:
the radial-menu icons (confetti, microphone on and off, play, pause, record, stop) and the
tool bar icons of the room, narrator and voice recorder tools (128 x 128).

usage: makecollabicons.py FOLDER
writes FOLDER/confetti.png, micOn.png, micOff.png, playIcon.png, pauseIcon.png,
captureIcon.png, stopIcon.png, multiplayerToolIcon.png, narratorToolIcon.png,
voiceRecorderToolIcon.png
"""
import math
import os
import sys

from pngimage import write_png

CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)
RED = (220, 40, 40, 255)


def centred(size, x, y):
    """Pixel centre in [-1, 1], v up."""
    return (x + 0.5) / size * 2.0 - 1.0, 1.0 - (y + 0.5) / size * 2.0


def shape(size, inside, colour=WHITE):
    def texel(x, y):
        u, v = centred(size, x, y)
        return colour if inside(u, v) else CLEAR
    return texel


def microphone(u, v):
    capsule = abs(u) <= 0.25 and -0.05 <= v <= 0.7 or math.hypot(u, v - 0.7) <= 0.25 or math.hypot(u, v + 0.05) <= 0.25
    cradle = abs(math.hypot(u, v + 0.05) - 0.42) <= 0.06 and v <= -0.05
    stand = abs(u) <= 0.05 and -0.75 <= v <= -0.47 or abs(v + 0.75) <= 0.05 and abs(u) <= 0.3
    return capsule or cradle or stand


def mic_off(u, v):
    return microphone(u, v) or abs(u - v) <= 0.09 and abs(u) <= 0.8


def play(u, v):
    return -0.45 <= u <= 0.6 and abs(v) <= (0.6 - u) * 0.6


def pause(u, v):
    return abs(v) <= 0.6 and (0.15 <= abs(u) <= 0.45)


def record(u, v):
    return math.hypot(u, v) <= 0.6


def stop(u, v):
    return abs(u) <= 0.5 and abs(v) <= 0.5


def confetti(size):
    pieces = [(-0.6, 0.5, (240, 80, 80, 255)), (0.1, 0.7, (80, 200, 90, 255)), (0.6, 0.3, (80, 140, 240, 255)),
              (-0.3, -0.1, (250, 210, 60, 255)), (0.4, -0.4, (220, 90, 220, 255)), (-0.6, -0.6, (90, 220, 220, 255)),
              (0.0, 0.1, (250, 150, 40, 255))]

    def texel(x, y):
        u, v = centred(size, x, y)
        for px, py, colour in pieces:
            if abs(u - px) <= 0.12 and abs(v - py) <= 0.07:
                return colour
        return CLEAR
    return texel


def people(u, v):
    return any(math.hypot(u - cx, v - 0.35) <= 0.2 or (abs(u - cx) <= 0.32 and -0.6 <= v <= 0.05 and
                                                        math.hypot(u - cx, v - 0.05) <= 0.45)
               for cx in (-0.42, 0.42))


def narrator(u, v):
    return microphone(u * 1.4 + 0.5, v) or (0.15 <= u <= 0.85 and abs(v) <= (0.85 - u) * 0.7)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    small = 64
    write_png(os.path.join(folder, "confetti.png"), small, small, confetti(small))
    write_png(os.path.join(folder, "micOn.png"), small, small, shape(small, microphone))
    write_png(os.path.join(folder, "micOff.png"), small, small, shape(small, mic_off))
    write_png(os.path.join(folder, "playIcon.png"), small, small, shape(small, play))
    write_png(os.path.join(folder, "pauseIcon.png"), small, small, shape(small, pause))
    write_png(os.path.join(folder, "captureIcon.png"), small, small, shape(small, record, RED))
    write_png(os.path.join(folder, "stopIcon.png"), small, small, shape(small, stop))
    large = 128
    write_png(os.path.join(folder, "multiplayerToolIcon.png"), large, large, shape(large, people))
    write_png(os.path.join(folder, "narratorToolIcon.png"), large, large, shape(large, narrator))
    write_png(os.path.join(folder, "voiceRecorderToolIcon.png"), large, large,
              shape(large, lambda u, v: microphone(u, v) or math.hypot(u - 0.6, v - 0.6) <= 0.18))


if __name__ == "__main__":
    main()
