#!/usr/bin/env python3
"""lumivox-host --open P.lvg --vr-script with the shipped examples/vr/cut-plane.txt.

A 64 x 64 x 64 synthetic volume converted by the host's job, then the script: a grip click
puts the cut-plane tool on the right hand, the controller is brought to the volume's centre
tilted 60 degrees forward and the trigger held. The host's report names the tool on the right
hand, one cut in slot 0 whose plane passes through the volume's centre with the controller's
downward axis as its normal, and the volume's centre where the script holds the controller.
The picture after the cut shows the dashed outline in slot 0's colour (red), the one before
shows none, and the volume's region changed.

usage: host_cutplane_test.py HOST SCRIPT WORKDIR   (run under an X server)
"""

import math
import os
import re
import sys

from PIL import Image

from hostfixtures import PICTURE_WINDOW, fail, run, synthetic_project


def red_pixels(image):
    pixels = image.load()
    width, height = image.size
    return sum(1 for y in range(height) for x in range(width)
               if pixels[x, y][0] > pixels[x, y][1] + 40 and pixels[x, y][0] > pixels[x, y][2] + 40)


def region_difference(before, after):
    a, b = before.load(), after.load()
    width, height = before.size
    total = 0
    count = 0
    for y in range(int(0.3 * height), int(0.75 * height), 2):
        for x in range(int(0.38 * width), int(0.62 * width), 2):
            total += sum(abs(a[x, y][i] - b[x, y][i]) for i in range(3))
            count += 1
    return total / max(count, 1)


def main():
    host, shipped, work = sys.argv[1], sys.argv[2], sys.argv[3]
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")
    project = synthetic_project(host, work, "64x64x64", "cube")
    script = os.path.join(work, "cut-plane.txt")
    with open(shipped) as source, open(script, "w") as target:
        for line in source:
            if line.startswith("snapshot "):
                line = "snapshot %s\n" % os.path.join(work, line.split()[1])
            target.write(line)
    result = run(host, "--mode", "manual", "--window", PICTURE_WINDOW, "--open", project, "--vr-script", script)
    if result.returncode != 0:
        fail("the script did not run", result)
    if "right hand CutplaneTool (previous transformTool)" not in result.stdout:
        fail("the right hand does not hold the cut-plane tool", result)
    centre = re.search(r"volume centre in tracking space: (\S+) (\S+) (\S+)", result.stdout)
    if centre is None or any(abs(float(c) - e) > 1e-3 for c, e in zip(centre.groups(), (0.0, -0.3, -1.5))):
        fail("the script no longer holds the controller at the volume's centre", result)
    if "cut planes: 1 in use, slot 0 selected" not in result.stdout:
        fail("not one cut in slot 0", result)
    plane = re.search(r"slot 0: (\S+) (\S+) (\S+) (\S+)", result.stdout)
    values = [float(v) for v in plane.groups()]
    # The controller's downward axis tilted 60 degrees forward: (0, sin 60, -cos 60).
    expected = (0.0, math.sin(math.radians(60)), -0.5)
    if any(abs(v - e) > 1e-4 for v, e in zip(values, expected)) or abs(values[3]) > 0.5:
        fail("the cut is not the controller's plane through the centre: %s" % values, result)
    before = Image.open(os.path.join(work, "cut-plane-before.png")).convert("RGB")
    after = Image.open(os.path.join(work, "cut-plane-after.png")).convert("RGB")
    red_before, red_after = red_pixels(before), red_pixels(after)
    if red_before != 0 or red_after < 50:
        fail("the outline in slot 0's colour: %d red pixels before, %d after" % (red_before, red_after), result)
    difference = region_difference(before, after)
    if difference < 2.0:
        fail("the volume looks the same after the cut (%.2f)" % difference, result)
    print("cut through the centre; %d outline pixels; volume region changed by %.2f" % (red_after, difference))


if __name__ == "__main__":
    main()
