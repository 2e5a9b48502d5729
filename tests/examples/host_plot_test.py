#!/usr/bin/env python3
"""lumivox-host --open PROJECT --plot CSV --snapshot: a table is imported and plotted.

A small synthetic volume is converted by the host's own job; the example table is imported
into it with --plot: the host must print the table's rows and columns, and the snapshot must
show the plot's colours (the legend's green, the points) that the volume alone does not. A
table of two columns is refused (status 1); --plot outside manual mode is refused (status 2).

usage: host_plot_test.py HOST TABLE WORKDIR   (run under an X server)
"""

import os
import sys

from PIL import Image

from hostfixtures import PICTURE_WINDOW, fail, run, synthetic_project


def saturated(picture):
    """Pixels of a strong pure colour (one channel well above the other two)."""
    count = 0
    for r, g, b in picture.getdata():
        top = max(r, g, b)
        if top > 90 and sorted((r, g, b))[1] * 2 < top:
            count += 1
    return count


def main():
    host, table, work = sys.argv[1], sys.argv[2], sys.argv[3]
    project = synthetic_project(host, work)

    pictures = {}
    for name, extra in (("volume", []), ("plot", ["--plot", table])):
        png = os.path.join(work, name + ".png")
        result = run(host, "--window", PICTURE_WINDOW, "--open", project, "--out", os.path.join(work, "open-" + name), "--frames", "5",
                     "--no-hud", "--snapshot", png, *extra)
        if result.returncode != 0:
            fail("the %s run failed" % name, result)
        if name == "plot" and "cells.csv: 24 rows, 6 columns" not in result.stdout:
            fail("the table's size was not printed", result)
        pictures[name] = Image.open(png).convert("RGB")

    volume, plot = saturated(pictures["volume"]), saturated(pictures["plot"])
    print("strongly coloured pixels: %d without the plot, %d with it" % (volume, plot))
    if plot < volume + 20:
        fail("the plot does not show in the snapshot")

    narrow = os.path.join(work, "narrow.csv")
    with open(narrow, "w") as handle:
        handle.write("a,b\n1,2\n")
    result = run(host, "--window", PICTURE_WINDOW, "--open", project, "--out", os.path.join(work, "open-narrow"), "--plot", narrow)
    if result.returncode != 1 or "was not imported" not in result.stderr:
        fail("a two-column table was not refused", result)
    if "Refused table '%s': line 1, its header, holds fewer than 3 fields" % narrow not in result.stdout:
        fail("the refused table's cause and line were not told", result)
    result = run(host, "--window", PICTURE_WINDOW, "--open", project, "--mode", "async", "--plot", table)
    if result.returncode != 2 or "use --mode manual" not in result.stderr:
        fail("--plot outside manual mode was not refused", result)
    print("the table is imported and plotted")


if __name__ == "__main__":
    main()
