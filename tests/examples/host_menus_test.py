#!/usr/bin/env python3
"""lumivox-host --menu main and --menu-action: the VR project list from the host.

--menu main makes the menu stack the start state and the project list, which then covers the
window: the snapshot's left tenth (the alphabet bar) and top strip (the list's buttons) are the
panel's dark greys instead of the scene. A --menu-action is sent as a click would send it and
the host prints the stack afterwards; an unknown menu is refused with status 2.

usage: host_menus_test.py HOST WORKDIR SOURCE_DIR   (run under an X server)
"""

import os
import shutil
import sys

from PIL import Image

from hostfixtures import fail, run


def panel_pixels(path):
    """Pixels of the left tenth that are the panel's grey (dark, neutral)."""
    image = Image.open(path).convert("RGB")
    width, height = image.size
    pixels = image.load()
    count = 0
    for y in range(int(0.2 * height), int(0.9 * height), 4):
        for x in range(2, int(0.1 * width), 4):
            r, g, b = pixels[x, y]
            if max(r, g, b) < 60 and max(r, g, b) - min(r, g, b) < 8:
                count += 1
    return count


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")

    shown = os.path.join(work, "menu.png")
    # The frame that brings the window to the front comes first; the list's panel then fades in
    # over the frames that follow.
    result = run(host, "--no-hud", "--menu", "main", "--menu-action", "sort_name", "--frames", "20",
                 "--snapshot", shown)
    if result.returncode != 0:
        fail("the host failed with --menu main", result)
    for line in ("Opened the project list", "Menu action sort_name",
                 "Menu stack: StartMenuState > MainMenuState"):
        if line not in result.stdout:
            fail("no line \"%s\"" % line, result)
    plain = os.path.join(work, "plain.png")
    result = run(host, "--no-hud", "--frames", "4", "--snapshot", plain)
    if result.returncode != 0:
        fail("the host failed without menus", result)
    menu, scene = panel_pixels(shown), panel_pixels(plain)
    if menu < 2 * max(scene, 1) or menu < 200:
        fail("the project list does not cover the window: %d panel pixels, %d without" % (menu, scene))

    result = run(host, "--menu", "nosuch")
    if result.returncode != 2 or "Unknown menu" not in result.stderr:
        fail("an unknown menu was not refused", result)
    print("ok")


if __name__ == "__main__":
    main()
