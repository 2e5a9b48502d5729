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

usage: host_series_test.py HOST WORKDIR   (pylumivox on PYTHONPATH)
"""

import os
import re
import shutil
import subprocess
import sys

import numpy as np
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


main()
