#!/usr/bin/env python3
"""lumivox-host --open P.lvg --vr-script with the shipped examples/vr/count.txt and decorate.txt
(their ".steps" files beside them pick the tools and the panel's choices).

A 64 x 64 x 64 synthetic volume converted by the host's job. The counting script places two
red and two green points and erases the second red one: the host prints one red and two green
points and writes the picture. Opened again without a script, the project still holds them (the
count job prints the same counts and exports three points). The decorator script places one
arrow and one box, which the host reports. A later snapshot of the reopened project shows the
red arrow and box and the green points, pixel by pixel apart from a snapshot of the same volume
converted into another folder under the same name, which shows none of them.

usage: host_annotationtools_test.py HOST EXAMPLES WORKDIR   (run under an X server)
"""

import csv
import os
import re
import sys

import numpy as np
from PIL import Image

from hostfixtures import PICTURE_WINDOW, SCRIPT_WINDOW, copy_script, fail, run, synthetic_project


def counts(output):
    found = re.search(r"counting points: (.*) \(total (\d+)\)", output)
    if found is None:
        return None
    named = dict((name, int(count)) for name, count in re.findall(r"(\w+) (\d+)", found.group(1)))
    return {name: count for name, count in named.items() if count}, int(found.group(2))


def main():
    host, examples, work = sys.argv[1], sys.argv[2], sys.argv[3]
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")
    project = synthetic_project(host, work, "64x64x64", "cube")

    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--vr-script",
                 copy_script(examples, work, "count"))
    if result.returncode != 0:
        fail("the counting script did not run", result)
    if "right hand holds CountingTool" not in result.stdout:
        fail("the steps beside the script did not give the right hand the counting tool", result)
    if counts(result.stdout) != ({"Red": 1, "Green": 2}, 3):
        fail("not one red and two green points: %s" % (counts(result.stdout),), result)
    if not os.path.getsize(os.path.join(work, "count.png")):
        fail("no picture", result)

    exported = os.path.join(work, "points.csv")
    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--frames", "2",
                 "--export-counts", exported)
    if result.returncode != 0 or counts(result.stdout) != ({"Red": 1, "Green": 2}, 3):
        fail("the reopened project does not hold the points", result)
    with open(exported) as table:
        rows = [row for row in csv.reader(table) if row][1:]
    if sorted(row[0] for row in rows) != ["Green", "Green", "Red"]:
        fail("the exported points are not one red and two green: %s" % rows, result)

    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--vr-script",
                 copy_script(examples, work, "decorate"))
    if result.returncode != 0 or "decorations: 1 arrow(s), 1 box(es)" not in result.stdout:
        fail("not one arrow and one box", result)

    # Reopened later, the project shows what was placed; the same volume converted into
    # another folder (a project of the same name) shows none of it. Points drawn ten times
    # their size so that each covers pixels enough to count.
    plain = os.path.join(work, "plain")
    if run(host, "--convert", "--size", "64x64x64", "--out", plain).returncode != 0:
        fail("the plain volume did not convert")
    pictures = {}
    for name, path in (("plain", os.path.join(plain, "synthetic", "synthetic.lvg")), ("annotated", project)):
        picture = os.path.join(work, name + ".png")
        result = run(host, "--mode", "manual", "--window", PICTURE_WINDOW, "--open", path, "--frames", "2",
                     "--snapshot", picture, "--setting", "radiusMultiplier=10")
        if result.returncode != 0:
            fail("the %s project did not open" % name, result)
        pictures[name] = np.asarray(Image.open(picture).convert("RGB")).astype(int)
    coloured = {}
    for name, rgb in pictures.items():
        r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
        coloured[name] = (int(((r > g + 60) & (r > b + 60)).sum()), int(((g > r + 60) & (g > b + 60)).sum()))
    changed = int((np.abs(pictures["annotated"] - pictures["plain"]).sum(axis=-1) > 30).sum())
    if coloured["plain"] != (0, 0) or min(coloured["annotated"]) < 50 or changed < 200:
        fail("red and green pixels (arrow and box, green points) plain %s, annotated %s; %d pixels differ"
             % (coloured["plain"], coloured["annotated"], changed))
    print("reopened and exported %d points; one arrow and one box; reopened, %d pixels show them (red, green %s)"
          % (len(rows), changed, coloured["annotated"]))


if __name__ == "__main__":
    main()
