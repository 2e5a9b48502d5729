#!/usr/bin/env python3
"""lumivox-host --vr-script with the shipped movement examples: examples/vr/teleport.txt aims a
teleport with the thumbstick, jumps and snap-turns (the view moved ahead and turned by -45
degrees); examples/vr/grab.txt places the virtual display with the menu button and carries it
by its grab handle with the object mover, 0.2 right and 0.2 up, while the view stays put. Each
run writes its snapshots.

usage: host_movement_test.py HOST EXAMPLES WORKDIR   (run under an X server)
"""

import os
import re
import shutil
import sys

from hostfixtures import SCRIPT_WINDOW, fail, run


def numbers(pattern, text):
    found = re.search(pattern, text)
    return [float(value) for value in found.groups()] if found else None


def main():
    host, examples, work = sys.argv[1], sys.argv[2], sys.argv[3]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")
    os.chdir(work)
    view = r"view: moved by \((-?[\d.]+), (-?[\d.]+), (-?[\d.]+)\), turned by (-?\d+) degrees"

    result = run(host, "--window", SCRIPT_WINDOW, "--vr-script", os.path.join(examples, "teleport.txt"))
    moved = numbers(view, result.stdout)
    if result.returncode != 0 or moved is None:
        fail("the teleport script did not run", result)
    if moved[1] < 1.0 or moved[3] != -45:
        fail("the teleport did not move the view ahead and turn it by -45 degrees: %s" % moved, result)

    result = run(host, "--window", SCRIPT_WINDOW, "--vr-script", os.path.join(examples, "grab.txt"))
    handle = numbers(r"display handle: at \((-?[\d.]+), (-?[\d.]+), (-?[\d.]+)\) in the script's space, carried",
                     result.stdout)
    if result.returncode != 0 or handle is None:
        fail("the grab script did not carry the display's handle", result)
    if max(abs(a - b) for a, b in zip(handle, (0.17, 0.81, -0.24))) > 0.011:
        fail("the handle did not follow the hand to (0.17, 0.81, -0.24): %s" % handle, result)
    if numbers(view, result.stdout) != [0.0, 0.0, 0.0, 0.0]:
        fail("the view moved while a hand carried the display", result)
    for picture in ("vr-teleport-aim.png", "vr-teleport-jumped.png", "vr-snap-turned.png", "vr-grab-before.png",
                    "vr-grab-after.png"):
        if not os.path.exists(picture) or not os.path.getsize(picture):
            fail("no " + picture, result)


if __name__ == "__main__":
    main()
