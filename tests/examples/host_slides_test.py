#!/usr/bin/env python3
"""lumivox-host --slides / --tv / --export-slides / --import-slides / --library.

Three pictures (a 4000 x 3000 red one first) in a folder named Talk become the active slide
show: the room's screen then shows slide 0, written with --tv; read with PIL it is the picture
stored at 1080 x 810 on its 3:2 canvas (1215 x 810), red in the middle and black at the left
edge. The show is exported (entries checked with Python's zipfile), imported under another
library root, and --library lists it with its numbers.

usage: host_slides_test.py HOST WORKDIR   (run under an X server)
"""

import json
import os
import shutil
import sys
import zipfile

from PIL import Image

from hostfixtures import SCRIPT_WINDOW, fail, run


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    talk = os.path.join(work, "Talk")
    os.makedirs(talk)
    for name, size, colour in (("a.png", (4000, 3000), (220, 20, 20)), ("b.png", (300, 200), (20, 220, 20)),
                               ("c.png", (640, 360), (20, 20, 220))):
        Image.new("RGB", size, colour).save(os.path.join(talk, name))
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")

    tv = os.path.join(work, "tv.png")
    result = run(host, "--window", SCRIPT_WINDOW, "--slides", talk, "--tv", tv, "--frames", "3", "--no-hud")
    if result.returncode != 0 or "showing slide 0: a.png" not in result.stdout:
        fail("--slides failed", result)
    screen = Image.open(tv).convert("RGB")
    if screen.size != (1215, 810):
        fail("the screen is %s, not 1215 x 810" % (screen.size,), result)
    if screen.getpixel((607, 405)) != (220, 20, 20) or screen.getpixel((10, 405)) != (0, 0, 0):
        fail("the screen does not show slide 0 centred: %s %s" % (screen.getpixel((607, 405)),
                                                                  screen.getpixel((10, 405))), result)

    out = os.path.join(work, "exported")
    result = run(host, "--window", SCRIPT_WINDOW, "--export-slides", "Talk", out, "--frames", "1", "--no-hud")
    if result.returncode != 0:
        fail("--export-slides failed", result)
    with zipfile.ZipFile(out + ".lvSlides") as archive:
        names = [info.filename for info in archive.infolist()]
        if names != ["a.png", "b.png", "c.png", "indices.json"]:
            fail("archive entries %s" % names, result)
        if any(info.compress_type != zipfile.ZIP_STORED for info in archive.infolist()):
            fail("an entry is compressed", result)
        indices = json.loads(archive.read("indices.json"))
        if [(entry["path"], entry["index"]) for entry in indices] != [("a.png", 0), ("b.png", 1), ("c.png", 2)]:
            fail("indices %s" % indices, result)
        if Image.open(archive.open("a.png")).size != (1080, 810):
            fail("the stored picture is not 1080 x 810", result)

    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "other-root")
    result = run(host, "--window", SCRIPT_WINDOW, "--import-slides", out + ".lvSlides", "--library", "--frames", "1", "--no-hud")
    if result.returncode != 0 or "as supplemental/exported with 3 item(s)" not in result.stdout:
        fail("--import-slides failed", result)
    for line in ("0  supplemental/exported\n", "2  supplemental/exported/c.png\n"):
        if line not in result.stdout:
            fail("--library does not list %r" % line, result)

    result = run(host, "--window", SCRIPT_WINDOW, "--import-slides", os.path.join(work, "missing.lvSlides"), "--frames", "1", "--no-hud")
    if result.returncode == 0:
        fail("a missing archive was imported", result)
    print("host slides: ok")


if __name__ == "__main__":
    main()
