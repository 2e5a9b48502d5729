#!/usr/bin/python3
"""Opens the project the annotation example made in the host and checks that its snapshot shows
the example's red mesh.

    annotated_snapshot.py HOST XVFB_RUNNER WORK_FOLDER
"""
import glob
import os
import subprocess
import sys

import numpy
from PIL import Image

host, runner, work = sys.argv[1:4]
(project,) = glob.glob(os.path.join(work, "annotated", "**", "*.lvg"), recursive=True)
snapshot = os.path.join(work, "annotated.png")
# A snapshot waits for the finished picture by itself; the mesh covers about 12,000 pixels of
# this window.
subprocess.run([runner, host, "--open", project, "--window", "600x400", "--frames", "2", "--snapshot", snapshot],
               check=True, timeout=600)
pixels = numpy.asarray(Image.open(snapshot).convert("RGB")).astype(int)
red = (pixels[..., 0] > 150) & (pixels[..., 1] < 60) & (pixels[..., 2] < 60)
print(f"{int(red.sum())} red pixels in {snapshot}")
assert red.sum() > 2000, "the mesh does not show"
