#!/usr/bin/env python3
"""lumivox-host --vr-script with the transformation tool: the shipped examples/vr/two-hand-scale.txt
and examples/vr/align-surfaces.txt on a synthetic project.

Two-hand scale: both triggers grab the volume and the hands move to twice their distance; the
host's report gives the main project's scale as twice the start's. Surface alignment: the
project's threshold surface is kept in it (--mesh --keep-meshes), then four point pairs whose
second points lie 0.3 to the side move the surface off the volume (the magenta surface's
pixels move to the right in the first picture) and four pairs back put it on the volume again:
the surfaces' matrix ends as the identity and the second picture shows the surface where the
volume is.

usage: host_transform_test.py HOST SHIPPED_VR_FOLDER WORKDIR   (run under an X server)
"""

import os
import re
import sys

from PIL import Image

from hostfixtures import PICTURE_WINDOW, SCRIPT_WINDOW, fail, run, synthetic_project


def copy_script(shipped, work):
    """The shipped script with its pictures written into the work folder."""
    script = os.path.join(work, os.path.basename(shipped))
    with open(shipped) as source, open(script, "w") as target:
        for line in source:
            if line.startswith("snapshot "):
                line = "snapshot %s\n" % os.path.join(work, line.split()[1])
            target.write(line)
    return script


def magenta_centre(path):
    """Mean column of the surface's magenta pixels, and their count."""
    image = Image.open(path).convert("RGB")
    width, height = image.size
    pixels = image.load()
    xs = [x for y in range(height) for x in range(width)
          if pixels[x, y][0] > 120 and pixels[x, y][2] > 120 and pixels[x, y][1] < 90]
    return (sum(xs) / len(xs) if xs else -1.0), len(xs)


def main():
    host, shipped, work = sys.argv[1], sys.argv[2], sys.argv[3]
    project = synthetic_project(host, work)
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")

    script = copy_script(os.path.join(shipped, "two-hand-scale.txt"), work)
    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--vr-script", script)
    if result.returncode != 0:
        fail("the two-hand script did not run", result)
    if not re.search(r"placement: main project at .*\(x2\.00\d since the start", result.stdout):
        fail("the volume did not double", result)

    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--mesh", "--keep-meshes")
    if result.returncode != 0 or "kept 1 mesh(es)" not in result.stdout:
        fail("no surface was kept", result)
    script = copy_script(os.path.join(shipped, "align-surfaces.txt"), work)
    result = run(host, "--mode", "manual", "--window", PICTURE_WINDOW, "--open", project, "--vr-script", script,
                 "--tool-action", "3", "enable_point_set:1", "--tool-action", "42", "confirm_point_set",
                 "--tool-action", "48", "enable_point_set:1", "--tool-action", "86", "confirm_point_set")
    if result.returncode != 0:
        fail("the alignment script did not run", result)
    if "point pairs: 4 complete" not in result.stdout:
        fail("the four pairs were not placed", result)
    moved = re.search(r"surfaces moved by \(([-\d.]+), ([-\d.]+), ([-\d.]+)\)", result.stdout)
    if moved and max(abs(float(v)) for v in moved.groups()) > 0.01:
        fail("the surface did not come back onto the volume", result)
    off, off_count = magenta_centre(os.path.join(work, "align-surfaces-off.png"))
    back, back_count = magenta_centre(os.path.join(work, "align-surfaces-back.png"))
    if off_count < 200 or back_count < 200:
        fail("the surface is not in the pictures (%d, %d pixels)" % (off_count, back_count), result)
    if off - back < 20:
        fail("the surface did not move off and back (columns %.1f and %.1f)" % (off, back), result)
    print("ok: scale x2, surface off at column %.1f and back at %.1f" % (off, back))


if __name__ == "__main__":
    main()
