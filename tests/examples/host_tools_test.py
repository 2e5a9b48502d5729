#!/usr/bin/env python3
"""lumivox-host --vr-script with the hand tools: the shipped examples/vr/quickswitch.txt.

Both controllers arrive with "transformTool" active and "CutplaneTool" as the previous tool;
a right grip click switches the right hand (a 200 us pulse on axis 0), the long left grip
switches nothing, and a second click brings the first tool back: the host's report at the end
names each hand's tools and the two pulses. The first snapshot shows the button labels beside
the controllers (their blue label background, found by its colour above the head-up display);
the second, taken with the cut plane tool on the right hand, shows its trigger label instead.

usage: host_tools_test.py HOST SCRIPT WORKDIR   (run under an X server)
"""

import os
import shutil
import sys

from PIL import Image

from hostfixtures import fail, run

# The labels' background colour, "bg_color" of ControllerConstants.xml, as the window shows it.
LABEL_BLUE = (64, 159, 224)


def label_pixels(path):
    image = Image.open(path).convert("RGB")
    width, height = image.size
    pixels = image.load()
    return sum(1 for y in range(0, int(0.85 * height)) for x in range(width)
               if all(abs(pixels[x, y][i] - LABEL_BLUE[i]) < 14 for i in range(3)))


def main():
    host, shipped, work = sys.argv[1], sys.argv[2], sys.argv[3]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")
    # The shipped script, its pictures written into the work folder.
    script = os.path.join(work, "quickswitch.txt")
    with open(shipped) as source, open(script, "w") as target:
        for line in source:
            if line.startswith("snapshot "):
                line = "snapshot %s\n" % os.path.join(work, line.split()[1])
            target.write(line)
    result = run(host, "--mode", "manual", "--vr-script", script)
    if result.returncode != 0:
        fail("the script did not run", result)
    expected = [
        "tools: left hand transformTool (previous CutplaneTool), right hand transformTool (previous CutplaneTool)",
        "haptic pulses: 2",
        "right hand, axis 0, 200 us, frame 4",
        "right hand, axis 0, 200 us, frame 34",
    ]
    for line in expected:
        if line not in result.stdout:
            fail("the report lacks %r" % line, result)
    if "left hand, axis" in result.stdout:
        fail("the long left grip gave a pulse", result)
    first = label_pixels(os.path.join(work, "vr-tool-labels.png"))
    second = label_pixels(os.path.join(work, "vr-tool-labels-cutplane.png"))
    if first < 1500 or second < 1500:
        fail("no button labels in the pictures (%d and %d label pixels)" % (first, second), result)
    print("the tools switched as clicked; %d and %d label pixels" % (first, second))


if __name__ == "__main__":
    main()
