#!/usr/bin/env python3
"""lumivox-host's presenter options in a headset state of the scripted VR device.

--display-panel: the widget gallery floats on the curved virtual display; the right hand's
ray rests on its check box (which shows the hover frame and the cursor) and the trigger
unchecks it: the check box's action arrives and its yellow fill is gone from the picture.
examples/vr/podium.vrs presses three podium buttons with the trigger: the teleprompter and
the studio camera go on (the camera's preview takes the captured frames) and a recording
starts. --teleprompter shows a text file on the board one unit before the eyes, a dark board
with light text in the middle of the view.

usage: host_studio_test.py HOST WORKDIR   (run under an X server, from the build folder)
"""

import os
import re
import shutil
import sys

from PIL import Image

from hostfixtures import SCRIPT_WINDOW, fail, run

SOURCE = os.path.dirname(os.path.abspath(__file__))


def count(path, box, test):
    image = Image.open(path).convert("RGB")
    pixels = image.load()
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if test(pixels[x, y]))


def yellow(p):
    return p[0] > 200 and p[1] > 200 and p[2] < 160


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")

    before = os.path.join(work, "panel-before.png")
    after = os.path.join(work, "panel-after.png")
    script = os.path.join(work, "panel.vr")
    with open(script, "w") as f:
        # The hand at the head, turned to the check box: 0.15 rad left and 0.31 up on the
        # cylinder of radius 1.175.
        f.write("headset oculus\nhead 0 1.7 0\nright 0 1.7 0 8.6 14.9 0\nframe 4\nsnapshot %s\n"
                "right press 4\nframe 6\nright release 4\nframe 8\nsnapshot %s\n" % (before, after))
    result = run(host, "--vr-script", script, "--display-panel", "WidgetGallery.xml", "--no-hud", "--frames", "3")
    if result.returncode != 0 or "gui action toggle gallery checked 0" not in result.stdout:
        fail("the trigger did not press the check box on the display", result)
    # The check box's fill, inside its hover frame, at about (527, 271) of the 1200 x 800 mirror.
    box = (514, 259, 540, 284)
    filled, cleared = count(before, box, yellow), count(after, box, yellow)
    if filled < 300 or cleared > 30:
        fail("the check box did not change on the display (%d then %d yellow pixels)" % (filled, cleared), result)
    if count(before, (330, 200, 870, 590), lambda p: p[0] > 200 and p[1] < 60 and p[2] < 60) < 1000:
        fail("the panel is not shown on the curved display", result)

    end = os.path.join(work, "podium.png")
    result = run(host, "--window", SCRIPT_WINDOW, "--vr-script",
                 os.path.join(SOURCE, "..", "..", "examples", "vr", "podium.vrs"), "--podium", "--no-hud", "--frames",
                 "300", "--snapshot", end)
    lines = result.stdout
    if result.returncode != 0 or "podium: shown, mode Recorder" not in lines or "narration recording" not in lines:
        fail("the podium's record button did not start a recording", result)
    # (The recording's thumbnail capture takes the capture receiver while the take starts, so
    # the camera's preview size is not checked here.)
    if "teleprompter: " not in lines or "studio camera: on, preview" not in lines:
        fail("the podium did not switch the teleprompter and the studio camera on", result)

    text = os.path.join(work, "script.txt")
    with open(text, "w") as f:
        f.write("Good morning. " * 40)
    board = os.path.join(work, "board.png")
    script = os.path.join(work, "look.vr")
    with open(script, "w") as f:
        f.write("headset oculus\nhead 0 1.7 0\nframe 4\nsnapshot %s\n" % board)
    result = run(host, "--vr-script", script, "--teleprompter", text, "--no-hud", "--frames", "3")
    shown = re.search(r"teleprompter: a text, (\d+) characters laid out", result.stdout)
    if result.returncode != 0 or not shown or int(shown.group(1)) < len("Good morning. " * 40):
        fail("--teleprompter did not show the text", result)
    centre = (450, 300, 750, 500)
    dark = count(board, centre, lambda p: max(p) < 40)
    light = count(board, centre, lambda p: min(p) > 150)
    if dark < 20000 or light < 200:
        fail("no board with text before the eyes (%d dark, %d light pixels)" % (dark, light), result)
    print("the panel, the podium's buttons and the board worked in the headset")


if __name__ == "__main__":
    main()
