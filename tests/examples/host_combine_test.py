#!/usr/bin/env python3
"""lumivox-host --open A --attach B --attach-place ... --combine DIR --roi ... --extract DIR2

Two stacks written here (16-bit and 8-bit, of different sizes) are converted by the host and
opened in the window, the second attached, turned 90 degrees and moved. The combined volume
the host converts must equal, voxel for voxel, scipy.ndimage.affine_transform (order 0) of
the two source arrays onto the grid that covers both placements, computed here from the
placements the host prints. The region the host extracts with one channel must equal the
numpy slice of the main stack, and a malformed option is refused.

usage: host_combine_test.py HOST WORKDIR   (run under an X server, pylumivox on PYTHONPATH)
"""

import glob
import math
import os
import re
import shutil
import sys

import numpy as np
import pylumivox as p
import scipy.ndimage as ndimage
import tifffile

from hostfixtures import SCRIPT_WINDOW, fail, read_volume, run


def convert(host, work, name, array):
    stack = os.path.join(work, name + ".tif")
    tifffile.imwrite(stack, array)
    result = run(host, "--convert", stack, "--out", os.path.join(work, name))
    if result.returncode != 0:
        fail("the conversion of %s failed" % name, result)
    found = glob.glob(os.path.join(work, name, "**", "*.lvg"), recursive=True)
    if len(found) != 1:
        fail("no single project for %s: %s" % (name, found))
    return found[0]


def placement(stdout, which):
    match = re.search(r"placement %s: box (\d+) (\d+) (\d+) voxel (\S+) (\S+) (\S+) matrix((?: \S+){16})" % which,
                      stdout)
    if not match:
        fail("no placement of the %s project" % which)
    box = np.array([int(match.group(i)) for i in (1, 2, 3)])
    voxel = np.array([float(match.group(i)) for i in (4, 5, 6)])
    # Columns given, in single precision: the placement meant (a quarter turn, whole offsets)
    # is taken without the float rounding of its sine and scale.
    model = np.round(np.array([float(v) for v in match.group(7).split()]).reshape(4, 4).T, 6)
    return box, voxel, model


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    rng = np.random.default_rng(7)
    main_array = rng.integers(1, 60000, size=(12, 20, 24), dtype=np.uint16)
    attached_array = rng.integers(1, 250, size=(10, 14, 18), dtype=np.uint8)
    main_lvg = convert(host, work, "main", main_array)
    attached_lvg = convert(host, work, "attached", attached_array)

    combined_dir = os.path.join(work, "combined")
    region_dir = os.path.join(work, "region")
    result = run(host, "--window", SCRIPT_WINDOW, "--open", main_lvg, "--attach", attached_lvg,
                 "--attach-place", "9,-4,3,90",
                 "--combine", combined_dir, "--block-voxels", "4000000", "--roi", "2,3,1,20,17,9",
                 "--extract", region_dir, "--channels", "0", "--frames", "2", "--no-hud")
    if result.returncode != 0:
        fail("the combine run failed", result)
    for expected in (r"attached \S+ beside it: 1 channel\(s\), 1 frame\(s\)",
                     r"combined volume: \d+ x \d+ x \d+ voxels, 2 channel\(s\), 1 frame\(s\)",
                     r"wrote \S+combined\.lvg", r"region: 18 x 14 x 8 voxels, 1 channel\(s\), 1 frame\(s\)",
                     r"wrote \S+region\.lvg \(the colours of shader preset 0 copied\)"):
        if not re.search(expected, result.stdout):
            fail("missing line: " + expected, result)

    # The grid: the scene box around both placed boxes, as many points along its diagonal as
    # the longer project diagonal has voxels.
    sources = []
    scene_min = np.full(3, np.inf)
    scene_max = np.full(3, -np.inf)
    magnitude = 0.0
    for which, array in (("main", main_array), ("attached", attached_array)):
        box, voxel, model = placement(result.stdout, which)
        lower = -box * voxel / 2.0
        for corner in range(8):
            local = np.array([lower[a] * (-1 if corner >> a & 1 else 1) for a in range(3)] + [1.0])
            scene = (model @ local)[:3]
            scene_min, scene_max = np.minimum(scene_min, scene), np.maximum(scene_max, scene)
        magnitude = max(magnitude, float(np.linalg.norm(box)))
        padded = np.zeros(box[::-1], array.dtype)
        padded[: array.shape[0], : array.shape[1], : array.shape[2]] = array
        sources.append((padded, voxel, model, lower))
    extent = np.abs(scene_max - scene_min)
    length = float(np.linalg.norm(extent))
    points = magnitude * extent / length
    size = np.where(np.abs(points - np.round(points)) < 1e-3, np.round(points), np.floor(points)).astype(int)
    step = length / magnitude

    combined = read_volume(glob.glob(os.path.join(combined_dir, "**", "*.lvg"), recursive=True)[0], size[::-1], 2)
    if combined.shape[:3] != tuple(size[::-1]):
        fail("combined volume of shape %s, expected %s" % (combined.shape, tuple(size[::-1])))
    for channel, (padded, voxel, model, lower) in enumerate(sources):
        # Output grid point o (x, y, z) lies at scene_min + o * step; its voxel in the source is
        # floor(p), p = (inverse(model) (scene) - lower) / voxel, which scipy's rounding of the
        # voxel-centre coordinate p - 0.5 gives in "grid-constant" mode.
        inverse = np.linalg.inv(model)
        a = (inverse[:3, :3] * step) / voxel[:, None]
        # A point on a voxel boundary belongs to the upper voxel (the box is [min, max)): the
        # tiny shift makes scipy's rounding of the exact half take the same side.
        b = (inverse[:3, :3] @ scene_min + inverse[:3, 3] - lower) / voxel - 0.5 + 1e-7
        expected = ndimage.affine_transform(padded, a[::-1, ::-1], offset=b[::-1], output_shape=tuple(size[::-1]),
                                            order=0, mode="grid-constant", cval=0)
        got = combined[..., channel]
        wrong = int(np.count_nonzero(got != expected))
        if wrong != 0 or not expected.any():
            fail("channel %d: %d of %d voxels differ from scipy" % (channel, wrong, got.size))

    region = read_volume(glob.glob(os.path.join(region_dir, "**", "*.lvg"), recursive=True)[0], (8, 14, 18), 1)
    if not np.array_equal(region[..., 0], main_array[1:9, 3:17, 2:20]):
        fail("the extracted region differs from the numpy slice")

    refused = run(host, "--open", main_lvg, "--channels", "0,x")
    if refused.returncode != 2 or "--channels takes" not in refused.stderr:
        fail("a malformed channel list was not refused", refused)
    print("combined %s and the region agree with scipy and numpy" % (tuple(size),))


if __name__ == "__main__":
    main()
