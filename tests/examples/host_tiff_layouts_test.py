"""lumivox-host --convert over TIFF files in the layouts microscopes' software writes, each
against tifffile's reading of it (tests/support/tifflayoutfiles.py writes them and says where
tifffile's series stands for the reading and where its pages do): ImageJ stacks of one
directory followed by every image (a z-stack, a big-endian hyperstack; one cut short is refused
naming the bytes it lacks), ScanImage files (the vendor sample of 2 channels and 5 slices, a
time series, volumes, frames per slice, frames averaged before saving; averages of no whole
frame, kept flyback frames and pages of no whole slice refused naming why), Zeiss LSM files (a
z-stack, a time series of stacks of 3 channels, a time series of planes, with thumbnails; one
without, named .tif; an x-z scan refused) and MetaMorph STK files (a z-stack, a time series
named .tif; one cut short refused). Each converted row stores tifffile's voxels (signed samples
raised by the stack's minimum) in its slices, channels and time points, and LSM's voxel size.

usage: host_tiff_layouts_test.py HOST WORKDIR [SAMPLES]   (pylumivox on PYTHONPATH; SAMPLES,
or LUMIVOX_VENDOR_SAMPLES, the vendor sample folder whose tiff/ sample is a row)
"""

import os
import re
import shutil
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hostfixtures import converted_shape, fail, limit, read_volume  # noqa: E402
from tifflayoutfiles import rows, vendor_samples  # noqa: E402


def project_of(out, path):
    name = os.path.splitext(os.path.basename(path))[0]
    return os.path.join(out, name, name + ".lvg")


def main():
    host, work = sys.argv[1], sys.argv[2]
    # A sanitized build preloads its runtime into this interpreter, which loads the module; the
    # host carries its own: the programs this test starts go without it.
    os.environ.pop("LD_PRELOAD", None)
    samples = sys.argv[3] if len(sys.argv) > 3 and os.path.isdir(os.path.join(sys.argv[3], "tiff")) else \
        vendor_samples()
    shutil.rmtree(work, ignore_errors=True)
    table = rows(os.path.join(work, "files"), samples)
    if not any("the sample" in name for name, _, _ in table):
        print("the ScanImage sample is not beside the repository: its row is left out")
    for index, (name, path, expected) in enumerate(table):
        out = os.path.join(work, "out%02d" % index)
        result = subprocess.run([host, "--convert", path, "--out", out, "--block-voxels", "65536"],
                                capture_output=True, text=True, timeout=limit(300))
        if expected[0] == "refused":
            if result.returncode == 0 or expected[1] not in result.stderr:
                fail("%s: not refused with '%s'" % (name, expected[1]), result)
            print("%-55s refused: %s" % (name, expected[1]))
            continue
        values, voxel = expected[1], expected[2]
        frames, depth, height, width, channels = values.shape
        if result.returncode != 0 or converted_shape(result) != (depth, height, width) or \
                " %d frame(s)" % frames not in result.stdout:
            fail("%s: not converted as %d time point(s) of %s (%s)"
                 % (name, frames, (depth, height, width), converted_shape(result)), result)
        lvg = project_of(out, path)
        for t in range(frames):
            stored = read_volume(lvg, (depth, height, width), channels, t)
            if stored.shape[-1] != channels or not np.array_equal(stored.astype(np.int64), values[t]):
                fail("%s: time point %d of the project is not tifffile's reading (%d channel(s))"
                     % (name, t, channels), result)
        if voxel is not None:
            said = re.search(r"voxel size ([^ ]+) x ([^ ]+) x ([^ ]+) [\u00b5\u03bc]m", result.stdout)
            if said is None or not np.allclose([float(v) for v in said.groups()], voxel, rtol=1e-4):
                fail("%s: the voxel size is not %s" % (name, voxel), result)
        print("%-55s %d time point(s) of %d x %d x %d, %d channel(s), as tifffile reads it"
              % (name, frames, width, height, depth, channels))
    print("host TIFF layouts test passed: %d rows" % len(table))


if __name__ == "__main__":
    main()
