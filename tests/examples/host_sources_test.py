"""lumivox-host --convert as a newcomer uses it, on files written by pydicom and Pillow:
- a folder of two DICOM series (different sizes and spacings) lists both, converts the larger
  with a warning naming the other, or the one --series names; a file of a series converts its
  series; a missing series is one plain line and exit status 1;
- a folder of localizers (three series sharing one number, three orientations, written by
  DCMTK) lists each apart as 1.K and converts one of them alone, never a stack of all;
- the source's voxel size and unit are stored in the project and read back by --open, and
  --voxel-size overrides them; a source without a unit says it is unknown; a DICOM series with
  a scout and a missing slice stores the gap most of its files have (pydicom's positions on the
  normal), naming the other gaps;
- converting again into the same folder is refused, naming the project and --force, and leaves
  the project untouched; --force replaces it;
- a folder of PNG files with one stray DICOM file converts as the PNG series, naming the stray;
- the slice pictures are whole planes, upright, equal to the source plane scaled from its own
  range (8-bit and 16-bit alike), named by plane index and level.

usage: host_sources_test.py HOST WORKDIR
"""

import os
import re
import shutil
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "foundation", "voxels"))
import dicomfixtures  # noqa: E402
from hostfixtures import fail, run  # noqa: E402


def write_series(folder, number, description, volume, spacing, thickness, prefix):
    for z, plane in enumerate(volume):
        ds = dicomfixtures.dataset(plane.shape[0], plane.shape[1], 16, 16, False, number=z + 1,
                                   location=thickness * z, thickness=thickness, spacing=spacing)
        ds.SeriesNumber = number
        ds.SeriesDescription = description
        ds.PixelData = plane.astype("<u2").tobytes()
        ds.save_as(os.path.join(folder, "%s%03d.dcm" % (prefix, z)), write_like_original=False)


def expected_picture(plane):
    plane = plane.astype(np.float64)
    low, high = plane.min(), plane.max()
    return np.round((plane - low) * 65535.0 / (high - low)) if high > low else np.zeros(plane.shape)


def check_picture(path, plane, what):
    if not os.path.exists(path):
        fail("%s: no picture %s (found %s)" % (what, path, sorted(os.listdir(os.path.dirname(path)))))
    picture = np.array(Image.open(path)).astype(np.float64)
    if picture.shape != plane.shape:
        fail("%s: %s is %s, the plane %s" % (what, path, picture.shape, plane.shape))
    difference = np.abs(picture - expected_picture(plane)).max()
    if difference > 1:
        flipped = np.abs(picture - expected_picture(plane)[::-1]).max()
        fail("%s: %s differs from the source plane by %g (upside down: %g)" % (what, path, difference, flipped))


def converted(result, what):
    if result.returncode != 0 or "equals the reader's voxels" not in result.stdout:
        fail(what + " did not convert", result)
    return result


def one_plain_line(result, expected, what):
    lines = [line for line in result.stderr.splitlines() if line.strip()]
    if result.returncode != 1 or len(lines) != 1 or expected not in lines[0] or "LVASSERT" in result.stdout:
        fail("%s: expected exit status 1 and one line with '%s'" % (what, expected), result)


def voxel_size(text):
    found = re.findall(r"voxel size (\S+) x (\S+) x (\S+) (\S+)", text)
    if not found:
        return None
    *size, unit = found[-1]
    return [float(v) for v in size], unit


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    folder = os.path.join(work, "scans")
    os.makedirs(folder)
    rng = np.random.default_rng(83)
    axial = rng.integers(0, 4000, size=(10, 16, 20)).astype(np.uint16)
    sagittal = rng.integers(100, 300, size=(6, 12, 14)).astype(np.uint16)
    write_series(folder, 3, "axial", axial, (0.488, 0.488), 2.5, "a")
    write_series(folder, 7, "sagittal", sagittal, (0.7, 0.7), 1.25, "s")

    # The folder: both listed, the larger converted, the other named.
    out = os.path.join(work, "largest")
    result = converted(run(host, "--convert", folder, "--out", out), "the two-series folder")
    listing = result.stdout
    for expected in ('series 3: "axial", 10 file(s), 20 x 16 x 10', 'series 7: "sagittal", 6 file(s), 14 x 12 x 6'):
        if expected not in listing:
            fail("the series listing lacks '%s'" % expected, result)
    if "converting series 3, the largest" not in result.stderr or "series 7" not in result.stderr:
        fail("no warning naming the series converted and the other", result)
    check_picture(os.path.join(out, "scans-z0005-finest.png"), axial[5], "series 3")
    stored = voxel_size(result.stdout)
    if stored is None or not np.allclose(stored[0], [0.488, 0.488, 2.5], atol=1e-4) or stored[1] != "mm":
        fail("the stored voxel size is %s, not 0.488 x 0.488 x 2.5 mm" % (stored,), result)
    project = os.path.join(out, "scans", "scans.lvg")
    reopened = run(host, "--open", project, "--out", os.path.join(work, "reopened"))
    if reopened.returncode != 0 or voxel_size(reopened.stdout) != stored:
        fail("--open reads back %s, not %s" % (voxel_size(reopened.stdout), stored), reopened)

    # Nothing overwritten without --force; --force replaces.
    before = os.stat(project).st_mtime_ns
    refused = run(host, "--convert", folder, "--out", out, "--series", "7")
    one_plain_line(refused, '"scans"', "converting into a folder holding the project")
    if "--force" not in refused.stderr or os.stat(project).st_mtime_ns != before:
        fail("the refusal does not name --force, or the project changed", refused)
    forced = converted(run(host, "--convert", folder, "--out", out, "--series", "7", "--force"), "--force")
    check_picture(os.path.join(out, "scans-z0003-finest.png"), sagittal[3], "--series 7 --force")
    if "replacing the project" not in forced.stdout:
        fail("--force does not say it replaces the project", forced)

    # A file of a series converts its series; a series the folder lacks is refused.
    single = converted(run(host, "--convert", os.path.join(folder, "s002.dcm"), "--out", os.path.join(work, "file"),
                           "--slice", "4"), "a file of series 7")
    check_picture(os.path.join(work, "file", "s002-z0004-finest.png"), sagittal[4], "the series of s002.dcm")
    one_plain_line(run(host, "--convert", folder, "--out", os.path.join(work, "none"), "--series", "9"),
                   "holds no DICOM series 9", "--series 9")

    # --voxel-size overrides the source's and is read back.
    override = converted(run(host, "--convert", folder, "--out", os.path.join(work, "override"), "--voxel-size",
                             "2", "3", "4.5", "um"), "--voxel-size")
    if voxel_size(override.stdout) != ([2.0, 3.0, 4.5], "\u03bcm"):
        fail("--voxel-size 2 3 4.5 um stored %s" % (voxel_size(override.stdout),), override)

    # PNG files and one stray DICOM file: the PNG series, the stray named.
    pngs = os.path.join(work, "pngs")
    os.makedirs(pngs)
    stack = rng.integers(0, 256, size=(8, 18, 22)).astype(np.uint8)
    for z, plane in enumerate(stack):
        Image.fromarray(plane).save(os.path.join(pngs, "cells_%02d.png" % z))
    write_series(pngs, 1, "stray", axial[:1], (1.0, 1.0), 1.0, "stray")
    result = converted(run(host, "--convert", pngs, "--out", os.path.join(work, "png-job")), "the PNG folder")
    if "stray000.dcm" not in result.stderr:
        fail("the stray DICOM file is not named as left out", result)
    # PNG files give no unit: the console says it is unknown and how to give one.
    if "voxel size 1 x 1 x 1, unit unknown (--voxel-size X Y Z UNIT" not in result.stdout or "??" in result.stdout:
        fail("the PNG series' voxel size does not say its unit is unknown", result)
    check_picture(os.path.join(work, "png-job", "pngs-z0004-finest.png"), stack[4], "8-bit PNG series")

    # Localizers written by DCMTK: three series of one number, one orientation each. Listed
    # apart (N.K, orientation, UID), the largest converted as a volume of its own with its own
    # spacing, another picked by --series 1.2; the bare number is refused, naming 1.K.
    localizer = os.path.join(work, "localizer")
    planes = dicomfixtures.localizers(localizer)
    result = converted(run(host, "--convert", localizer, "--out", os.path.join(work, "loc-axial")), "the localizers")
    for expected in ('series 1.1: "localizer", 3 file(s), 16 x 16 x 3, axial, UID 1.2.826.0.1.3680043.8.498.1',
                     'series 1.2: "localizer", 2 file(s), 16 x 16 x 2, coronal',
                     'series 1.3: "localizer", 2 file(s), 16 x 16 x 2, sagittal'):
        if expected not in result.stdout:
            fail("the localizer listing lacks '%s'" % expected, result)
    if "converting series 1.1, the largest" not in result.stderr or "series 1.2, 1.3" not in result.stderr:
        fail("no warning naming the series converted and the others", result)
    stored = voxel_size(result.stdout)
    if stored is None or not np.allclose(stored[0], [0.5, 0.5, 2.0], atol=1e-4):
        fail("the axial localizers store %s, not 0.5 x 0.5 x 2 mm" % (stored,), result)
    check_picture(os.path.join(work, "loc-axial", "localizer-z0001-finest.png"), planes["axial"][1],
                  "axial localizer")
    coronal = converted(run(host, "--convert", localizer, "--out", os.path.join(work, "loc-coronal"), "--series",
                            "1.2", "--slice", "1"), "--series 1.2")
    if "converting DICOM series 1.2 (2 file(s))" not in coronal.stdout:
        fail("--series 1.2 does not convert the two coronal files", coronal)
    check_picture(os.path.join(work, "loc-coronal", "localizer-z0001-finest.png"), planes["coronal"][1],
                  "coronal localizer")
    one_plain_line(run(host, "--convert", localizer, "--out", os.path.join(work, "loc-none"), "--series", "1"),
                   "holds 3 DICOM series numbered 1; --series 1.K picks one", "--series 1")
    # A file given by name is its own series: --series naming another is refused, its own number
    # converts it.
    axial = os.path.join(localizer, sorted(os.listdir(localizer))[0])
    one_plain_line(run(host, "--convert", axial, "--out", os.path.join(work, "loc-file"), "--series", "7"),
                   "it is a file of DICOM series 1, not 7; --series picks a series of a folder", "a file, --series 7")
    converted(run(host, "--convert", axial, "--out", os.path.join(work, "loc-file"), "--series", "1"),
              "a file, --series 1")

    # A scout 202.5 mm off and a missing slice along an oblique normal: the project stores the gap
    # most of the files have, as pydicom's positions on the normal give it (read back by --open),
    # and the warning names the other gaps.
    uneven = os.path.join(work, "uneven")
    planes, voxel, gaps = dicomfixtures.uneven_series(uneven)
    out = os.path.join(work, "uneven-job")
    result = converted(run(host, "--convert", uneven, "--out", out), "the unevenly spaced series")
    reopened = run(host, "--open", os.path.join(out, "uneven", "uneven.lvg"), "--out", os.path.join(work, "uneven-open"))
    stored = voxel_size(reopened.stdout)
    if reopened.returncode != 0 or stored is None or not np.allclose(stored[0], voxel, atol=1e-4) or stored[1] != "mm":
        fail("the unevenly spaced series stores %s, not %s mm" % (stored, voxel), reopened)
    for gap in gaps:
        if abs(gap - voxel[2]) > 1e-3 and "%g mm between" % gap not in result.stdout + result.stderr:
            fail("the warning does not name the gap of %g mm" % gap, result)
    check_picture(os.path.join(out, "uneven-z0003-finest.png"), planes[3], "the unevenly spaced series")
    print("host sources passed")


if __name__ == "__main__":
    main()
