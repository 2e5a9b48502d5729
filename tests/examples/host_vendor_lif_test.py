"""lumivox-host --convert on LIF files in the layout LAS X writes, written here with struct and
numpy after the format's description alone (UTF-16 XML of elements with DimensionDescription
and Memory elements, named memory blocks written in another order than the images), with numpy
as the oracle of what readlif gives:

- the file's images are listed and the first is converted, a warning naming the others;
  --series N converts image N, N.K tile K of a mosaic image, and a label the file does not hold
  is refused naming those it holds;
- an x-z image of time points is a plane of x by z in frames; a stack recorded top-down (negative
  Length) keeps the planes in the stored order; the voxel size is |Length| / (n - 1);
- a dimension the volume does not hold (emission wavelengths) is read at index 0 and said;
- an x-t line scan is one plane of x by t (a kymograph, as LAS X and readlif show it), its time
  axis said; a dimension of BytesInc 0 and a LOF file named .lif are refused saying so.

The vendor's sample files (../shared/vendor-samples/lif beside the repository, or the folder
LUMIVOX_VENDOR_SAMPLES names) convert with the sizes and voxel sizes readlif gives; without the
folder that part is skipped, saying so.

usage: host_vendor_lif_test.py HOST WORKDIR SAMPLES
"""

import os
import re
import shutil
import struct
import subprocess
import sys

import numpy as np

from hostfixtures import converted_shape, fail, limit, read_volume


def dimension(dim_id, n, length, inc, unit="m"):
    return ("<DimensionDescription DimID=\"%d\" NumberOfElements=\"%d\" Origin=\"0\" Length=\"%s\" Unit=\"%s\" "
            "BitInc=\"0\" BytesInc=\"%d\"/>" % (dim_id, n, length, unit, inc))


def image(name, block, size, resolution, channels, dims, stamps):
    channel_xml = "".join("<ChannelDescription DataType=\"0\" ChannelTag=\"0\" Resolution=\"%d\" LUTName=\"%s\" "
                          "BytesInc=\"%d\"/>" % (resolution, lut, inc) for lut, inc in channels)
    # The older form of the time-stamp list: one element per stamp.
    stamp_xml = "".join("<TimeStamp HighInteger=\"30\" LowInteger=\"%d\"/>" % k for k in range(stamps))
    return ("<Element Name=\"%s\"><Data><Image><ImageDescription><Channels>%s</Channels><Dimensions>%s</Dimensions>"
            "</ImageDescription><TimeStampList>%s</TimeStampList></Image></Data>"
            "<Memory Size=\"%d\" MemoryBlockID=\"%s\"/><Children/></Element>"
            % (name, channel_xml, "".join(dims), stamp_xml, size, block))


def memory_block(name, data):
    encoded = name.encode("utf-16-le")
    return struct.pack("<IIBQBI", 0x70, 0, 0x2A, len(data), 0x2A, len(encoded) // 2) + encoded + data


def write_lif(path):
    """Three images; returns each one's voxels as numpy arrays (readlif's planes)."""
    rng = np.random.default_rng(7)
    # 1: x-z with 3 time points, 8-bit; z recorded top-down.
    xz = rng.integers(0, 256, size=(3, 16, 24), dtype=np.uint8)  # t, z, x
    # 2: x-y-z, two 16-bit channels, 3 emission wavelengths; per wavelength each channel's stack.
    stack = rng.integers(0, 65536, size=(3, 2, 4, 10, 12), dtype=np.uint16)  # lambda, c, z, y, x
    # 3: x-y planes, 3 tiles of a mosaic.
    tiles = rng.integers(0, 256, size=(3, 9, 11), dtype=np.uint8)  # tile, y, x
    images = [
        image("xz-t", "MemBlock_40", xz.nbytes, 8, [("Gray", 0)],
              [dimension(1, 24, "2.3e-005", 1), dimension(3, 16, "-1.5e-005", 24), dimension(4, 3, "6.1", 384, "s")], 3),
        image("stack-lambda", "MemBlock_41", stack.nbytes, 12, [("Green", 0), ("Red", 960)],
              [dimension(1, 12, "5.5e-006", 2), dimension(2, 10, "4.5e-006", 24), dimension(3, 4, "6e-006", 240),
               dimension(5, 3, "1e-007", 1920)], 24),
        image("tiles", "MemBlock_42", tiles.nbytes, 8, [("Gray", 0)],
              [dimension(1, 11, "1e-005", 1), dimension(2, 9, "8e-006", 11), dimension(10, 3, "0", 99)], 1),
    ]
    xml = ("<LMSDataContainerHeader Version=\"2\"><Element Name=\"run\"><Data><Experiment/></Data>"
           "<Memory Size=\"0\" MemoryBlockID=\"MemBlock_1\"/><Children>" + "".join(images)
           + "</Children></Element></LMSDataContainerHeader>").encode("utf-16-le")
    with open(path, "wb") as f:
        f.write(struct.pack("<iiBI", 0x70, len(xml) + 5, 0x2A, len(xml) // 2) + xml)
        f.write(memory_block("MemBlock_1", b""))
        # The blocks in another order than the images: each is found by its name.
        f.write(memory_block("MemBlock_42", tiles.tobytes()))
        f.write(memory_block("MemBlock_40", xz.tobytes()))
        f.write(memory_block("MemBlock_41", stack.tobytes()))
    return xz, stack, tiles


def write_one(path, dims, data, stamps=1):
    """A LIF file of one 8-bit image of the dimensions, its voxels `data` (bytes)."""
    xml = ("<LMSDataContainerHeader Version=\"2\"><Element Name=\"one\"><Data><Experiment/></Data>"
           "<Memory Size=\"0\" MemoryBlockID=\"MemBlock_1\"/><Children>"
           + image("scan", "MemBlock_2", len(data), 8, [("Gray", 0)], dims, stamps)
           + "</Children></Element></LMSDataContainerHeader>").encode("utf-16-le")
    with open(path, "wb") as f:
        f.write(struct.pack("<iiBI", 0x70, len(xml) + 5, 0x2A, len(xml) // 2) + xml)
        f.write(memory_block("MemBlock_1", b""))
        f.write(memory_block("MemBlock_2", data))


def write_lof(path):
    """The opening of a LOF file, LAS X's export of one image: the same test value and length,
    its text the name of its kind, then its own layout."""
    kind = "LMS_Object_File".encode("utf-16-le")
    header = struct.pack("<I", len(kind) // 2) + kind + struct.pack("<iI", 2, 0) + b"\0" * 32
    with open(path, "wb") as f:
        f.write(struct.pack("<iiB", 0x70, len(header) + 1, 0x2A) + header + bytes(range(256)) * 4)


def line_scan_and_refusals(host, work):
    """An x-t line scan is one plane of x by t, its time said; a dimension whose elements all
    lie at one place (BytesInc 0) and a LOF file under a .lif name are refused naming why."""
    rng = np.random.default_rng(11)
    lines = rng.integers(0, 256, size=(300, 40), dtype=np.uint8)  # t, x
    scan = os.path.join(work, "linescan.lif")
    write_one(scan, [dimension(1, 40, "2e-005", 1), dimension(4, 300, "1.5", 40, "s")], lines.tobytes(), 300)
    # readlif and LAS X: one plane, x by t (a kymograph); its rows take the x size.
    result, lvg = converts(host, work, scan, "linescan", (1, 300, 40), 1, (20 / 39,) * 3)
    if not re.search(r"is an x-t line scan: it is stored as one plane of x by t, its 300 rows the time points",
                     result.stdout + result.stderr):
        fail("the line scan's time axis is not said", result)
    same(lvg, lines[np.newaxis, :, :, np.newaxis], 0, "x-t line scan", result)
    print("x-t line scan: one plane of 40 x 300, its time said")

    still = os.path.join(work, "still.lif")
    write_one(still, [dimension(1, 24, "2e-005", 1), dimension(2, 16, "2e-005", 0)], bytes(24))
    lof = os.path.join(work, "export.lif")
    write_lof(lof)
    cases = [(still, "its dimension 2 (y positions) has 16 elements at a byte increment (BytesInc) of 0"),
             (lof, "is a LOF file (its header says LMS_Object_File)")]
    for path, words in cases:
        result, _ = run(host, work, path, "refused-" + os.path.basename(path))
        if result.returncode == 0 or words not in result.stdout + result.stderr:
            fail("%s is not refused saying '%s'" % (os.path.basename(path), words), result)
        print(os.path.basename(path) + ": refused,", words)


def run(host, work, path, job, *extra):
    out = os.path.join(work, job)
    result = subprocess.run([host, "--convert", path, "--out", out, "--force", "--block-voxels", "1048576", *extra],
                            capture_output=True, text=True, timeout=limit(300))
    name = os.path.splitext(os.path.basename(path))[0]
    return result, os.path.join(out, name, name + ".lvg")


def converts(host, work, path, job, shape, frames, voxel, *extra):
    result, lvg = run(host, work, path, job, *extra)
    if result.returncode != 0 or "equals the reader's voxels" not in result.stdout:
        fail("%s %s did not convert" % (path, " ".join(extra)), result)
    if converted_shape(result) != shape or " %d frame(s)" % frames not in result.stdout:
        fail("%s %s: not %s in %d frame(s) (%s)" % (path, " ".join(extra), shape, frames, converted_shape(result)),
             result)
    said = re.search(r"voxel size ([-+.e0-9]+) x ([-+.e0-9]+) x ([-+.e0-9]+) [\u00b5\u03bc]m", result.stdout)
    if said is None or not np.allclose([float(v) for v in said.groups()], voxel, rtol=1e-4):
        fail("%s %s: the voxel size is not %s um" % (path, " ".join(extra), voxel), result)
    return result, lvg


def same(lvg, expected, frame, what, result):
    stored = read_volume(lvg, expected.shape[:3], expected.shape[3], frame)
    if stored.shape != expected.shape or not np.array_equal(stored, expected):
        fail("%s: frame %d of the project is not the file's voxels" % (what, frame), result)


def main():
    host, work, samples = sys.argv[1:4]
    samples = os.environ.get("LUMIVOX_VENDOR_SAMPLES", samples)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    path = os.path.join(work, "run.lif")
    xz, stack, tiles = write_lif(path)

    result, lvg = converts(host, work, path, "first", (1, 16, 24), 3, (1.0, 1.0, 1.0))
    for line in ("run.lif holds 3 images (5 entries):", "image 2: \"stack-lambda\" (run/stack-lambda), 12 x 10 x 4, 2 channel(s)",
                 "image 3.2: \"tiles\" (run/tiles), 11 x 9 x 1"):
        if line not in result.stdout:
            fail("the listing does not say '%s'" % line, result)
    if "warning: converting image 1, the first; --series N converts another (image 2, 3.1, 3.2, 3.3)" \
            not in result.stderr:
        fail("no warning naming the other images", result)
    for t in range(3):
        # A plane of x by z: its rows are the z positions, in the stored order.
        same(lvg, xz[t][np.newaxis, :, :, np.newaxis], t, "x-z-t", result)
    print("image 1: an x-z plane of three frames, the other images named")

    result, lvg = converts(host, work, path, "second", (4, 10, 12), 1, (0.5, 0.5, 2.0), "--series", "2")
    if not re.search(r"holds 3 emission wavelengths .*the first is read", result.stdout + result.stderr):
        fail("the wavelengths left out are not said", result)
    same(lvg, np.moveaxis(stack[0], 0, -1), 0, "image 2", result)
    print("image 2: two 12-bit channels of the first wavelength, the others said")

    result, lvg = converts(host, work, path, "tile", (1, 9, 11), 1, (1.0, 1.0, 1.0), "--series", "3.2")
    same(lvg, tiles[1][np.newaxis, :, :, np.newaxis], 0, "tile 2", result)
    print("image 3.2: the second tile")

    line_scan_and_refusals(host, work)

    result, _ = run(host, work, path, "none", "--series", "4")
    if result.returncode != 1 or "holds no image 4 (it holds 1, 2, 3.1, 3.2, 3.3)" not in result.stderr:
        fail("--series 4 is not refused naming the images", result)
    print("--series 4: refused, naming the images")

    folder = os.path.join(samples, "lif")
    if not os.path.isdir(folder):
        print("the vendor's sample files: %s is absent; skipped" % folder)
        return 0
    xz_sample = os.path.join(folder, "xz-plane_example.lif")
    converts(host, work, xz_sample, "xz-sample", (1, 512, 512), 1, (0.154518, 0.154518, 0.154518))
    converts(host, work, xz_sample, "xzy-sample", (64, 38, 128), 1, (0.272824, 0.270122, 0.272823), "--series", "3")
    result, _ = converts(host, work, os.path.join(folder, "wavelength-sweep.lif"), "sweep-sample", (1, 64, 64), 1,
                         (0.104814, 0.104814, 0.104814))
    if "holds 20 emission wavelengths" not in result.stdout + result.stderr:
        fail("wavelength-sweep.lif: the wavelengths left out are not said", result)
    print("the vendor's sample files convert as readlif reads them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
