#!/usr/bin/env python3
"""lumivox-host --tablet, --confetti and --exhibit: the room widgets from the host.

--tablet shows the tablet on its whiteboard tab and the room's television mirrors the (white)
whiteboard: the desktop snapshot has far more white pixels on the screen than without it. With
examples/vr/whiteboard.vrs the right controller's trigger drags a stroke across the tablet: the
host prints where it starts and ends, at two different texels. --confetti bursts 48 emitters.
--exhibit with a headset held still for more than 15 s turns the screen saver on.

usage: host_widgets_test.py HOST WORKDIR SOURCE_DIR   (run under an X server)
"""

import os
import re
import shutil
import sys

from PIL import Image

from hostfixtures import SCRIPT_WINDOW, fail, run


def white_screen_pixels(path):
    image = Image.open(path).convert("RGB")
    width, height = image.size
    pixels = image.load()
    return sum(1 for y in range(int(0.3 * height), int(0.45 * height), 2)
               for x in range(int(0.4 * width), int(0.6 * width), 2) if min(pixels[x, y]) > 230)


def main():
    host, work, source = sys.argv[1], sys.argv[2], sys.argv[3]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")

    plain = os.path.join(work, "plain.png")
    shown = os.path.join(work, "tablet.png")
    result = run(host, "--no-hud", "--window", SCRIPT_WINDOW, "--frames", "3", "--snapshot", plain)
    if result.returncode != 0:
        fail("the plain run failed", result)
    result = run(host, "--tablet", "--confetti", "--no-hud", "--window", SCRIPT_WINDOW, "--frames", "3", "--snapshot",
                 shown)
    if result.returncode != 0 or "tablet shown on its whiteboard tab" not in result.stdout:
        fail("--tablet failed", result)
    if "confetti: 48 emitters" not in result.stdout:
        fail("--confetti did not burst 48 emitters", result)
    print("white screen pixels: %d with the tablet, %d without" % (white_screen_pixels(shown), white_screen_pixels(plain)))
    if white_screen_pixels(shown) < 4 * max(white_screen_pixels(plain), 12):
        fail("the television does not mirror the whiteboard (%d white pixels, %d without the tablet)" %
             (white_screen_pixels(shown), white_screen_pixels(plain)), result)

    result = run(host, "--tablet", "--window", SCRIPT_WINDOW, "--vr-script",
                 os.path.join(source, "examples", "vr", "whiteboard.vrs"), "--no-hud", "--frames", "3")
    starts = re.findall(r"stroke starts at texel \((\d+), (\d+)\)", result.stdout)
    ends = re.findall(r"stroke ends at texel \((\d+), (\d+)\)", result.stdout)
    if result.returncode != 0 or len(starts) != 1 or len(ends) != 1 or starts == ends:
        fail("the scripted trigger drag painted no stroke", result)

    still = os.path.join(work, "still.vrs")
    with open(still, "w") as f:
        f.write("headset openvr\nmounted 1\nhead 0 1.7 0\nframe 960\nhead 0 1.7 0\n")
    result = run(host, "--exhibit", "--window", SCRIPT_WINDOW, "--vr-script", still, "--no-hud", "--frames", "3")
    if result.returncode != 0 or "exhibit mode on" not in result.stdout or "screen saver on" not in result.stdout:
        fail("exhibit mode with a still headset did not turn the screen saver on", result)


if __name__ == "__main__":
    main()
