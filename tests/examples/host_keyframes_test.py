#!/usr/bin/env python3
"""lumivox-host --open PROJECT --keyframe-demo | --keyframe-time MS | --play-keyframes

A small synthetic volume is converted by the host's own job. --keyframe-demo stores two key
frames in it (at 2000 ms the volume turned 90 degrees with one spin about its centre and a
cut plane added) and shows the second; later runs read the sequence back from the project's
store and show it at 0, 1000 and 2000 ms: the middle differs from both ends, the end is the
second key frame's scene, and the red current-time marker shows between key frames. Playing
runs the sequence; a project without key frames and malformed times are refused.

usage: host_keyframes_test.py HOST WORKDIR   (run under an X server)
"""

import os
import re
import sys

import numpy as np
from PIL import Image

from hostfixtures import PICTURE_WINDOW, fail, run, synthetic_project


def picture(path):
    return np.asarray(Image.open(path).convert("RGB")).astype(np.int32)


def differing(a, b):
    """The fraction of pixels that differ by more than 24 in some channel."""
    return float((np.abs(a - b).max(axis=2) > 24).mean())


def main():
    host, work = sys.argv[1], sys.argv[2]
    project = synthetic_project(host, work)
    common = ["--open", project, "--out", os.path.join(work, "open"), "--window", PICTURE_WINDOW, "--frames", "3",
              "--no-hud"]

    # A project without key frames has nothing to show.
    result = run(host, *common, "--keyframe-time", "500")
    if result.returncode == 0 or "holds no key frames" not in result.stderr:
        fail("a project without key frames was shown", result)

    demo_png = os.path.join(work, "demo.png")
    result = run(host, *common, "--keyframe-demo", "--snapshot", demo_png)
    if result.returncode != 0:
        fail("--keyframe-demo failed", result)
    if not re.search(r"key frame 1 at 0 ms, hold 0 ms\n.*key frame 2 at 2000 ms, hold 0 ms\n", result.stdout):
        fail("the demo's key frames were not printed", result)

    shots = {}
    for time in (0, 1000, 2000):
        path = os.path.join(work, "at%d.png" % time)
        result = run(host, *common, "--keyframe-time", str(time), "--snapshot", path)
        if result.returncode != 0:
            fail("--keyframe-time %d failed" % time, result)
        if not re.search(r"key frame 2 at 2000 ms", result.stdout) or \
                ("key-frame time %d ms of 2000 ms" % time) not in result.stdout:
            fail("the stored key frames were not read back at %d ms" % time, result)
        shots[time] = picture(path)

    demo = picture(demo_png)
    if differing(shots[2000], demo) > 0.001:
        fail("the end of the sequence is not the second key frame's scene (%.4f)" % differing(shots[2000], demo))
    for end in (0, 2000):
        if differing(shots[1000], shots[end]) < 0.002:
            fail("the middle of the sequence equals its %d ms end" % end)
    if differing(shots[0], shots[2000]) < 0.002:
        fail("the two key frames show the same scene")
    # The red marker of the current time stands apart from the key frames' white ones.
    middle = shots[1000]
    red = ((middle[:, :, 0] > 120) & (middle[:, :, 1] < 40) & (middle[:, :, 2] < 40)).sum()
    if red < 50:
        fail("no red current-time marker between the key frames (%d pixels)" % red)

    result = run(host, *common, "--play-keyframes", "--frames", "6")
    if result.returncode != 0 or "(playing)" not in result.stdout:
        fail("--play-keyframes failed", result)

    for bad in (["--keyframe-time"], ["--keyframe-time", "-3"], ["--keyframe-time", "12x"]):
        result = run(host, *common, *bad)
        if result.returncode != 2:
            fail("the malformed option %s was accepted" % " ".join(bad), result)
    print("key-frame host test passed: %d red marker pixels; the middle differs from the ends by %.4f and %.4f"
          % (red, differing(shots[1000], shots[0]), differing(shots[1000], shots[2000])))


if __name__ == "__main__":
    main()
