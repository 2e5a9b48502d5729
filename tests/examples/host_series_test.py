"""lumivox-host --convert given one file of a numbered series.

Series of PNG, JPEG and single-page TIFF files are written with Pillow (an independent
writer), named so that name order and numeric order differ (z_10 after z_9). Given any one
file, the host prints the series template and the files in numeric order and converts them;
the finest box it reads back must equal the source, which the host checks itself. With two
varying numbers, --key 1 orders by the second one.

usage: host_series_test.py HOST WORKDIR
"""

import os
import re
import shutil
import subprocess
import sys

from PIL import Image

from hostfixtures import limit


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

    # Two varying numbers: by default ordered by t (one file per t), with --key 1 by z.
    folder = os.path.join(work, "twokeys")
    os.makedirs(folder)
    for t in (1, 2):
        for z in (1, 2, 3):
            Image.new("L", (16, 16), t * 50 + z).save(os.path.join(folder, "s_t%d_z%d.png" % (t, z)))
    result = run(host, work, os.path.join(folder, "s_t1_z1.png"), "--key", "1")
    if result.returncode != 0 or "s_t<0>_z<1>" not in result.stdout:
        fail("two keys: the conversion failed", result)
    names = listed(result)
    if [n[-6:] for n in names] != ["z1.png", "z2.png", "z3.png"]:
        fail("two keys: --key 1 does not order by z: %s" % names, result)
    print("host series: PNG, JPEG and TIFF series converted in numeric order; --key picks the key")


main()
