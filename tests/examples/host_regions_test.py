#!/usr/bin/env python3
"""lumivox-host --open PROJECT --roi ... --mask ... --mask-stats ... --export-slices ...

A small synthetic volume is converted by the host's own job and opened in the window. A
region box is stored, a label stack (written here with tifffile) is stored as a whole-volume
region's mask and selected, its statistics are written as CSV and the volume is exported as
TIFF slices. The CSV's volumes and mean intensities must agree with numpy over the source
stack and the labels; the image slices must equal the source stack (zero beyond it), and the
mask slices are all 0 (nothing is painted into the mask octree). Malformed options are refused.
On a small volume the region box's wire and its size labels (white text on black, large enough
to read) show in the snapshot, given as six corners or as one comma-separated argument.

usage: host_regions_test.py HOST WORKDIR   (run under an X server)
"""

import csv
import glob
import os
import re
import sys

import numpy as np
import tifffile
from PIL import Image

from hostfixtures import SCRIPT_WINDOW, fail, run, synthetic_project


def main():
    host, work = sys.argv[1], sys.argv[2]
    project = synthetic_project(host, work)
    source = tifffile.imread(os.path.join(work, "job", "synthetic.tif"))
    nz, ny, nx = source.shape
    z, y, x = np.indices(source.shape)
    labels = np.zeros(source.shape, np.uint16)
    labels[(x - 30) ** 2 + (y - 40) ** 2 + (z - 20) ** 2 < 100] = 5
    labels[(x > 60) & (y < 20) & (z > 30)] = 7
    label_file = os.path.join(work, "labels.tif")
    tifffile.imwrite(label_file, labels)

    stats_file = os.path.join(work, "stats.csv")
    slices = os.path.join(work, "slices")
    result = run(host, "--window", SCRIPT_WINDOW, "--open", project, "--out", os.path.join(work, "open"), "--frames", "2",
                 "--no-hud", "--roi", "8", "8", "4", "60", "50", "30", "--mask", label_file, "--mask-stats", stats_file,
                 "--export-slices", slices)
    if result.returncode != 0:
        fail("the region run failed", result)
    for expected in (r"region 1 stored: [\d.]+  [KM]?B of data", r"stored as region 2 and selected",
                     r"2 stored region\(s\), region 2 selected", r"region 1: voxels \(8, 8, 4\) to \(60, 50, 30\)",
                     r"mask statistics of region 2: 3 mask id\(s\)"):
        if not re.search(expected, result.stdout):
            fail("missing line: " + expected, result)

    with open(stats_file, "rb") as raw:
        header = raw.read().split(b"\n")[0]
    if not header.startswith(b"Mask,Volume (") or b"\xb3)" not in header:
        fail("unexpected CSV header %r" % header)
    with open(stats_file, newline="", encoding="latin-1") as text:
        rows = {int(row["Mask"]): row for row in csv.DictReader(text)}
    if sorted(rows) != [0, 5, 7]:
        fail("unexpected mask ids %s" % sorted(rows))
    volume = {i: float(rows[i][next(k for k in rows[i] if k.startswith("Volume"))]) for i in rows}
    counts = {i: int((labels == i).sum()) for i in (5, 7)}
    if abs(volume[5] / volume[7] - counts[5] / counts[7]) > 1e-4:
        fail("volumes %s do not follow the label counts %s" % (volume, counts))
    for i in (5, 7):
        mean = float(rows[i]["Mean Intensity"])
        expected = float(source[labels == i].mean())
        if abs(mean - expected) > 1e-3 * max(1.0, expected):
            fail("mean intensity of %d: %g, numpy %g" % (i, mean, expected))

    images = sorted(glob.glob(os.path.join(slices, "Image", "*_Image_Z-*.tiff")))
    masks = sorted(glob.glob(os.path.join(slices, "Mask", "*_Mask_Z-*.tiff")))
    if len(images) < nz or len(images) != len(masks):
        fail("%d image and %d mask slices for %d source slices" % (len(images), len(masks), nz))
    for k in range(len(images)):
        image = tifffile.imread(os.path.join(slices, "Image", "synthetic_Image_Z-%d.tiff" % (k + 1)))
        mask = tifffile.imread(os.path.join(slices, "Mask", "synthetic_Mask_Z-%d.tiff" % (k + 1)))
        if mask.dtype != np.uint16 or mask.any():
            fail("mask slice %d is not all 0" % (k + 1))
        expected = np.zeros(image.shape, image.dtype)
        if k < nz:
            expected[:ny, :nx] = source[k]
        if not np.array_equal(image, expected):
            fail("image slice %d differs from the source" % (k + 1))

    for arguments, expected in ((["--open", project, "--roi", "1", "2", "3", "4", "5"], "--roi takes six"),
                                (["--frames", "2", "--mask-stats", stats_file], "need a project"),
                                (["--open", project, "--mode", "async", "--export-slices", slices], "use --mode manual")):
        result = run(host, *arguments)
        if result.returncode != 2 or expected not in result.stderr:
            fail("not refused: %s" % " ".join(arguments), result)

    # The region box is seen in the snapshot at the volume's scale: its orange wire and corner
    # markers, absent from the same small volume's snapshot without a region. The documented
    # corners (six arguments) and the one comma-separated argument both store their region.
    cube = os.path.join(work, "cube")
    if run(host, "--convert", "--size", "64x64x64", "--out", cube).returncode != 0:
        fail("the small volume did not convert")
    small = os.path.join(cube, "synthetic", "synthetic.lvg")
    wire, labels = {}, {}
    pictures = {}
    for name, corners, stored in (("plain", [], ""),
                                  ("spaces", ["--roi", "8", "8", "4", "60", "50", "30"], "(8, 8, 4) to (60, 50, 30)"),
                                  ("commas", ["--roi", "10,10,6,58,48,28"], "(10, 10, 6) to (58, 48, 28)")):
        picture = os.path.join(work, "roi-%s.png" % name)
        result = run(host, "--open", small, "--out", os.path.join(work, "open-small"), "--frames", "2", "--no-hud",
                     *corners, "--snapshot", picture)
        if result.returncode != 0:
            fail("the %s snapshot failed" % name, result)
        if stored and "voxels " + stored not in result.stdout:
            fail("--roi %s did not store the region" % " ".join(corners[1:]), result)
        rgb = np.asarray(Image.open(picture).convert("RGB")).astype(int)
        pictures[name] = rgb
        wire[name] = int(((rgb[..., 0] > rgb[..., 1] + 60) & (rgb[..., 0] > rgb[..., 2] + 80)).sum())
    if wire["plain"] != 0 or wire["spaces"] < 300 or wire["commas"] < 300:
        fail("orange wire pixels without a region and with one: %s" % wire)

    # The box's size labels are readable: black boxes (absent without a region) large enough to
    # hold white glyphs, so that white pixels stand inside or right beside each box's fill.
    def black(rgb):
        return rgb.max(axis=-1) < 12

    def bright(rgb):
        return rgb.min(axis=-1) > 180

    for name in ("spaces", "commas"):
        fill = black(pictures[name]) & ~black(pictures["plain"])
        near = np.zeros_like(fill)
        for dy in range(-2, 3):
            for dx in range(-2, 3):
                near |= np.roll(np.roll(fill, dy, axis=0), dx, axis=1)
        glyphs = bright(pictures[name]) & ~bright(pictures["plain"]) & near
        labels[name] = (int(fill.sum()), int(glyphs.sum()))
    if min(fill for fill, _ in labels.values()) < 400 or min(glyphs for _, glyphs in labels.values()) < 80:
        fail("size label fill and glyph pixels too few to read: %s" % labels)
    print("regions, statistics and slices agree with the source; the region box shows (%s) with its "
          "sizes readable (%s)" % (wire, labels))


if __name__ == "__main__":
    main()
