#!/usr/bin/env python3
"""lumivox-host --vr-script FILE --tool-steps FILE (the presentation tools)

The camera, key-frame and studio camera director tools played from examples/vr through the
scripted VR device with a converted synthetic project open:
- camera: two pictures taken and saved within a few seconds as cards of the project; the host
  names two distinct 2560 x 1440 PNG files in the project's folder of the user's Pictures; the aiming snapshot
  shows the frustum's accent-coloured lines;
- keyframes: two key frames 1.2 s apart captured to video; the host names one MP4 file whose
  ffprobe size follows "videoCaptureResolution" 240 (426 x 240) and whose duration is 1.2 s;
- director: the studio camera placed with the selfie stick, switched on and focused on the
  data.

usage: host_presentation_test.py HOST WORKDIR EXAMPLES   (run under an X server)
"""

import os
import re
import shutil
import subprocess
import sys

import numpy
from PIL import Image

from hostfixtures import SCRIPT_WINDOW, fail, limit


def host_run(host, work, *arguments):
    return subprocess.run([host, *arguments], capture_output=True, text=True, timeout=limit(600), cwd=work)


def probe(path, entries):
    return subprocess.run(["ffprobe", "-v", "error", "-show_entries", *entries.split(), "-of", "csv=p=0", path],
                          capture_output=True, text=True).stdout.strip()


def main():
    host, work, examples = sys.argv[1], sys.argv[2], sys.argv[3]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    result = host_run(host, work, "--convert", "--size", "32x32x32", "--out", os.path.join(work, "cube"))
    if result.returncode != 0:
        fail("the conversion failed", result)
    project = os.path.join(work, "cube", "synthetic", "synthetic.lvg")

    def play(name, *extra):
        result = host_run(host, work, "--mode", "manual", *extra, "--open", project, "--vr-script",
                          os.path.join(examples, name + ".txt"), "--tool-steps", os.path.join(examples, name + ".steps"))
        if result.returncode != 0:
            fail("the %s run failed" % name, result)
        return result

    result = play("camera", "--window", SCRIPT_WINDOW)
    pictures = re.findall(r"picture written: (.+\.png)", result.stdout)
    if len(pictures) != 2 or pictures[0] == pictures[1]:
        fail("two distinct pictures were expected: %s" % pictures, result)
    for picture in pictures:
        with Image.open(picture) as image:
            if image.size != (2560, 1440):
                fail("%s is %s" % (picture, image.size), result)
    if result.stdout.count('prompt answered "Save"') != 2:
        fail("both pictures should have been saved from the prompt", result)
    aiming = numpy.asarray(Image.open(os.path.join(work, "camera-aiming.png")).convert("RGB")).astype(int)
    accent = ((abs(aiming[..., 0] - 76) < 40) & (abs(aiming[..., 1] - 157) < 40) & (abs(aiming[..., 2] - 189) < 40))
    if accent.sum() < 20:
        fail("the aiming snapshot shows no frustum (%d accent pixels)" % accent.sum(), result)

    result = play("keyframes", "--window", SCRIPT_WINDOW, "--setting", "videoCaptureResolution=240")
    videos = re.findall(r"video written: (.+\.mp4)", result.stdout)
    if len(videos) != 1:
        fail("one video was expected: %s" % videos, result)
    size = probe(videos[0], "stream=width,height -select_streams v:0")
    duration = float(probe(videos[0], "stream=duration -select_streams v:0") or 0)
    if (size.splitlines() or [""])[0] != "426,240" or not 1.05 <= duration <= 1.35:
        fail("the video is %s and lasts %.2f s" % (size, duration), result)

    result = play("director", "--window", SCRIPT_WINDOW)
    placed = re.search(r"studio camera on at (\S+) (\S+) (\S+), focus on the (\w+)", result.stdout)
    if placed is None or placed.group(4) != "data":
        fail("the studio camera was not placed and focused on the data", result)
    print("ok")


if __name__ == "__main__":
    main()
