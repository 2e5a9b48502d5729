"""lumivox-host --convert --ram-limit holds: a 16-bit TIFF stack four times larger than the
limit converts in a child process whose peak resident memory, read from getrusage (wait4),
stays within the limit plus the host's fixed overhead (and without a limit a single plane within
four times its voxels beside that overhead), and so does a stack of 32 MiB planes
under 128 MiB, the host's checks after the conversion included, and an ImageJ stack of one
directory four times the limit (a sparse file of a few MB on disk), whose images are read from
the run after the first page's data one by one. A stack of planes too large
for the limit is refused, its lines calling the limit the RAM limit, not free memory. A whole
slide image (pydicom, JPEG tiles of PIL) whose one plane is larger than the limit converts tile
by tile within it, its pictures of the levels that fit, under a limit of 8 MiB and of 16 MiB.

usage: host_ram_limit_test.py HOST WORKDIR [LIMIT_MIB]
"""

import os
import re
import shutil
import subprocess
import sys

import numpy as np
import tifffile

# What the host holds beside the conversion's budget: its libraries (the engine links sound,
# speech, video, model and CAD libraries: `lumivox-host --help` alone stays at about 63 MiB resident),
# the engine's threads and their stacks, the profiler's log, the project's metadata store and
# the allocator's slack.
FIXED_OVERHEAD_MIB = 74


def write_stack(path, width, height, depth):
    """A 16-bit stack with structure in every direction (not a constant: blocks must compress
    differently), written page by page."""
    x = np.arange(width, dtype=np.uint32)[None, :]
    y = np.arange(height, dtype=np.uint32)[:, None]
    with tifffile.TiffWriter(path) as writer:
        for z in range(depth):
            plane = ((x * 7 + y * 13 + z * 101) % 4096 + ((x ^ y) & 255) + (z % 7) * 3).astype(np.uint16)
            writer.write(plane, photometric="minisblack", contiguous=False)


def write_slide(path, columns, rows, tile):
    """A VL Whole Slide Microscopy file of columns x rows RGB pixels in TILED_FULL JPEG tiles, each a
    colour of its own: small on disk, large once decoded."""
    from io import BytesIO

    import pydicom
    from PIL import Image
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.encaps import encapsulate
    from pydicom.sequence import Sequence
    from pydicom.uid import JPEGBaseline8Bit

    frames = []
    for i in range((columns // tile) * (rows // tile)):
        stream = BytesIO()
        Image.new("RGB", (tile, tile), ((i * 37) % 256, (i * 91) % 256, (i * 13) % 256)).save(stream, "JPEG")
        frames.append(stream.getvalue())
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.77.1.6"
    meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.8.498.96"
    meta.TransferSyntaxUID = JPEGBaseline8Bit
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
    ds.Modality = "SM"
    ds.ImageType = ["ORIGINAL", "PRIMARY", "VOLUME", "NONE"]
    ds.TotalPixelMatrixColumns, ds.TotalPixelMatrixRows = columns, rows
    ds.Columns = ds.Rows = tile
    ds.NumberOfFrames = len(frames)
    ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.PlanarConfiguration = 3, "YBR_FULL_422", 0
    ds.BitsAllocated = ds.BitsStored = 8
    ds.HighBit, ds.PixelRepresentation = 7, 0
    ds.DimensionOrganizationType, ds.TotalPixelMatrixFocalPlanes = "TILED_FULL", 1
    measures = Dataset()
    measures.PixelSpacing, measures.SliceThickness = [0.00025, 0.00025], 0.004
    shared = Dataset()
    shared.PixelMeasuresSequence = Sequence([measures])
    ds.SharedFunctionalGroupsSequence = Sequence([shared])
    ds.PixelData = encapsulate(frames)
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


def peak_of_child(command):
    """Runs the command in a child process; returns its exit status, output and peak resident
    memory in MiB (ru_maxrss of the child, in KiB on Linux)."""
    with open(os.devnull, "rb") as stdin:
        child = subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = child.stdout.read().decode(errors="replace")
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
    return child.returncode, output, usage.ru_maxrss / 1024.0


def main():
    host, work = sys.argv[1], sys.argv[2]
    limit = int(sys.argv[3]) if len(sys.argv) > 3 else 64
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    stack = os.path.join(work, "stack.tif")
    # Four times the limit: 1024 x 1024 planes of 2 MiB, 2 x limit of them.
    depth = 2 * limit
    write_stack(stack, 1024, 1024, depth)
    stack_mib = os.path.getsize(stack) / 2.0**20

    code, output, peak = peak_of_child(
        [host, "--convert", stack, "--out", os.path.join(work, "job"), "--ram-limit", str(limit)])
    print(output)
    print("stack %.0f MiB, RAM limit %d MiB, fixed overhead %d MiB: peak resident memory %.1f MiB"
          % (stack_mib, limit, FIXED_OVERHEAD_MIB, peak))
    if code != 0:
        print("FAIL: the host exited with", code)
        return 1

    # Without a limit the budget is most of free memory, yet a single plane of 8192 x 4096 (64 MiB)
    # converts holding memory in proportion to it, not to the octree of 4 x 4 x 4 times as many
    # blocks that its extent asks for: within the fixed overhead and four times the plane.
    # Written strip by strip: a child's peak counts its parent's at the fork.
    plane = os.path.join(work, "plane", "plane.tif")
    os.makedirs(os.path.dirname(plane))

    def strips():
        x = np.arange(8192, dtype=np.uint32)[None, :]
        for top in range(0, 4096, 64):
            y = np.arange(top, top + 64, dtype=np.uint32)[:, None]
            yield ((x * 7 + y * 13) % 4096 + ((x ^ y) & 255)).astype(np.uint16)

    tifffile.imwrite(plane, data=strips(), shape=(4096, 8192), dtype=np.uint16, photometric="minisblack",
                     rowsperstrip=64)
    code, flat, flat_peak = peak_of_child([host, "--convert", plane, "--out", os.path.join(work, "plane-job")])
    print("one plane of 64 MiB, no RAM limit: peak resident memory %.1f MiB" % flat_peak)
    if code != 0 or flat_peak > 4 * 64 + FIXED_OVERHEAD_MIB:
        print(flat)
        print("FAIL: the plane failed or held more than four times its voxels beside the fixed overhead")
        return 1

    # Planes of 32 MiB (a sparse file: zeros the file system need not hold) under 128 MiB: the
    # host's own checks after the conversion (a box compared with the reader's, the plane
    # pictures) keep within the limit too.
    planes = os.path.join(work, "planes.tif")
    tifffile.imwrite(planes, shape=(16, 4096, 4096), dtype=np.uint16, photometric="minisblack")
    code, converted, planes_peak = peak_of_child(
        [host, "--convert", planes, "--out", os.path.join(work, "planes-job"), "--ram-limit", "128"])
    print("planes of 32 MiB, RAM limit 128 MiB: peak resident memory %.1f MiB" % planes_peak)
    if code != 0 or planes_peak > 128 + FIXED_OVERHEAD_MIB:
        print(converted)
        print("FAIL: the conversion of 32 MiB planes failed or exceeded the limit plus the fixed overhead")
        return 1

    # One directory, then every image (as ImageJ saves stacks past 4 GiB): a sparse file four
    # times the limit whose first and last images hold structure.
    run = os.path.join(work, "run.tif")
    tifffile.imwrite(run, shape=(depth, 1024, 1024), dtype=np.uint16, imagej=True, truncate=True,
                     metadata={"axes": "ZYX"})
    with tifffile.TiffFile(run) as tif:
        first = tif.pages[0].dataoffsets[0]
        if len(tif.pages) != 1:
            print("FAIL: tifffile wrote %d directories, not one" % len(tif.pages))
            return 1
    plane = ((np.arange(1024)[None, :] * 7 + np.arange(1024)[:, None] * 13) % 4096).astype(np.uint16)
    with open(run, "r+b") as f:
        for k in (0, depth - 1):
            f.seek(first + k * plane.nbytes)
            f.write(plane.tobytes())
    on_disk = os.stat(run).st_blocks * 512 / 2.0**20
    code, streamed, run_peak = peak_of_child(
        [host, "--convert", run, "--out", os.path.join(work, "run-job"), "--ram-limit", str(limit)])
    print("one directory of %d images, %.0f MiB (%.1f MiB on disk), RAM limit %d MiB: peak resident memory %.1f MiB"
          % (depth, os.path.getsize(run) / 2.0**20, on_disk, limit, run_peak))
    if code != 0 or not re.search(r"\(plane \d+ of %d, finest level, 1024 x 1024" % depth, streamed) or \
            "equals the reader's voxels" not in streamed:
        print(streamed)
        print("FAIL: the stack of one directory did not convert its %d images" % depth)
        return 1
    if run_peak > limit + FIXED_OVERHEAD_MIB:
        print(streamed)
        print("FAIL: the stack of one directory exceeded the limit plus the fixed overhead")
        return 1

    # A slide of 3072 x 2048 RGB pixels (18 MiB) under 8 and 16 MiB: read a block at a time from the
    # tiles it overlaps, never a whole plane; the finest level's plane too large to picture, said.
    # Its blocks are four planes deep for its one plane, three of them zeros: under 16 MiB blocks of
    # 1.1 MiB, whose halving must not take the room of the empty half of the octree.
    slide = os.path.join(work, "slide.dcm")
    write_slide(slide, 3072, 2048, 512)
    for slide_limit in (8, 16):
        code, converted, slide_peak = peak_of_child(
            [host, "--convert", slide, "--out", os.path.join(work, "slide-job-%d" % slide_limit), "--ram-limit",
             str(slide_limit)])
        print("slide of 18 MiB (%.1f MiB on disk), RAM limit %d MiB: peak resident memory %.1f MiB"
              % (os.path.getsize(slide) / 2.0**20, slide_limit, slide_peak))
        if code != 0 or slide_peak > slide_limit + FIXED_OVERHEAD_MIB or \
                "no picture of the finest (3072 x 2048" not in converted:
            print(converted)
            print("FAIL: the slide did not convert as one 3072 x 2048 plane within the limit plus the fixed overhead")
            return 1

    # Planes too large for the limit: the slab is cut into parts and the step that still does
    # not fit is refused, each line calling the limit what it is.
    wide = os.path.join(work, "wide.tif")
    tifffile.imwrite(wide, shape=(4, 4096, 4096), dtype=np.uint16, photometric="minisblack")
    code, refused, _ = peak_of_child(
        [host, "--convert", wide, "--out", os.path.join(work, "wide-job"), "--ram-limit", str(limit)])
    print(refused)
    shutil.rmtree(work, ignore_errors=True)
    if code != 1 or "of the RAM limit even in parts" not in refused or "free memory" in refused:
        print("FAIL: the planes of 32 MiB under the limit were not refused naming the RAM limit")
        return 1
    if stack_mib < 4 * limit:
        print("FAIL: the stack is not four times the limit")
        return 1
    if peak > limit + FIXED_OVERHEAD_MIB:
        print("FAIL: the peak exceeds the limit plus the fixed overhead")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
