#!/usr/bin/env python3
"""lumivox-host --record-narration NAME | --narration NAME | --make-presentation OUT NAME... |
--presentation FILE

A small synthetic volume is converted by the host's own job. A narration is recorded in it
(countdown, the project turned, a tone spoken) and saved; a second take of the same name is
saved as NAME2. Both are played back, packed into a presentation (read back here with the
struct module) and the presentation is played slide by slide. Names that are paths are refused.
The runs check no pixels: they draw in a small window, and all but one real-time playback run
on a fixed frame time, under which a narration ends after as many frames as its last record's
time needs, however slowly they are drawn.

usage: host_narration_test.py HOST WORKDIR   (run under an X server)
"""

import glob
import math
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


def last_record_time(path):
    """The time of the last record in a narration file's stream (docs/narration-file.md)."""
    data = open(path, "rb").read()
    at = 6
    for _ in range(2):
        (count,) = struct.unpack_from("<i", data, at)
        at += 4
        for _ in range(count):
            (length,) = struct.unpack_from("<i", data, at)
            at += 4 + length
    at += 4
    (length,) = struct.unpack_from("<Q", data, at)
    at += 8
    end = at + length
    time = None
    while at < end:
        time, size = struct.unpack_from("<dI", data, at)
        at += 12 + size
    if at != end or time is None:
        fail("the stream of %s does not end on a record" % path, None)
    return time


def main():
    host, work = sys.argv[1], sys.argv[2]
    project = synthetic_project(host, work)
    # The recordings go into the root's narration folder: inside the emptied work folder, a
    # rerun starts again from Demo.lvn.
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")
    window = ["--open", project, "--out", os.path.join(work, "open"), "--no-hud", "--window", "320x200"]
    frame = 0.25
    common = window + ["--frame-time", str(frame)]

    for expected in ("Demo.lvn", "Demo2.lvn"):
        result = run(host, *common, "--frames", "6", "--record-narration", "Demo")
        if result.returncode != 0 or "recording narration Demo" not in result.stdout or \
                ("narration saved as narration/" + expected) not in result.stdout:
            fail("the recording was not saved as " + expected, result)

    result = run(host, *common, "--frames", "2", "--record-narration", "../escape")
    if result.returncode == 0:
        fail("a recording named as a path was made", result)

    # Each frame advances playback by the frame time: the frame that reaches the last record's
    # time applies it, the next one finds the stream's end and stops.
    def library_file(name):
        found = glob.glob(os.path.join(os.environ["LUMIVOX_ROOT"], "**", "narration", name), recursive=True)
        if len(found) != 1:
            fail("the library holds %d files %s" % (len(found), name), None)
        return found[0]

    last = last_record_time(library_file("Demo.lvn"))
    expected = max(1, math.ceil(last / frame)) + 1
    result = run(host, *common, "--frames", "2", "--narration", "Demo", "--snapshot", os.path.join(work, "played.png"))
    match = re.search(r"narration played: (\d+) records applied, ([\d.]+) s in (\d+) frames", result.stdout)
    if result.returncode != 0 or not match or int(match.group(1)) < 8:
        fail("the narration did not play", result)
    if int(match.group(3)) != expected or abs(float(match.group(2)) - (expected - 1) * frame) > 0.06:
        fail("a narration whose last record is at %.2f s played %s s in %s frames of %.2f s, not %d frames" %
             (last, match.group(2), match.group(3), frame, expected), result)

    # Without a fixed frame time playback follows the clock, and still plays to its end.
    result = run(host, *window, "--frames", "2", "--narration", "Demo2")
    match = re.search(r"narration played: (\d+) records applied, ([\d.]+) s in (\d+) frames", result.stdout)
    if result.returncode != 0 or not match or int(match.group(1)) < 8 or \
            float(match.group(2)) < last_record_time(library_file("Demo2.lvn")) - 0.05:
        fail("the narration did not play to its end in real time", result)

    for bad in ("0", "-0.25", "0.6", "nan", "0.25s"):
        result = run(host, "--frame-time", bad, "--no-engine")
        if result.returncode != 2 or "--frame-time needs seconds" not in result.stderr:
            fail("--frame-time %s was not refused" % bad, result)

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
