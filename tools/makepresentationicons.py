#!/usr/bin/env python3
"""Draws the presentation tools' icons as RGBA PNG images on a transparent ground: the
camera's flash and TV icons, the studio camera director's radial-menu icons (camera on and
off, focus on the user and on the data, selfie stick up and down), the key-frame tool's
radial-menu icon (copy a key frame) at 64 x 64 (its show and hide icons are the annotation
tools' drawing), and the three tool bar icons at
128 x 128.

usage: makepresentationicons.py FOLDER
writes FOLDER/cameraFlash.png, tvIcon.png, Drone_CameraON.png, Drone_CameraOFF.png,
Drone_FocusUSER.png, Drone_FocusDATA.png, Drone_SelfieStickUP.png, Drone_SelfieStickDOWN.png,
captureButton.png, cameraToolIcon.png, keyFrameToolIcon.png,
droneDirectorToolIcon.png
"""
import math
import os
import sys

from makecollabicons import RED, WHITE, shape
from pngimage import write_png

YELLOW = (255, 220, 60, 255)


def flash(u, v):
    # A lightning bolt: two slanted bars meeting in the middle.
    upper = -0.1 <= v <= 0.85 and abs(u - (0.3 * v - 0.05)) <= 0.18
    lower = -0.85 <= v <= 0.1 and abs(u - (0.3 * v + 0.05)) <= 0.18
    return upper or lower


def camera_body(u, v):
    body = abs(u) <= 0.8 and -0.5 <= v <= 0.35
    hump = abs(u + 0.3) <= 0.25 and 0.35 <= v <= 0.55
    lens = math.hypot(u, v + 0.07) <= 0.3
    return (body or hump) and not (lens and math.hypot(u, v + 0.07) >= 0.18)


def camera_off(u, v):
    return camera_body(u, v) or (abs(u + v) <= 0.09 and abs(u) <= 0.85)


def television(u, v):
    frame = abs(u) <= 0.85 and -0.45 <= v <= 0.55 and not (abs(u) <= 0.7 and -0.32 <= v <= 0.42)
    stand = abs(u) <= 0.08 and -0.7 <= v <= -0.45 or abs(v + 0.72) <= 0.05 and abs(u) <= 0.4
    return frame or stand


def person(u, v):
    return math.hypot(u, v - 0.4) <= 0.25 or (abs(u) <= 0.45 and -0.7 <= v <= 0.05 and math.hypot(u, v + 0.05) <= 0.6)


def data_cube(u, v):
    front = abs(u + 0.1) <= 0.45 and abs(v + 0.1) <= 0.45
    top = 0.35 <= v <= 0.6 and -0.55 + (v - 0.35) <= u <= 0.35 + (v - 0.35)
    side = 0.35 <= u <= 0.6 and -0.55 + (u - 0.35) <= v <= 0.35 + (u - 0.35)
    return front or top or side


def stick(direction):
    def inside(u, v):
        shaft = abs(u) <= 0.08 and -0.8 <= v <= 0.8
        tip = 0.8 if direction > 0 else -0.8
        arrow = abs(u) <= 0.45 * (1.0 - abs(v - tip) / 0.5) and (v - tip) * direction <= 0 and abs(v - tip) <= 0.5
        return shaft or arrow
    return inside


def diamond(u, v):
    return abs(u) + abs(v) <= 0.6


def keyframes(u, v):
    line = abs(v + 0.5) <= 0.05 and abs(u) <= 0.9
    marks = any(abs(u - cx) + abs(v - 0.1) <= 0.3 for cx in (-0.55, 0.0, 0.55))
    return line or marks


def director(u, v):
    return camera_body(u * 1.3 - 0.25, v * 1.3 - 0.35) or (abs(u + v + 0.3) <= 0.07 and -0.9 <= u <= 0.0)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    small = 64
    icons = {
        "cameraFlash": (flash, YELLOW),
        "tvIcon": (television, WHITE),
        "Drone_CameraON": (camera_body, WHITE),
        "Drone_CameraOFF": (camera_off, WHITE),
        "Drone_FocusUSER": (person, WHITE),
        "Drone_FocusDATA": (data_cube, WHITE),
        "Drone_SelfieStickUP": (stick(1), WHITE),
        "Drone_SelfieStickDOWN": (stick(-1), WHITE),
        "captureButton": (diamond, RED),
    }
    for name, (inside, colour) in icons.items():
        write_png(os.path.join(folder, name + ".png"), small, small, shape(small, inside, colour))
    large = 128
    write_png(os.path.join(folder, "cameraToolIcon.png"), large, large, shape(large, camera_body))
    write_png(os.path.join(folder, "keyFrameToolIcon.png"), large, large, shape(large, keyframes))
    write_png(os.path.join(folder, "droneDirectorToolIcon.png"), large, large, shape(large, director))


if __name__ == "__main__":
    main()
