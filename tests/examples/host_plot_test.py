#!/usr/bin/env python3
"""lumivox-host --open PROJECT --plot CSV --snapshot: a table is imported and plotted.

A small synthetic volume is converted by the host's own job; the example table is imported
into it with --plot: the host must print the table's rows and columns, and the snapshot must
show the plot's colours (the legend's green, the points) that the volume alone does not. An
emptied copy of the table (empty, or only blank lines) is refused with its reason (status 1)
and the stored table stays, plotted at the next opening. A table of two columns is refused
(status 1). A table R writes in UTF-16 without a byte-order mark, its row names first
without a header field, is read row for row, and the axis of its row names bounds its labels.
--plot outside manual mode is refused (status 2).

usage: host_plot_test.py HOST TABLE WORKDIR   (run under an X server)
"""

import os
import sys

from PIL import Image

from hostfixtures import PICTURE_WINDOW, SCRIPT_WINDOW, fail, run, synthetic_project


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

    # An emptied copy of the table, and one of blank lines, are refused with their reason, and
    # the table stored under that name stays: the project still opens with its plot.
    for folder, text, reason in (("emptied", "", "the file is empty"),
                                 ("blanked", "\r\n\n  \n", "the file holds only blank lines")):
        os.makedirs(os.path.join(work, folder), exist_ok=True)
        emptied = os.path.join(work, folder, "cells.csv")
        with open(emptied, "w", newline="") as handle:
            handle.write(text)
        result = run(host, "--window", PICTURE_WINDOW, "--open", project, "--out", os.path.join(work, "open-" + folder),
                     "--plot", emptied)
        if result.returncode != 1 or "was not imported" not in result.stderr:
            fail("a table without columns (%s) was not refused" % folder, result)
        if "Refused table '%s': %s, so it has no columns" % (emptied, reason) not in result.stdout:
            fail("the table without columns (%s) was refused without its reason" % folder, result)
    png = os.path.join(work, "kept.png")
    result = run(host, "--window", PICTURE_WINDOW, "--open", project, "--out", os.path.join(work, "open-kept"), "--frames", "5",
                 "--no-hud", "--snapshot", png)
    if result.returncode != 0:
        fail("the run after the refusals failed", result)
    kept = saturated(Image.open(png).convert("RGB"))
    print("strongly coloured pixels after the refused empty tables: %d" % kept)
    if kept < volume + 20:
        fail("the stored plot was lost to a refused empty table")

    narrow = os.path.join(work, "narrow.csv")
    with open(narrow, "w") as handle:
        handle.write("a,b\n1,2\n")
    result = run(host, "--window", PICTURE_WINDOW, "--open", project, "--out", os.path.join(work, "open-narrow"), "--plot", narrow)
    if result.returncode != 1 or "was not imported" not in result.stderr:
        fail("a two-column table was not refused", result)
    if "Refused table '%s': line 1, its header, holds fewer than 3 fields" % narrow not in result.stdout:
        fail("the refused table's cause and line were not told", result)
    # A table as R's write.table(df, sep = ",", fileEncoding = "UTF-16LE") writes it: UTF-16
    # without a byte-order mark, a header without a field for the row names, each row its
    # quoted row name first, Inf and NA bare. Every row is read, the row names the first column;
    # their axis draws a bounded number of labels and says so.
    rows = 300
    r_table = os.path.join(work, "r-cells.csv")
    lines = ['"area","volume","kind"']
    for r in range(rows):
        lines.append('"cell %03d",%s,%d,"%s"' % (r, "Inf" if r == 7 else "%.1f" % (r * 0.5), r % 11,
                                                  "NA" if r == 9 else "round flat".split()[r % 2]))
    with open(r_table, "wb") as handle:
        handle.write(("\n".join(lines) + "\n").encode("utf-16-le"))
    result = run(host, "--window", SCRIPT_WINDOW, "--open", project, "--out", os.path.join(work, "open-r"),
                 "--frames", "2", "--verbose", "--plot", r_table)
    if result.returncode != 0:
        fail("the table R writes was not plotted", result)
    if "r-cells.csv: %d rows, 4 columns" % rows not in result.stdout:
        fail("the table R writes was not read row for row, its row names a column", result)
    if "column '' holds %d texts; its axis labels 16 of them" % rows not in result.stdout:
        fail("the axis of the row names did not bound its labels, or did not say so", result)
    result = run(host, "--window", PICTURE_WINDOW, "--open", project, "--mode", "async", "--plot", table)
    if result.returncode != 2 or "use --mode manual" not in result.stderr:
        fail("--plot outside manual mode was not refused", result)
    print("the table is imported and plotted")


if __name__ == "__main__":
    main()
