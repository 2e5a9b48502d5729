#!/usr/bin/env python3
"""lumivox-host --record-narration NAME | --narration NAME | --make-presentation OUT NAME... |
--presentation FILE

A small synthetic volume is converted by the host's own job. A narration is recorded in it
(countdown, the project turned, a tone spoken) and saved; a second take of the same name is
saved as NAME2. Both are played back, packed into a presentation (read back here with the
struct module) and the presentation is played slide by slide. Names that are paths are refused.

usage: host_narration_test.py HOST WORKDIR   (run under an X server)
"""

import os
import re
import struct
import sys

from hostfixtures import fail, run, synthetic_project


def read_presentation(path):
    """Version, title and the slides' (name, seconds, recording length) of a presentation."""
    data = open(path, "rb").read()
    version, _build = struct.unpack_from("<HI", data, 0)
    at = 6

    def string():
        nonlocal at
        (length,) = struct.unpack_from("<i", data, at)
        text = data[at + 4:at + 4 + length].decode()
        at += 4 + length
        return text

    def blob():
        nonlocal at
        (length,) = struct.unpack_from("<Q", data, at)
        at += 8 + length
        return length

    title = string()
    for _ in range(3):
        string()
    (tags,) = struct.unpack_from("<i", data, at)
    at += 4
    for _ in range(tags):
        string()
    blob()
    (projects,) = struct.unpack_from("<i", data, at)
    at += 4
    for _ in range(3 * projects):
        string()
    (files,) = struct.unpack_from("<i", data, at)
    at += 4
    if files != 0:
        fail("the packed presentation carries files", None)
    (count,) = struct.unpack_from("<i", data, at)
    at += 4
    slides = []
    for _ in range(count):
        name = string()
        (seconds,) = struct.unpack_from("<i", data, at)
        at += 4
        length = blob()
        blob()
        slides.append((name, seconds, length))
    if at != len(data):
        fail("bytes follow the presentation's record", None)
    return version, title, slides


def main():
    host, work = sys.argv[1], sys.argv[2]
    project = synthetic_project(host, work)
    # The recordings go into the root's narration folder: inside the emptied work folder, a
    # rerun starts again from Demo.lvn.
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")
    common = ["--open", project, "--out", os.path.join(work, "open"), "--no-hud"]

    for expected in ("Demo.lvn", "Demo2.lvn"):
        result = run(host, *common, "--frames", "6", "--record-narration", "Demo")
        if result.returncode != 0 or "recording narration Demo" not in result.stdout or \
                ("narration saved as narration/" + expected) not in result.stdout:
            fail("the recording was not saved as " + expected, result)

    result = run(host, *common, "--frames", "2", "--record-narration", "../escape")
    if result.returncode == 0:
        fail("a recording named as a path was made", result)

    result = run(host, *common, "--frames", "2", "--narration", "Demo", "--snapshot", os.path.join(work, "played.png"))
    match = re.search(r"narration played: (\d+) records applied, ([\d.]+) s", result.stdout)
    if result.returncode != 0 or not match or int(match.group(1)) < 8:
        fail("the narration did not play", result)

    packed = os.path.join(work, "talk.lvp")
    result = run(host, "--make-presentation", packed, "Demo", "Demo2")
    if result.returncode != 0 or "2 slides" not in result.stdout:
        fail("the presentation was not packed", result)
    version, title, slides = read_presentation(packed)
    if version != 2 or title != "talk" or [s[0] for s in slides] != ["Demo", "Demo2"] or \
            min(s[2] for s in slides) < 2728:
        fail("the packed presentation reads %r" % ((version, title, slides),), None)

    result = run(host, *common, "--frames", "2", "--presentation", packed)
    if result.returncode != 0 or "playing presentation talk (2 slides)" not in result.stdout or \
            "presentation played: 2 slides" not in result.stdout:
        fail("the presentation did not play", result)
    print("narrations and presentations: recorded, played, packed and presented")


if __name__ == "__main__":
    main()
