#!/usr/bin/env python3
"""lumivox-host --import-counts / --proofread / --inject-counts / --export-counts end to end.

A small synthetic volume is converted by the host's own job. Counting points are imported from
a CSV file (a header, CRLF line ends, names and a numeric colour), proofread with a pass that
walks its regions, burnt into the mask and exported as CSV (with the session's statistics) and
as JSON, which Python's json reads once the comment block is cut off. A malformed file is
refused with exit status 1 and leaves the stored points as they were, as are tables of other
columns (x, y, z alone, a spreadsheet's with its row number first); a marker list of the
volume's voxels is imported with --vaa3d.

usage: host_counts_test.py HOST WORKDIR   (run under an X server)
"""

import json
import os
import sys

from hostfixtures import SCRIPT_WINDOW, fail, run, synthetic_project

POINTS = [("Red", -10.0, 5.0, 2.0), ("Red", 12.5, -3.0, -4.0), ("Green", 0.0, 0.0, 0.0),
          ("Red", 20.0, 20.0, 10.0), ("3", -20.0, -15.0, -8.0)]


def write(path, text):
    with open(path, "w", newline="") as f:
        f.write(text)
    return path


def csv_points(path):
    rows = []
    with open(path) as f:
        lines = f.read().split("\n")
    if "color,x,y,z" not in lines:
        fail("%s has no header" % path)
    for line in lines[lines.index("color,x,y,z") + 1:]:
        if line:
            name, x, y, z = line.split(",")
            rows.append((name, float(x), float(y), float(z)))
    return rows, lines


def main():
    host, work = sys.argv[1], sys.argv[2]
    project = synthetic_project(host, work)
    common = ["--open", project, "--frames", "3", "--no-hud"]
    # Runs that write no picture.
    quick = ["--window", SCRIPT_WINDOW, *common]

    source = write(os.path.join(work, "points.csv"),
                   "color,x,y,z\r\n" + "".join("%s,%g,%g,%g\r\n" % p for p in POINTS))
    out_csv = os.path.join(work, "out.csv")
    result = run(host, *common, "--import-counts", source, "--proofread", "1", "--inject-counts",
                 "--export-counts", out_csv, "--snapshot", os.path.join(work, "counts.png"))
    if result.returncode != 0:
        fail("the counting run failed", result)
    for expected in ("imported 5 counting point(s)", "proofread 1 of 1 region(s)",
                     "burnt 5 counting point(s) into the mask",
                     "counting points: Red 3, Orange 0, Yellow 0, Green 2, Cyan 0, Blue 0, Violet 0 (total 5)"):
        if expected not in result.stdout:
            fail("missing line: " + expected, result)

    # The snapshot shows the points: red and green dots where the grey volume has no colour.
    from PIL import Image
    picture = Image.open(os.path.join(work, "counts.png")).convert("RGB")
    pixels = list(picture.getdata())
    reds = sum(1 for r, g, b in pixels if r > 80 and g < 50 and b < 50)
    greens = sum(1 for r, g, b in pixels if g > 80 and r < 50 and b < 50)
    if reds == 0 or greens == 0:
        fail("the snapshot shows %d red and %d green pixels" % (reds, greens))
    print("snapshot: %d red and %d green pixels" % (reds, greens))

    rows, lines = csv_points(out_csv)
    if lines[0] != "/###" or "# 1 of 1 Regions Proofed" not in lines or "# Final Count: 5" not in lines:
        fail("the CSV export lacks the session's statistics: %s" % lines[:16])
    wanted = [("Green" if p[0] == "3" else p[0],) + p[1:] for p in POINTS]
    if sorted(rows) != sorted(wanted):
        fail("exported %s, imported %s" % (rows, wanted))
    print("CSV: %d points with the session's statistics" % len(rows))

    out_json = os.path.join(work, "out.json")
    result = run(host, *quick, "--export-counts", out_json)
    if result.returncode != 0:
        fail("the JSON export failed", result)
    text = open(out_json).read()
    if not text.startswith("/**\n* Proofreading Statistics\n"):
        fail("the JSON export has no statistics block")
    document = json.loads(text[text.index("**/") + 3:])
    counts = {e["color"]: e["count"] for e in document["countingList"]}
    if counts != {"Red": 3, "Orange": 0, "Yellow": 0, "Green": 2, "Cyan": 0, "Blue": 0, "Violet": 0}:
        fail("JSON counts %s" % counts)
    if len(document["countingPoints"]) != 5:
        fail("JSON points %s" % document["countingPoints"])
    print("JSON: counts %s" % counts)

    bad = write(os.path.join(work, "bad.csv"), "Red,1,2,3\nBlue,x,2,3\n")
    result = run(host, *quick, "--import-counts", bad)
    if result.returncode == 0 or "was refused" not in result.stderr:
        fail("a malformed file was not refused", result)
    result = run(host, *quick, "--export-counts", os.path.join(work, "kept.csv"))
    if result.returncode != 0 or "(total 5)" not in result.stdout:
        fail("the stored points did not survive the refused import", result)

    # Tables of other columns are refused naming the columns expected, and the stored points
    # stay: x, y, z alone (with and without a header), and a spreadsheet's export whose first
    # column is the row number (its numbers would have become colours).
    import csv
    spreadsheet = os.path.join(work, "sheet.csv")
    with open(spreadsheet, "w", newline="") as f:
        table = csv.writer(f)
        table.writerow(["", "x", "y", "z"])
        for number, point in enumerate(POINTS):
            table.writerow([number] + list(point[1:]))
    tables = [
        (write(os.path.join(work, "xyz.csv"), "x,y,z\n1,2,3\n4,5,6\n"), 'its columns are "x,y,z"'),
        (write(os.path.join(work, "bare.csv"), "1,2,3\n4,5,6\n"), "no line has the four columns color,x,y,z"),
        (spreadsheet, 'its columns are ",x,y,z"'),
    ]
    for table, reason in tables:
        result = run(host, *quick, "--import-counts", table)
        if result.returncode == 0 or "was refused" not in result.stderr or reason not in result.stdout + result.stderr:
            fail("%s was not refused with its reason" % table, result)
    result = run(host, *quick, "--export-counts", os.path.join(work, "kept2.csv"))
    if result.returncode != 0 or "(total 5)" not in result.stdout:
        fail("a refused table changed the stored points", result)
    print("tables of other columns were refused")

    # 96 x 96 x 48 voxels: the marker (10, 20, 30) lands at (-38, 28, 6) voxels from the centre.
    markers = write(os.path.join(work, "markers.csv"), "#x,y,z,radius\n10,20,30,1\n40,40,20,2\n")
    out_markers = os.path.join(work, "markers-out.csv")
    result = run(host, *quick, "--vaa3d", "--import-counts", markers, "--export-counts", out_markers)
    if result.returncode != 0 or "(total 2)" not in result.stdout:
        fail("the marker import failed", result)
    rows, _ = csv_points(out_markers)
    if ("Red", -38.0, 28.0, 6.0) not in rows:
        fail("marker positions %s" % rows)
    print("markers: %s" % rows)
    print("host counting points: ok")


if __name__ == "__main__":
    main()
