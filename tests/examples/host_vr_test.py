#!/usr/bin/env python3
"""lumivox-host --vr-script: the scripted VR device plays a script in the engine's window.

--room-table 1 10 lays out the conference table with ten chairs: the desktop snapshot shows
the room's television with its white status text in the middle above and the chairs' blue
fabric below. An OpenVR headset state (display state 3) is printed; holding the left mouse button over the
mirror draws the cyan laser of the desktop mouse pointer (seen in the snapshot taken while
the button is held) and, long after the release, no laser is left. A script with a bad line
stops the host before the engine starts, naming the file and line. Clicking the start screen's
full-screen box with the script's mouse makes the window cover the screen (1280 x 1024 under
the test's Xvfb).

usage: host_vr_test.py HOST WORKDIR   (run under an X server)
"""

import os
import shutil
import sys

from PIL import Image

from hostfixtures import fail, run


def cyan_pixels(path):
    image = Image.open(path).convert("RGB")
    return sum(1 for r, g, b in image.getdata() if r < 80 and g > 170 and b > 200)


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")
    held = os.path.join(work, "held.png")
    released = os.path.join(work, "released.png")
    script = os.path.join(work, "laser.vr")
    with open(script, "w") as f:
        f.write("headset openvr\nhead 0 1.7 0\nframe 2\nmouse 420 200\nmouse down\n"
                "frame 6\nmouse 300 260\nframe 10\nsnapshot %s\nmouse up\n"
                "frame 90\nsnapshot %s\n" % (held, released))
    result = run(host, "--vr-script", script, "--no-hud", "--frames", "3")
    if result.returncode != 0 or "display state 3 (OpenVR headset)" not in result.stdout:
        fail("the script did not run in display state 3", result)
    if cyan_pixels(held) < 200:
        fail("no laser while the button is held (%d cyan pixels)" % cyan_pixels(held), result)
    if cyan_pixels(released) > 0:
        fail("the laser is still there after the release (%d cyan pixels)" % cyan_pixels(released), result)

    room = os.path.join(work, "room.png")
    result = run(host, "--room-table", "1", "10", "--no-hud", "--frames", "3", "--snapshot", room)
    if result.returncode != 0 or "room: table mode 1, 10 chair(s)" not in result.stdout:
        fail("--room-table failed", result)
    image = Image.open(room).convert("RGB")
    width, height = image.size
    pixels = image.load()
    # The screen is black around its grey-white text lines.
    text = sum(1 for y in range(int(0.3 * height), int(0.36 * height)) for x in range(int(0.38 * width), int(0.62 * width))
               if min(pixels[x, y]) > 80)
    fabric = sum(1 for y in range(int(0.6 * height), height, 3) for x in range(0, width, 3)
                 if pixels[x, y][2] > pixels[x, y][0] + 25 and pixels[x, y][2] > 40)
    if text < 100 or fabric < 1000:
        fail("no television text (%d) or chairs (%d) in the room" % (text, fabric), result)

    full = os.path.join(work, "full.png")
    script = os.path.join(work, "full.vr")
    with open(script, "w") as f:
        f.write("frame 1\nmouse 1104 752\nframe 2\nmouse down\nframe 3\nmouse up\nframe 6\nsnapshot %s\n" % full)
    result = run(host, "--vr-script", script, "--no-hud", "--frames", "3")
    if result.returncode != 0 or Image.open(full).size == (1200, 800):
        fail("the full-screen box did not make the window cover the screen", result)

    bad = os.path.join(work, "bad.vr")
    with open(bad, "w") as f:
        f.write("# a mistake on line 3\nheadset oculus\nhead 0 1.7\n")
    result = run(host, "--vr-script", bad)
    if result.returncode != 2 or "%s:3: a pose takes X Y Z" % bad not in result.stderr or "display state" in result.stdout:
        fail("a bad line was not refused before the engine started", result)
    print("the scripted device drove the window; the bad line was refused")


if __name__ == "__main__":
    main()
