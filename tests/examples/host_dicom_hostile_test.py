"""lumivox-host --convert on small DICOM files whose headers state counts and sizes their bytes
cannot hold, each run under a cap on the host's address space (prlimit --as): every one is
refused with its true reason within the cap, instead of allocating or looping in proportion to
what the header claims. The files are a JPEG Baseline file of DCMTK's img2dcm, an RLE file and
uncompressed files of pydicom, each with one lie: a Number of Frames of ten or a hundred million
(with and without an enhanced file's functional groups), Rows and Columns of 65535 over a small
JPEG image, 0 Bits Allocated over ten million frames, an RLE image of 60000 x 60000, palette
tables of 65536 entries in 4 bytes, a JPEG 2000 code stream sized 60000 x 60000 in a 16 x 16
file, an RLE file whose Rows and Columns stand twice (60000 first, which DCMTK keeps). A valid
file converts under the same cap, so the cap is one the host works in.

usage: host_dicom_hostile_test.py HOST WORKDIR
"""

import copy
import os
import shutil
import subprocess
import sys

import numpy as np
import pydicom
from PIL import Image
from pydicom.dataset import Dataset
from pydicom.encaps import encapsulate
from pydicom.sequence import Sequence
from pydicom.uid import JPEG2000Lossless, RLELossless

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "foundation", "voxels"))
import dicomfixtures  # noqa: E402

from hostfixtures import TIME_SCALE, fail, limit  # noqa: E402

# The host's address space: its libraries, its threads (a stack each, as many as cores) and a
# small conversion fit well inside; a count the header states that sizes anything in proportion
# (gigabytes for these files) would not.
CAP_MB = 512 + 16 * (os.cpu_count() or 1)


def functional_groups(ds):
    """The file as an enhanced file: shared functional groups with its Pixel Measures."""
    measures = Dataset()
    measures.PixelSpacing = [0.5, 0.5]
    measures.SliceThickness = 1
    group = Dataset()
    group.PixelMeasuresSequence = Sequence([measures])
    ds.SharedFunctionalGroupsSequence = Sequence([group])
    return ds


def jpeg_file(work):
    """A 16 x 16 JPEG Baseline DICOM file made by img2dcm from a JPEG file Pillow writes."""
    jpeg = os.path.join(work, "plane.jpg")
    Image.fromarray((np.arange(256) % 199).astype(np.uint8).reshape(16, 16)).save(jpeg, quality=90)
    path = os.path.join(work, "plane.dcm")
    subprocess.run(["img2dcm", jpeg, path], check=True, capture_output=True)
    return pydicom.dcmread(path)


def cases(work):
    """(name, dataset, pixel data or None, words of the refusal, or None for a file that converts)."""
    source = jpeg_file(work)
    rows = []

    def lie(name, words, **elements):
        ds = copy.deepcopy(source)
        for key, value in elements.items():
            setattr(ds, key, value)
        rows.append((name, ds, None, words))
        return ds

    rows.append(("valid-jpeg", copy.deepcopy(source), None, None))
    lie("frames-1e7", "the header gives 10000000 frames, but its encapsulated pixel data hold 1 fragment(s)",
        NumberOfFrames=10000000)
    lie("frames-1e8", "the header gives 100000000 frames, but its encapsulated pixel data hold 1 fragment(s)",
        NumberOfFrames=100000000)
    functional_groups(lie("frames-1e7-groups", "the header gives 10000000 frames, but its encapsulated pixel data "
                          "hold 1 fragment(s)", NumberOfFrames=10000000))
    lie("jpeg-65535", "the JPEG data of frame 1 of 1 code 16 x 16 pixels of 1 component(s), where the header gives "
        "65535 x 65535 of 1", Rows=65535, Columns=65535)

    none = dicomfixtures.dataset(16, 16, 16, 16, False, frames=0)
    rows.append(("frames-0", none, bytes(512), "the image has 16 columns, 16 rows and 0 frames"))
    raw = dicomfixtures.dataset(16, 16, 16, 16, False, frames=10000000)
    rows.append(("raw-frames-1e7", raw, bytes(512), "the pixel data hold 512 bytes where 16 x 16 x 10000000 samples"))
    zero = functional_groups(dicomfixtures.dataset(16, 16, 16, 16, False, frames=10000000))
    zero.BitsAllocated = 0
    rows.append(("zero-bits-1e7-groups", zero, bytes(512), "0 bits allocated (8 or 16 are read)"))

    # A palette whose descriptors claim 65536 entries of 16 bits over tables of 4 bytes.
    palette = dicomfixtures.dataset(16, 16, 8, 8, False)
    palette.PhotometricInterpretation = "PALETTE COLOR"
    for colour in ("Red", "Green", "Blue"):
        setattr(palette, colour + "PaletteColorLookupTableDescriptor", [0, 0, 16])
        setattr(palette, colour + "PaletteColorLookupTableData", bytes(4))
    rows.append(("palette-65536", palette, bytes(256),
                 "PALETTE COLOR whose red lookup table holds 4 bytes for 65536 entries of 16 bits"))

    # A JPEG 2000 code stream of a 16 x 16 plane whose size segment is made to code one tile of
    # 60000 x 60000, in a 16 x 16 file.
    raw, stream = os.path.join(work, "plane.rawl"), os.path.join(work, "plane.j2k")
    (np.arange(256) % 251).astype("<u2").tofile(raw)
    subprocess.run(["opj_compress", "-n", "2", "-i", raw, "-o", stream, "-F", "16,16,1,16,u@1x1"], check=True,
                   capture_output=True)
    code = bytearray(open(stream, "rb").read())
    for at in (8, 12, 24, 28):  # Xsiz, Ysiz, XTsiz, YTsiz
        code[at:at + 4] = (60000).to_bytes(4, "big")
    j2k = dicomfixtures.dataset(16, 16, 16, 16, False, syntax=JPEG2000Lossless)
    rows.append(("j2k-60000", j2k, encapsulate([bytes(code)]),
                 "the JPEG 2000 code stream of frame 1 codes 60000 x 60000 pixels of 1 component(s), where the "
                 "header gives 16 x 16 of 1"))

    # One RLE frame of two segments of two bytes each, its header claiming 60000 x 60000 16-bit samples.
    rle = dicomfixtures.dataset(60000, 60000, 16, 16, False, syntax=RLELossless)
    header = np.zeros(16, "<u4")
    header[:3] = (2, 64, 68)
    rows.append(("rle-60000", rle, encapsulate([header.tobytes() + bytes([0x81, 0]) * 2]),
                 "its RLE data hold 68 bytes, and 1 frame(s) of 60000 x 60000 take 112500000 at the least"))
    # A valid 16 x 16 RLE file whose Rows and Columns stand twice, 60000 first: DCMTK, which keeps
    # the first, would size its image by them (see repeated()).
    small = dicomfixtures.dataset(16, 16, 8, 8, False)
    small.PixelData = (np.arange(256) % 251).astype(np.uint8).tobytes()
    small.compress(RLELossless, encoding_plugin="pydicom")
    rows.append(("rle-repeated-60000", small, None, "DCMTK's decoders read its header as 1 frame(s) of 60000 x 60000"))
    return rows


def repeated(path):
    """Writes Rows and Columns of 60000 before the file's own (US elements of explicit VR)."""
    data = open(path, "rb").read()
    at = data.index(b"\x28\x00\x10\x00US")
    extra = b"\x28\x00\x10\x00US\x02\x00" + (60000).to_bytes(2, "little") + \
        b"\x28\x00\x11\x00US\x02\x00" + (60000).to_bytes(2, "little")
    open(path, "wb").write(data[:at] + extra + data[at:])


def main():
    host, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # One malloc arena: the cap then bounds what the host allocates, not how many arenas its
    # threads reserve address space for.
    environment = dict(os.environ, MALLOC_ARENA_MAX="1")
    # A sanitized host reserves its shadow memory, terabytes of address space: there the reasons
    # are checked without the cap (the sanitizer's allocator reports what it cannot allocate).
    cap = ["prlimit", "--as=%d" % (CAP_MB << 20)] if TIME_SCALE == 1 else []
    failures = []
    for name, ds, pixels, words in cases(work):
        folder = os.path.join(work, name)
        os.makedirs(folder)
        path = os.path.join(folder, name + ".dcm")
        if pixels is not None:
            ds.PixelData = pixels
        ds.save_as(path, write_like_original=False)
        if name == "rle-repeated-60000":
            repeated(path)
        if os.path.getsize(path) > 4096:
            fail("%s is %d bytes, not a small file" % (name, os.path.getsize(path)))
        result = subprocess.run(cap + [host, "--convert", path, "--out",
                                 os.path.join(work, name + "-job")], capture_output=True, text=True,
                                timeout=limit(120), env=environment)
        lines = [line for line in result.stderr.splitlines() if "cannot convert" in line]
        if words is None:
            if result.returncode != 0 or "conversion job done" not in result.stdout:
                failures.append("%s did not convert within %d MB" % (name, CAP_MB))
        elif result.returncode != 1 or len(lines) != 1 or words not in lines[0] or "bad_alloc" in result.stderr:
            failures.append("%s (%d bytes): exit status %d, expected one refusal with '%s'; got: %s" %
                            (name, os.path.getsize(path), result.returncode, words,
                             (result.stderr.strip().splitlines() or [""])[-1]))
    if failures:
        fail("\n  ".join(["hostile DICOM files under a %d MB cap:" % CAP_MB] + failures))
    print("every hostile DICOM file was refused with its reason within %d MB" % CAP_MB)


if __name__ == "__main__":
    main()
