#!/usr/bin/env python3
"""lumivox-host --open P.lvg --vr-script examples/vr/roi-paint.txt --export-slices DIR --snapshot

A 64 x 64 x 64 synthetic volume converted by the host's job. The shipped script (with its
".steps" file: the region-of-interest tool on the right hand, "Save ROI" from its radial menu)
draws a box with the trigger, saves it and paints one stroke in it: the host reports the tool and
the radial action, the picture is written, and the run ends exporting the volume's image and
mask slices with the box stored as a region.

usage: host_roitool_test.py HOST EXAMPLES WORKDIR   (run under an X server)
"""

import os
import re
import shutil
import sys

from hostfixtures import SCRIPT_WINDOW, fail, run, synthetic_project


def main():
    host, examples, work = sys.argv[1], sys.argv[2], sys.argv[3]
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")
    project = synthetic_project(host, work, "64x64x64", "cube")
    for extension in (".txt", ".steps"):
        shutil.copy(os.path.join(examples, "roi-paint" + extension), work)
    script = os.path.join(work, "roi-paint.txt")
    slices = os.path.join(work, "slices")
    picture = os.path.join(work, "roi-paint.png")
    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--vr-script", script,
                 "--export-slices", slices,
                 "--snapshot", picture)
    if result.returncode != 0:
        fail("the region-of-interest script did not run", result)
    if "right hand holds RoiTool" not in result.stdout:
        fail("the steps beside the script did not give the right hand the region-of-interest tool", result)
    if not re.search(r'right radial right "Save ROI"', result.stdout):
        fail("the box was not saved from the radial menu", result)
    if not re.search(r"1 stored region\(s\)", result.stdout):
        fail("the saved box is not a stored region", result)
    if not re.search(r"\d+ image and mask slice\(s\) written", result.stdout):
        fail("no slices exported", result)
    for folder in ("Image", "Mask"):
        if not os.listdir(os.path.join(slices, folder)):
            fail("no %s slices" % folder, result)
    if not os.path.getsize(picture):
        fail("no picture", result)
    print("box drawn, saved and painted; slices exported")


if __name__ == "__main__":
    main()
