#!/usr/bin/env python3
"""lumivox-host --count end to end.

numpy writes Gaussian blobs of known centres as a TIFF stack (tifffile); the host converts it,
counts it with --count (the candidates printed, shown in magenta in the snapshot and then
committed: the reopened project exports them as red counting points), then a second conversion
with --count-csv, whose CSV rows are matched to the true centres with scipy's cKDTree.
Bad values of the options are refused, and so is a commit in demo mode, which saves nothing.

usage: host_autocount_test.py HOST WORKDIR   (run under an X server)
"""

import os
import re
import shutil
import sys

import numpy as np
import tifffile
from scipy.spatial import cKDTree

from hostfixtures import SCRIPT_WINDOW, fail, run

Z, Y, X = 48, 96, 96


def blobs(path):
    rng = np.random.default_rng(41)
    centres = []
    for z in range(8, Z - 7, 12):
        for y in range(8, Y - 7, 12):
            for x in range(8, X - 7, 12):
                centres.append((x + int(rng.integers(-1, 2)), y + int(rng.integers(-1, 2)), z))
    v = np.zeros((Z, Y, X))
    # Each blob is added within 12 voxels of its centre, where its tail has fallen below 1e-7
    # of the peak (a fraction of one grey level), as a product of three one-axis Gaussians.
    reach = 12
    for (x, y, z) in centres:
        window = [np.arange(max(c - reach, 0), min(c + reach + 1, n)) for c, n in ((z, Z), (y, Y), (x, X))]
        gz, gy, gx = (np.exp(-(axis - c) ** 2 / (2 * 2.0 ** 2)) for axis, c in zip(window, (z, y, x)))
        v[np.ix_(*window)] += gz[:, None, None] * gy[None, :, None] * gx[None, None, :]
    tifffile.imwrite(path, (1000 + 50000 * np.minimum(v, 1)).astype(np.uint16), photometric="minisblack")
    return np.array(centres, dtype=float)


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    centres = blobs(os.path.join(work, "blobs.tif"))
    result = run(host, "--convert", os.path.join(work, "blobs.tif"), "--out", os.path.join(work, "job"))
    if result.returncode != 0:
        fail("the conversion failed", result)
    project = os.path.join(work, "job", "blobs", "blobs.lvg")
    common = ["--open", project, "--frames", "3", "--no-hud", "--count-kernel", "4", "--count-threshold", "0.3"]

    # Demo mode, kept in the user's settings once toggled, saves no annotation: a count there
    # says that its candidates are not committed and fails, rather than reporting points the
    # project does not hold; --count-csv is refused before it counts and writes no file. (The
    # commits below find the project without a point of these runs.)
    refused_csv = os.path.join(work, "refused.csv")
    for option in (["--count"], ["--count-csv", refused_csv]):
        result = run(host, *common, "--window", SCRIPT_WINDOW, "--setting", "demoMode=True", *option)
        if (result.returncode != 1 or "candidate(s) are not committed: demo mode is on" not in result.stderr
                or "committed" in result.stdout or os.path.exists(refused_csv)):
            fail("%s in demo mode did not fail as uncommitted" % option[0], result)

    # The candidates sit inside the blobs, seen from across the room: at the scripts' usual window
    # they are a couple of pixels in all, too few to tell them from a picture that lost them.
    picture = os.path.join(work, "count.png")
    result = run(host, *common, "--window", "640x400", "--count", "--snapshot", picture)
    found = re.search(r"(\d+) candidates", result.stdout)
    if result.returncode != 0 or found is None:
        fail("the count failed", result)
    if abs(int(found.group(1)) - len(centres)) > len(centres) // 20:
        fail("%s candidates for %d blobs" % (found.group(1), len(centres)), result)
    from PIL import Image
    pixels = list(Image.open(picture).convert("RGB").getdata())
    magenta = sum(1 for r, g, b in pixels if r > 110 and b > 110 and g + 50 < min(r, b))
    if magenta == 0:
        fail("the snapshot shows no magenta candidates")
    print("count: %s candidates for %d blobs, %d magenta pixels" % (found.group(1), len(centres), magenta))

    # After the snapshot the candidates are committed: reopened, the project holds them as
    # counting points of the automatic count's colour.
    committed = re.search(r"committed (\d+) candidate\(s\): the project holds (\d+) counting point\(s\)",
                          result.stdout)
    if committed is None or committed.group(1) != found.group(1) or committed.group(2) != found.group(1):
        fail("the %s candidates were not committed" % found.group(1), result)
    kept = os.path.join(work, "kept.csv")
    result = run(host, "--open", project, "--window", SCRIPT_WINDOW, "--frames", "1", "--no-hud", "--export-counts",
                 kept)
    if result.returncode != 0:
        fail("the reopened project's points were not exported", result)
    lines = open(kept).read().split("\n")
    colours = [l.split(",")[0] for l in lines[lines.index("color,x,y,z") + 1:] if l]
    if len(colours) != int(found.group(1)) or set(colours) != {"Red"}:
        fail("the reopened project holds %d points of %s, not %s red ones"
             % (len(colours), sorted(set(colours)), found.group(1)))

    # Counting again (--count-csv after --count) finds the points committed before: the set holds
    # each once.
    again = os.path.join(work, "again.csv")
    result = run(host, *common, "--window", SCRIPT_WINDOW, "--count-csv", again)
    lines = open(again).read().split("\n") if os.path.exists(again) else []
    rows = [l for l in lines[lines.index("color,x,y,z") + 1:] if l] if "color,x,y,z" in lines else []
    if result.returncode != 0 or len(rows) != int(found.group(1)) or "counted before, kept once" not in result.stdout:
        fail("counting again: %d points where %s were committed once" % (len(rows), found.group(1)), result)

    # --count-csv commits at once and writes the points, here of a project counted once.
    result = run(host, "--convert", os.path.join(work, "blobs.tif"), "--out", os.path.join(work, "job-csv"))
    if result.returncode != 0:
        fail("the second conversion failed", result)
    common[1] = os.path.join(work, "job-csv", "blobs", "blobs.lvg")
    out = os.path.join(work, "count.csv")
    result = run(host, *common, "--window", SCRIPT_WINDOW, "--count-csv", out)
    if result.returncode != 0 or "committed" not in result.stdout:
        fail("the committed count failed", result)
    lines = open(out).read().split("\n")
    rows = [l.split(",") for l in lines[lines.index("color,x,y,z") + 1:] if l]
    points = np.array([[float(v) for v in r[1:]] for r in rows])
    # Scene units are voxels from the volume's centre here (voxel size 1).
    voxels = points + np.array([X, Y, Z]) / 2.0 - 0.5
    distance, index = cKDTree(voxels).query(centres, distance_upper_bound=1.0 + 1e-6)
    matched = len(set(index[np.isfinite(distance)]))
    if matched * 100 < len(centres) * 95 or (len(points) - matched) * 100 > len(centres) * 5:
        fail("%d of %d centres matched by %d points" % (matched, len(centres), len(points)))
    print("CSV: %d points, %d of %d centres within a voxel" % (len(points), matched, len(centres)))

    for bad in (["--count-kernel", "-1"], ["--count-threshold", "2"], ["--count-csv", "out.txt"]):
        result = run(host, "--open", project, "--count", *bad)
        if result.returncode != 2:
            fail("%s was not refused" % bad, result)
    print("host automatic counting: ok")


if __name__ == "__main__":
    main()
