#!/usr/bin/env python3
"""lumivox-host --open PROJECT --snapshot: the window shows the project's volume.

A small synthetic volume (blobs, filaments, a gradient) is converted by the host's own job.
The host then opens it in its window through the LabVIEW facade and writes a snapshot; a
second run without a project writes the empty view. Read with an independent PNG reader
(PIL), the volume's picture must differ from the empty one over a region and carry bright
spots (the blobs) where the empty view is dark. A file that is no project opens nothing,
says so and ends with exit status 1.

usage: host_volume_test.py HOST WORKDIR   (run under an X server)
"""

import os
import sys

from PIL import Image

from hostfixtures import fail, run, synthetic_project


def luminance(path):
    image = Image.open(path).convert("L")
    return image.size, list(image.getdata())


def main():
    host, work = sys.argv[1], sys.argv[2]
    project = synthetic_project(host, work)
    job = os.path.dirname(os.path.dirname(project))

    volume_png = os.path.join(work, "volume.png")
    result = run(host, "--open", project, "--out", os.path.join(work, "open"), "--frames", "2",
                 "--no-hud", "--snapshot", volume_png)
    if result.returncode != 0 or "in the window: 1 channel(s), 1 frame(s)" not in result.stdout:
        fail("the project did not open in the window", result)

    empty_png = os.path.join(work, "empty.png")
    result = run(host, "--frames", "2", "--no-hud", "--snapshot", empty_png)
    if result.returncode != 0:
        fail("the empty run failed", result)

    (width, height), volume = luminance(volume_png)
    size, empty = luminance(empty_png)
    if size != (width, height):
        fail("the snapshots differ in size: %s and %s" % (size, (width, height)))
    changed = sum(1 for a, b in zip(volume, empty) if abs(a - b) > 8)
    # Bright where the empty view is dark: the blobs (whatever else both views show, such as
    # the head-up display, is the same in both).
    blobs = sum(1 for a, b in zip(volume, empty) if a >= 40 and b < 20)
    print("pixels changed: %d of %d; bright blob pixels: %d" % (changed, len(volume), blobs))
    if changed < 0.02 * len(volume):
        fail("the volume changes too little of the view (%d pixels)" % changed)
    if blobs < 100:
        fail("no bright blobs in the volume's picture (%d bright pixels over the dark empty view)" % blobs)

    not_project = os.path.join(job, "synthetic-z0012-half.png")
    result = run(host, "--open", not_project, "--out", os.path.join(work, "refused"), "--frames", "2",
                 "--snapshot", os.path.join(work, "refused.png"))
    if result.returncode != 1 or "did not open as a project" not in result.stderr:
        fail("a file that is no project was not refused", result)
    print("the window shows the volume")


if __name__ == "__main__":
    main()
