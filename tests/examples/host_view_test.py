"""What a person sees in lumivox-host's window: a 16-bit volume whose values stay below 256
(written by tifffile) is invisible in the type's whole range; opened without a stored look it
gets the automatic window, printed, and its snapshot shows the volume clearly brighter than
the background (checked by pixels against the snapshot with --no-auto-window). The two runs
differ in the volume only: a snapshot waits for the finished picture (the room dims over 3 s
once a project is open), so the room around the volume is the same however fast either run
went. --window sets the snapshot's size, --view turns the view, and each run prints the frame
rate it reached; a run without a snapshot draws none of the frames that finish a picture.

usage: host_view_test.py HOST WORKDIR
"""

import os
import re
import shutil
import sys

import numpy as np
import tifffile
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostfixtures import fail, run  # noqa: E402


def snapshot(host, work, project, name, *extra):
    path = os.path.join(work, name + ".png")
    result = run(host, "--open", project, "--out", os.path.join(work, "open"), "--frames", "3", "--window",
                 "480x360", "--snapshot", path, *extra)
    if result.returncode != 0 or "wrote %s (480 x 360)" % path not in result.stdout:
        fail("the %s snapshot was not written at 480 x 360" % name, result)
    if not re.search(r"run 1 of 1 \(manual\) ran \d+ frames in [0-9.]+ s \([0-9.]+ frames per second\)",
                     result.stdout):
        fail("no frame rate at the end of the run", result)
    return np.array(Image.open(path).convert("L")).astype(np.float64), result


def frames_run(result):
    found = re.search(r"run 1 of 1 \(manual\) ran (\d+) frames", result.stdout)
    if not found:
        fail("no frame count at the end of the run", result)
    return int(found.group(1))


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    z, y, x = np.mgrid[0:24, 0:48, 0:48]
    ball = (x - 24) ** 2 + (y - 24) ** 2 + (2 * (z - 12)) ** 2 < 12 ** 2
    tifffile.imwrite(os.path.join(work, "dim.tif"), np.where(ball, 200, 3).astype(np.uint16))
    result = run(host, "--convert", os.path.join(work, "dim.tif"), "--out", os.path.join(work, "job"))
    if result.returncode != 0:
        fail("the dim stack did not convert", result)
    project = os.path.join(work, "job", "dim", "dim.lvg")

    automatic, result = snapshot(host, work, project, "automatic")
    automatic_result = result
    window = re.search(r"automatic window: values (\d+) to (\d+) shown black to white \(of 0 to 65535\)",
                       result.stdout)
    if not window or int(window.group(2)) > 1000 or int(window.group(2)) < 200:
        fail("no automatic window spanning the values under 256 was printed", result)
    stored, result = snapshot(host, work, project, "stored", "--no-auto-window")
    if "automatic window" in result.stdout:
        fail("--no-auto-window still asked for the automatic window", result)

    # The volume: where the two pictures differ. It must be clearly brighter than the scene
    # around it after the automatic window, and was not before.
    volume = np.abs(automatic - stored) > 30
    background = np.median(automatic)
    shown = automatic[volume].mean() if volume.any() else 0.0
    print("volume pixels %d, mean %.1f after the automatic window, %.1f with the stored look; background %.1f"
          % (volume.sum(), shown, stored[volume].mean() if volume.any() else 0.0, background))
    if volume.sum() > 0.1 * volume.size:
        fail("the two snapshots differ beyond the volume (a room still dimming?)")
    if volume.sum() < 500 or shown < background + 80:
        fail("the automatic window does not show the volume clearly brighter than the background")

    # A run that takes no picture draws none of the frames that finish one (at least two).
    result = run(host, "--open", project, "--out", os.path.join(work, "open"), "--frames", "3", "--window", "480x360")
    if result.returncode != 0:
        fail("the run without a snapshot failed", result)
    with_picture, without = frames_run(automatic_result), frames_run(result)
    print("frames run: %d with a snapshot, %d without" % (with_picture, without))
    if without + 2 > with_picture:
        fail("a run without a picture drew the frames that finish one", result)

    turned, result = snapshot(host, work, project, "turned", "--view", "30", "60", "0.8")
    if "view: azimuth 30, elevation 60" not in result.stdout or np.abs(turned - automatic).mean() < 1.0:
        fail("--view did not change the view", result)
    print("host view passed")


if __name__ == "__main__":
    main()
