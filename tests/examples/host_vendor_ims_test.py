"""lumivox-host --convert on Imaris files in the vendor's layouts, each written here with h5py
(tests/support/make_ims.py) and read back with h5py as the oracle:

- six channels: the project holds the first four, equal to h5py's, and a warning names the two
  left out; --channels 5,0 converts those two, in that order; the same holds for another
  reader's source (a TIFF hyperstack of six channels, tifffile as the oracle);
- the vendor's minimal layout (the size only in the channel group's ImageSizeX/Y/Z) converts
  with its size and voxel size;
- shuffled, LZ4-compressed data sets convert equal to h5py's values; where the filter plugin
  cannot be found (HDF5_PLUGIN_PATH naming an empty folder) the file is refused naming the
  filter, and nothing is written;
- a chunk that cannot be decompressed fails the conversion (exit status 1) and leaves no
  project behind, never a project of zeros.

The vendor's own sample files (../shared/vendor-samples/ims beside the repository, or the
folder LUMIVOX_VENDOR_SAMPLES names) convert as h5py reads them after the layout description
(ResolutionLevel 0 cropped to ImageSizeX/Y/Z, voxel (ExtMax - ExtMin) / size); without the
folder that part is skipped, saying so.

usage: host_vendor_ims_test.py HOST WORKDIR MAKE_IMS SAMPLES
"""

import os
import re
import shutil
import subprocess
import sys

import h5py
import numpy as np
import tifffile

from hostfixtures import fail, limit, read_volume


def run(host, work, source, *extra, env=None, job=None):
    name = os.path.splitext(os.path.basename(source))[0]
    out = os.path.join(work, (job or name) + "-job")
    # Blocks large enough for one block, which read_volume reads.
    result = subprocess.run([host, "--convert", source, "--out", out, "--force", "--block-voxels", "1048576", *extra],
                            capture_output=True, text=True, timeout=limit(300), env=env)
    return result, os.path.join(out, name, name + ".lvg")


def peer(path, channels, frame=0):
    """h5py's reading: level 0 of the frame, cropped to the size, as (z, y, x, channel)."""
    with h5py.File(path, "r") as f:
        image = f["DataSetInfo/Image"].attrs
        first = f["DataSet/ResolutionLevel 0/TimePoint 0/Channel 0"].attrs
        size = [int(b"".join((image if k in image else first)[k if k in image else "ImageSize" + k]))
                for k in ("Z", "Y", "X")]
        planes = [f["DataSet/ResolutionLevel 0/TimePoint %d/Channel %d/Data" % (frame, c)][: size[0], : size[1],
                                                                                          : size[2]]
                  for c in channels]
        extent = [float(b"".join(image["ExtMax%d" % a])) - float(b"".join(image["ExtMin%d" % a])) for a in range(3)]
    voxel = [extent[0] / size[2], extent[1] / size[1], extent[2] / size[0]]
    return np.stack(planes, axis=-1), voxel


def converts_equal(host, work, source, channels, *extra, env=None, frames=1):
    result, lvg = run(host, work, source, *extra, env=env)
    if result.returncode != 0 or "equals the reader's voxels" not in result.stdout:
        fail("%s did not convert" % source, result)
    expected, voxel = peer(source, channels)
    stored = read_volume(lvg, expected.shape[:3], len(channels))
    if stored.shape != expected.shape or not np.array_equal(stored, expected):
        fail("%s: the project's voxels %s are not h5py's %s" % (source, stored.shape, expected.shape), result)
    if " %d frame(s)" % frames not in result.stdout:
        fail("%s: not %d frame(s)" % (source, frames), result)
    said = re.search(r"voxel size ([-+.e0-9]+) x ([-+.e0-9]+) x ([-+.e0-9]+)", result.stdout)
    if said is None or not np.allclose([float(v) for v in said.groups()], voxel, rtol=1e-4):
        fail("%s: the voxel size is not h5py's %s" % (source, voxel), result)
    return result


def refused(result, lvg, *words):
    if result.returncode != 1:
        fail("exit status %d, not 1" % result.returncode, result)
    for word in words:
        if word not in result.stderr:
            fail("the refusal does not say '%s'" % word, result)
    if "HDF5-DIAG" in result.stdout + result.stderr:
        fail("the library's error stack is printed", result)
    if os.path.exists(os.path.dirname(lvg)):
        fail("a project is left behind: %s" % os.path.dirname(lvg), result)


def main():
    host, work, make_ims, samples = sys.argv[1:5]
    samples = os.environ.get("LUMIVOX_VENDOR_SAMPLES", samples)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    made = {}
    for kind in ("six", "minimal", "lz4", "badchunk"):
        made[kind] = os.path.join(work, kind + ".ims")
        subprocess.run(["/usr/bin/python3", make_ims, made[kind], kind, "u2"], check=True)

    result = converts_equal(host, work, made["six"], [0, 1, 2, 3])
    if not re.search(r"warning: \S*six\.ims holds 6 channels and a project four: channels 0 to 3 are converted; "
                     r"left out: 4 \(Channel 5: C4\), 5 \(Channel 6: C5\)", result.stderr):
        fail("six channels: no warning naming the two left out", result)
    result = converts_equal(host, work, made["six"], [5, 0], "--channels", "5,0")
    if "converting channel(s) 5 (Channel 6: C5), 0 (Channel 1: C0) of 6; left out: 1" not in result.stdout:
        fail("--channels 5,0: the channels taken are not said", result)
    result, lvg = run(host, work, made["six"], "--channels", "6")
    if result.returncode != 1 or "--channels: " not in result.stderr or "holds 6 channel(s)" not in result.stderr:
        fail("--channels 6 of six channels is not refused", result)
    print("six channels: the first four with the others named; --channels picks")

    # The same for another reader: an ImageJ hyperstack of six channels, tifffile's oracle.
    hyper = os.path.join(work, "six.tif")
    planes = ((np.arange(3 * 6 * 10 * 12).reshape(3, 6, 10, 12) * 7) % 251).astype(np.uint8)  # z, c, y, x
    tifffile.imwrite(hyper, planes, imagej=True, metadata={"axes": "ZCYX"})
    result, lvg = run(host, work, hyper, "--channels", "4,1", job="six-tif")
    if result.returncode != 0 or "converting channel(s) 4 (Channel 5), 1 (Channel 2) of 6; left out: 0" \
            not in result.stdout:
        fail("a TIFF hyperstack of six channels: --channels 4,1 is not taken", result)
    stored = read_volume(lvg, (3, 10, 12), 2)
    if not np.array_equal(stored, np.moveaxis(tifffile.imread(hyper)[:, [4, 1]], 1, -1)):
        fail("a TIFF hyperstack of six channels: the project is not tifffile's channels 4 and 1", result)
    result, _ = run(host, work, hyper, job="six-tif-default")
    if "holds 6 channels and a project four" not in result.stderr or "left out: 4 (Channel 5), 5 (Channel 6)" \
            not in result.stderr:
        fail("a TIFF hyperstack of six channels: the channels left out are not named", result)
    print("a TIFF hyperstack of six channels: the same")

    converts_equal(host, work, made["minimal"], [0])
    print("the vendor's minimal layout converts with its size and voxel size")

    converts_equal(host, work, made["lz4"], [0])
    empty = os.path.join(work, "no-plugins")
    os.makedirs(empty, exist_ok=True)
    result, lvg = run(host, work, made["lz4"], env=dict(os.environ, HDF5_PLUGIN_PATH=empty), job="lz4-without-plugin")
    refused(result, lvg, "compressed with the HDF5 filter 32004 (LZ4)", "hdf5-filter-plugin")
    print("LZ4: converts with the plugin, refused naming the filter without it")

    result, lvg = run(host, work, made["badchunk"])
    refused(result, lvg, "the conversion failed")
    print("a chunk that cannot be read fails the conversion, nothing kept")

    folder = os.path.join(samples, "ims")
    if not os.path.isdir(folder):
        print("the vendor's sample files: %s is absent; skipped" % folder)
        return 0
    converts_equal(host, work, os.path.join(folder, "Minimal_IMS_File.ims"), [0])
    converts_equal(host, work, os.path.join(folder, "iw_u16_lz4.ims"), [0])
    converts_equal(host, work, os.path.join(folder, "iw_u16_c3_t2.ims"), [0, 1, 2], frames=2)
    print("the vendor's sample files convert as h5py reads them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
