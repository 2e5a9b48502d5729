"""lumivox-host --convert given one file of a numbered series.

Series of PNG, JPEG and single-page TIFF files are written with Pillow (an independent
writer), named so that name order and numeric order differ (z_10 after z_9). Given any one
file, the host prints the series template and the files in numeric order and converts them;
the finest box it reads back must equal the source, which the host checks itself, also where
the file is named without its folder from within it. A series of
CMYK JPEG files (Adobe's marker, as PIL writes them) is stored as the RGB that PIL's
convert("RGB") gives. A
time-lapse export named with two numbers (t1_z01.png ... t2_z05.png, created so that the time
points interleave in the folder's listing) given by t1_z01.png converts t1's planes in z order
(read back from the project) and the host names the pattern it took, t1_z<1>.png; --key picks
the other number to order by. A cut-off JPEG and a PNG of another size in a series are each
told in one warning naming the file.

Numbered series as users leave them (numbered_layouts): a number missing from a PNG, JPEG or TIFF
series leaves its plane empty, every file at its number, as tifffile reads a sequence of files by
their numbers (PIL's reading of each file placed so for PNG and JPEG), said in one line naming
the missing numbers; files numbered in steps keep their step; a few files numbered far apart stack
one after another, said. A series of single planes one of which differs (pages, bits, size) is
refused naming the file and how it differs; numbered stacks of one header are the time points of
one series, as tifffile reads the sequence, and a stack given among others that differ from it
converts alone, naming them.

usage: host_series_test.py HOST WORKDIR   (pylumivox on PYTHONPATH)
"""

import os
import re
import shutil
import subprocess
import sys

import numpy as np
import tifffile
from PIL import Image

from hostfixtures import limit, read_volume


def fail(message, result=None):
    print("FAIL:", message)
    if result is not None:
        print("--- stdout\n" + result.stdout + "--- stderr\n" + result.stderr)
    sys.exit(1)


def run(host, work, picked, *extra):
    out = os.path.join(work, "job-" + os.path.basename(os.path.dirname(picked)))
    result = subprocess.run([host, "--convert", picked, "--out", out, "--block-voxels", "4096", *extra],
                            capture_output=True, text=True, timeout=limit(300))
    return result


def listed(result):
    return [os.path.basename(line.strip()) for line in result.stdout.splitlines()
            if re.match(r"^lumivox-host:\s+/", line)]


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    count = 12
    for ext, mode in (("png", "L"), ("jpg", "RGB"), ("tif", "I;16")):
        folder = os.path.join(work, ext)
        os.makedirs(folder)
        for z in range(1, count + 1):
            if mode == "I;16":
                img = Image.new(mode, (40, 30))
                img.putdata([(x * 1000 + z * 7) % 65536 for x in range(40 * 30)])
            else:
                img = Image.new(mode, (40, 30), (z * 20) % 256 if mode == "L" else ((z * 20) % 256, 5, 9))
            img.save(os.path.join(folder, "cell_2020_z%d.%s" % (z, ext)))
        result = run(host, work, os.path.join(folder, "cell_2020_z3.%s" % ext))
        if result.returncode != 0:
            fail(ext + ": the conversion failed", result)
        if "series template cell_2020_z<0>." + ext not in result.stdout:
            fail(ext + ": no template line", result)
        names = listed(result)
        if names != ["cell_2020_z%d.%s" % (z, ext) for z in range(1, count + 1)]:
            fail(ext + ": files not in numeric order: %s" % names, result)
        if "equals the reader's voxels" not in result.stdout:
            fail(ext + ": the box read back differs", result)

    # Given by a name without its folder, from within the folder, the file still brings its
    # series: a user converting in the folder of the scans types no path.
    folder = os.path.join(work, "png")
    out = os.path.join(work, "job-relative")
    result = subprocess.run([host, "--convert", "cell_2020_z3.png", "--out", out, "--block-voxels", "16384"],
                            capture_output=True, text=True, timeout=limit(300), cwd=folder)
    if result.returncode != 0:
        fail("relative name: the conversion failed", result)
    lvg = [os.path.join(root, f) for root, _, files in os.walk(out) for f in files if f.endswith(".lvg")]
    stored = read_volume(lvg[0], (count, 30, 40), 1)[..., 0]
    expected = np.stack([np.asarray(Image.open(os.path.join(folder, "cell_2020_z%d.png" % z)))
                         for z in range(1, count + 1)])
    if not np.array_equal(stored, expected):
        fail("relative name: the stored planes are not the series'", result)

    # A CMYK JPEG series (Adobe's marker and inverted values, as PIL and print tools write it) is
    # stored as the RGB PIL converts it to.
    folder = os.path.join(work, "cmyk")
    os.makedirs(folder)
    expected = []
    for z in range(1, 4):
        values = bytes((i * 29 + z * 40) % 256 for i in range(16 * 12 * 4))
        path = os.path.join(folder, "print_%d.jpg" % z)
        Image.frombytes("CMYK", (16, 12), values).save(path, quality=95)
        back = Image.open(path)
        if back.mode != "CMYK" or "adobe" not in back.info:
            fail("PIL did not write an Adobe CMYK JPEG")
        expected.append(np.asarray(back.convert("RGB")))
    result = run(host, work, os.path.join(folder, "print_1.jpg"))
    if result.returncode != 0:
        fail("cmyk: the conversion failed", result)
    lvg = [os.path.join(root, f) for root, _, files in os.walk(work + "/job-cmyk") for f in files
           if f.endswith(".lvg")]
    stored = read_volume(lvg[0], (3, 12, 16), 4)
    if stored.shape[-1] != 3:
        fail("cmyk: stored with %d channels, not as RGB" % stored.shape[-1], result)
    worst = int(np.abs(stored.astype(int) - np.stack(expected).astype(int)).max())
    if worst > 1:
        fail("cmyk: the stored RGB differs from PIL's by up to %d" % worst, result)

    # Two varying numbers: the planes of the given file's time point, in z order.
    folder = os.path.join(work, "timelapse")
    os.makedirs(folder)
    planes = {}
    for z in range(5, 0, -1):
        for t in (2, 1):
            plane = ((np.arange(12 * 16).reshape(12, 16) + t * 100 + z * 20) % 256).astype(np.uint8)
            planes[t, z] = plane
            Image.fromarray(plane).save(os.path.join(folder, "t%d_z%02d.png" % (t, z)))
    result = run(host, work, os.path.join(folder, "t1_z01.png"))
    if result.returncode != 0:
        fail("time lapse: the conversion failed", result)
    if "series template t<0>_z<1>.png, 2 key position(s); files t1_z<1>.png (numbered by <1>)" not in result.stdout:
        fail("time lapse: the pattern taken is not named", result)
    names = listed(result)
    if names != ["t1_z%02d.png" % z for z in range(1, 6)]:
        fail("time lapse: not t1's planes in z order: %s" % names, result)
    lvg = [os.path.join(root, f) for root, _, files in os.walk(work + "/job-timelapse") for f in files
           if f.endswith(".lvg")]
    stored = read_volume(lvg[0], (5, 12, 16), 1)[..., 0]
    expected = np.stack([planes[1, z] for z in range(1, 6)])
    if not np.array_equal(stored, expected):
        fail("time lapse: the stored planes are not t1's in z order", result)
    # --key 0 orders by t instead, z kept at the given file's 01.
    result = run(host, work, os.path.join(folder, "t1_z01.png"), "--key", "0", "--force")
    if result.returncode != 0 or "files t<0>_z01.png (numbered by <0>)" not in result.stdout or \
            listed(result) != ["t1_z01.png", "t2_z01.png"]:
        fail("time lapse: --key 0 does not order by t with z kept", result)
    print("host series: PNG, JPEG and TIFF series converted in numeric order; a CMYK JPEG series as PIL's RGB; "
          "a time lapse gives the given time point's planes; --key picks the key")

    # A file of a series that is cut off or of another size is told in one warning naming it,
    # although the host reads its plane twice (to convert it and to check what was written).
    for ext, words in (("jpg", r"s_2\.jpg: libjpeg: Premature end of JPEG file"),
                       ("png", r"s_2\.png: 50 x 30 does not match the series' 50 x 40")):
        folder = os.path.join(work, "faulty-" + ext)
        os.makedirs(folder)
        for z in range(4):
            plane = (np.arange(40 * 50).reshape(40, 50) * (z + 1) % 256).astype(np.uint8)
            Image.fromarray(plane if ext == "jpg" or z != 2 else plane[:30]).save(os.path.join(folder, "s_%d.%s" % (z, ext)))
        if ext == "jpg":
            data = open(os.path.join(folder, "s_2.jpg"), "rb").read()
            open(os.path.join(folder, "s_2.jpg"), "wb").write(data[:len(data) * 2 // 3])
        result = run(host, work, os.path.join(folder, "s_0.%s" % ext))
        said = [line for line in result.stdout.splitlines() if re.search(words, line)]
        if result.returncode != 0 or len(said) != 1 or not said[0].startswith("W: "):
            fail("faulty %s: '%s' is not one warning (%d lines)" % (ext, words, len(said)), result)
    print("a cut-off JPEG and a PNG of another size in a series: one warning each")
    numbered_layouts(host, work)


def write_numbered(folder, stem, numbers, ext, plane, **options):
    """Writes plane(n) as stem%03d.ext for each number n (PIL for PNG and JPEG, tifffile for TIFF);
    the paths in the order of their numbers."""
    os.makedirs(folder, exist_ok=True)
    paths = []
    for n in numbers:
        path = os.path.join(folder, "%s%03d.%s" % (stem, n, ext))
        if ext == "tif":
            tifffile.imwrite(path, plane(n), photometric="minisblack", **options)
        else:
            Image.fromarray(plane(n)).save(path, **options)
        paths.append(path)
    return paths


def placed_by_number(paths, numbers, step=1):
    """PIL's reading of each file, at (number - first) / step; zeros where no file is."""
    planes = [np.asarray(Image.open(path)) for path in paths]
    volume = np.zeros(((numbers[-1] - numbers[0]) // step + 1,) + planes[0].shape, planes[0].dtype)
    for n, plane in zip(numbers, planes):
        volume[(n - numbers[0]) // step] = plane
    return volume


def stored(result, out, shape, frame=0):
    lvg = [os.path.join(root, f) for root, _, files in os.walk(out) for f in files if f.endswith(".lvg")]
    if len(lvg) != 1:
        fail("no single project in %s" % out, result)
    return read_volume(lvg[0], shape, 1, frame)[..., 0]


def numbered_layouts(host, work):
    y, x = np.mgrid[0:6, 0:7]
    grey = lambda n: ((y * 30 + x * 7 + n * 11) % 256).astype(np.uint8)
    deep = lambda n: (y * 1000 + x * 10 + n * 7 + 300).astype(np.uint16)
    signed = lambda n: (y * 100 - x * 40 + n * 3 - 200).astype(np.int16)
    stack = lambda n: np.stack([deep(n * 10 + z) for z in range(3)])
    root = os.path.join(work, "numbered")
    missing_4 = [1, 2, 3, 5, 6]

    def tiff_sequence(paths):
        # tifffile reads a sequence by the numbers of its names: a missing number is zeros.
        return tifffile.TiffSequence(paths, pattern=r"_(\d+)").asarray()

    # name, files written (the first is given), the voxels expected (z, y, x) or frames of them,
    # the words the console must say (None: converted without a word of it), refused.
    rows = []
    for ext, plane in (("png", grey), ("jpg", grey), ("tif", deep)):
        paths = write_numbered(os.path.join(root, "gap-" + ext), "plane_", missing_4, ext, plane,
                               **({"quality": 95} if ext == "jpg" else {}))
        expected = tiff_sequence(paths) if ext == "tif" else placed_by_number(paths, missing_4)
        rows.append(("a missing number, " + ext, paths, expected,
                     r"misses 1 number\(s\) among its 5 files numbered 1 to 6: 4; each stands empty in its place",
                     False))
    paths = write_numbered(os.path.join(root, "gap-int16"), "plane_", missing_4, "tif", signed)
    values = tiff_sequence(paths).astype(np.int64)
    rows.append(("a missing number, int16", paths, (values - min(values.min(), 0)).astype(np.uint16),
                 r"misses 1 number", False))
    # Numbered in steps of ten (a writer numbering by position): 30 is missing, nothing between.
    # (tifffile's pattern reading counts every integer: 41 planes.)
    tens = [0, 10, 20, 40]
    paths = write_numbered(os.path.join(root, "steps"), "z_", tens, "png", grey)
    rows.append(("numbered in steps of 10, 30 missing", paths, placed_by_number(paths, tens, 10),
                 r"misses 1 number\(s\) among its 4 files numbered 0 to 40 \(numbered in steps of 10\): 30;", False))
    # Three files numbered far apart are no volume of 897 empty planes: stacked, and said so.
    far = [1, 2, 900]
    paths = write_numbered(os.path.join(root, "far"), "z_", far, "png", grey)
    rows.append(("three files numbered 1, 2, 900", paths, np.stack([grey(n) for n in far]),
                 r"misses 897 number\(s\) among its 3 files numbered 1 to 900: 3, 4, 5, 6, 7 and 892 more; the "
                 r"files are stacked one after another", False))
    # Single planes one of which differs from the first: refused naming it and how.
    for what, odd, words in (("3 pages", lambda: np.stack([grey(2)] * 3), "it has 3 pages, s_000.tif 1"),
                             ("16 bits", lambda: deep(2), "it has 16 bits a sample, s_000.tif 8"),
                             ("another size", lambda: grey(2)[:4], "it has 7 x 4 pixels, s_000.tif 7 x 6")):
        folder = os.path.join(root, "differs-" + what.replace(" ", "-"))
        paths = write_numbered(folder, "s_", [0, 1, 3], "tif", grey)
        paths.insert(2, os.path.join(folder, "s_002.tif"))
        tifffile.imwrite(paths[2], odd(), photometric="minisblack")
        rows.append(("a member of " + what, paths, None,
                     r"TIFF file s_002\.tif is inconsistent with the series' first file s_000\.tif: " + words, True))
    # A time-lapse saved one stack a time point: its frames, as tifffile reads the sequence; with
    # a time point missing, that frame is empty.
    for what, numbers in (("stacks a time point", [0, 1, 2, 3]), ("stacks, time point 2 missing", [0, 1, 3])):
        folder = os.path.join(root, what.replace(" ", "-").replace(",", ""))
        paths = write_numbered(folder, "tl_t", numbers, "tif", stack)
        frames = tifffile.TiffSequence(paths, pattern=r"_t(\d+)").asarray()
        rows.append((what, paths, list(frames), "misses 1 number" if len(numbers) == 3 else
                     "each a stack: the time points", False))
    # A stack among numbered stacks of other headers is a volume of its own.
    folder = os.path.join(root, "other-stacks")
    paths = write_numbered(folder, "cells", [1, 2], "tif", stack)
    tifffile.imwrite(paths[1], stack(2)[:2], photometric="minisblack")
    rows.append(("stacks of other pages", paths, tifffile.imread(paths[0]),
                 r"cells001\.tif is converted alone, not as a time point of the stacks numbered like it: "
                 r"cells002\.tif differs from it: it has 2 pages, cells001\.tif 3", False))

    for name, paths, expected, words, refused in rows:
        out = os.path.join(work, "job-numbered-" + re.sub(r"[^a-z0-9]+", "-", name))
        result = subprocess.run([host, "--convert", paths[0], "--out", out, "--block-voxels", "1048576"],
                                capture_output=True, text=True, timeout=limit(300))
        console = result.stdout + result.stderr
        if refused:
            if result.returncode == 0 or not re.search(words, console):
                fail("%s: not refused saying '%s'" % (name, words), result)
            print(name + ": refused:", re.search(words, console).group(0))
            continue
        if result.returncode != 0:
            fail(name + ": the conversion failed", result)
        said = [line for line in console.splitlines() if re.search(words, line)]
        if len(said) != 1:
            fail("%s: '%s' is not said once (%d times)" % (name, words, len(said)), result)
        frames = expected if isinstance(expected, list) else [expected]
        for t, volume in enumerate(frames):
            got = stored(result, out, volume.shape, t)
            worst = int(np.abs(got.astype(np.int64) - volume.astype(np.int64)).max())
            # libjpeg-turbo decodes for PIL as for the reader; a step of 1 is left to rounding.
            if got.shape != volume.shape or worst > (1 if ".jpg" in paths[0] else 0):
                fail("%s: frame %d is not the peer's reading (worst difference %d)" % (name, t, worst), result)
        print("%s: %d frame(s) of %s as the peer reads them; said: %s" % (name, len(frames), frames[0].shape,
                                                                          said[0].strip()))


main()
