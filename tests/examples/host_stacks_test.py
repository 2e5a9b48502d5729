"""lumivox-host --convert on stacks of every element type and on a cut-off stack.

Stacks are written with tifffile (an independent writer). Unsigned 32-bit, float and
half-float stacks convert, and their previews are written as 16-bit PNGs scaled from the
data's range (read back with Pillow). A signed 16-bit stack whose smallest value lies on a
later page is stored raised by that minimum (tifffile's values plus the offset, read back from
the project), and the console states the offset once. The console shows the host's lines and a progress line
per ten percent, no info lines of the engine. A stack cut off inside its fourth page's
directory converts its three pages with a warning naming them; with an ImageJ description
that declares five images, whose data tifffile wrote before the directories, it converts the
five, as tifffile reads them from the run of images after the first page's data. What a header shows worth telling (a two-image
OME-TIFF's second image left out, a palette read as its indices) is one warning line, however
many reads open the file. The voxel sizes of ImageJ and OME descriptions are stored as
tifffile reports them, ImageJ's each in its axis's unit. OME-TIFF planes named by the
file's own UUID are read under any name (the published samples renamed too), planes of another
file refused naming it; single-plane OME files convert alone, never as planes of their
numbered neighbours. A page of another size or of damaged data fails the conversion with the
page and the reason on the console. A stack that fails half-way through its conversion
makes the host say so and keeps nothing of the project it had begun.

usage: host_stacks_test.py HOST WORKDIR [SAMPLES]   (pylumivox on PYTHONPATH; SAMPLES, or
LUMIVOX_VENDOR_SAMPLES, the vendor sample folder whose ome/ files are read renamed)
"""

import os
import re
import shutil
import struct
import subprocess
import sys

import numpy as np
import tifffile
from PIL import Image

from hostfixtures import converted_shape, expect_voxel_size, limit, read_volume


def run(host, work, stack, *extra):
    out = os.path.join(work, os.path.splitext(os.path.basename(stack))[0] + "-job")
    # --force: a file converted again (another --series, another name of it) replaces its project.
    result = subprocess.run([host, "--convert", stack, "--out", out, "--block-voxels", "4096", "--force", *extra],
                            capture_output=True, text=True, timeout=limit(300))
    return result, out


def fail(message, result=None):
    print("FAIL:", message)
    if result is not None:
        print("--- stdout\n" + result.stdout + "--- stderr\n" + result.stderr)
    sys.exit(1)


def cut_inside_fourth_directory(path):
    data = open(path, "rb").read()
    assert data[:2] == b"II"
    offset = struct.unpack_from("<I", data, 4)[0]
    for _ in range(3):
        count = struct.unpack_from("<H", data, offset)[0]
        offset = struct.unpack_from("<I", data, offset + 2 + 12 * count)[0]
    with open(path, "wb") as f:
        f.write(data[:offset + 20])


def converts_as(host, work, path, expected, what, *extra):
    """Converts the file and compares the project's voxels with `expected` (z, y, x); the
    project takes the file's stem without the ".ome" of an OME-TIFF name (or ".companion.ome")."""
    result, out = run(host, work, path, *extra)
    if result.returncode != 0 or converted_shape(result) != expected.shape:
        fail("%s: not converted as %s (%s)" % (what, expected.shape, converted_shape(result)), result)
    base = os.path.basename(path)
    name = base[:-len(".companion.ome")] if base.endswith(".companion.ome") else \
        re.sub(r"\.ome$", "", os.path.splitext(base)[0])
    lvg = os.path.join(out, name, name + ".lvg")
    if not os.path.exists(lvg):
        fail("%s: no project %s" % (what, lvg), result)
    stored = read_volume(lvg, expected.shape, 1)[..., 0]
    if not np.array_equal(stored, expected):
        fail("%s: the project's voxels are not tifffile's" % what, result)
    return result


def with_plane_uuid(data, path, root_uuid, plane_uuid, file_name):
    """Writes data as OME-TIFF with tifffile's OME description, its TiffData naming its file by
    UUID and name as Bio-Formats writes it; root_uuid None takes the root's UUID away."""
    tifffile.imwrite(path, data, ome=True, metadata={"axes": "ZYX"})
    with tifffile.TiffFile(path) as tif:
        xml = tif.pages[0].description
    xml = re.sub(r' UUID="[^"]*"', "" if root_uuid is None else ' UUID="%s"' % root_uuid, xml, count=1)
    xml = re.sub(r"<TiffData ([^/>]*)/>",
                 r'<TiffData \1><UUID FileName="%s">%s</UUID></TiffData>' % (file_name, plane_uuid), xml)
    tifffile.imwrite(path, data, description=xml, metadata=None, photometric="minisblack")


OME_NS = "http://www.openmicroscopy.org/Schemas/OME/2016-06"


def ome_image(name, size_z, tiff_data, order="XYCZT", attributes="", channels=1, names=None, index=0):
    """One OME Image of 14 x 12 pixels of uint16 in one time point, its TiffData given."""
    channel = "".join('<Channel ID="Channel:%d:%d" SamplesPerPixel="1"%s/>'
                      % (index, c, ' Name="%s"' % names[c] if names else "") for c in range(channels))
    return ('<Image ID="Image:%d" Name="%s"><Pixels ID="Pixels:%d" DimensionOrder="%s" Type="uint16" SizeX="14" '
            'SizeY="12" SizeZ="%d" SizeC="%d" SizeT="1"%s>%s%s</Pixels></Image>'
            % (index, name, index, order, size_z, channels, attributes, channel, tiff_data))


def ome_root(uuid, body):
    return '<?xml version="1.0" encoding="UTF-8"?><OME xmlns="%s" UUID="%s">%s</OME>' % (OME_NS, uuid, body)


def write_pages(path, pages, description):
    tifffile.imwrite(path, pages, description=description, metadata=None, photometric="minisblack")


def ome_layouts(host, work):
    """OME planes where their TiffData put them, as tifffile maps them: any page order (a
    Micro-Manager file's positions interleaved page by page, each its own image and series; a
    stack stored top-down), any file of a set (given any member: a master file's BinaryOnly
    members, the files of a companion file), --series over the images, an out-of-range one
    refused; Bio-Formats' file names; channel names; a z size the file does not give said."""
    y, x = np.mgrid[0:12, 0:14]
    plane = lambda k: (k * 100 + y * 3 + x).astype(np.uint16)
    folder = os.path.join(work, "layouts")
    os.makedirs(folder)

    # Micro-Manager: position p, slice z at page 2 z + p, each TiffData naming the file by UUID.
    mm = os.path.join(folder, "positions_MMStack.ome.tif")
    uuid = "urn:uuid:5a1d3c2e-0f4b-4c6d-8e9f-a0b1c2d3e4f5"
    images = "".join(ome_image("Pos%d" % p, 3, "".join(
        '<TiffData FirstZ="%d" IFD="%d" PlaneCount="1"><UUID FileName="positions_MMStack.ome.tif">%s</UUID>'
        '</TiffData>' % (z, 2 * z + p, uuid) for z in range(3)), index=p) for p in range(2))
    write_pages(mm, np.stack([plane(10 * (k % 2) + k // 2) for k in range(6)]), ome_root(uuid, images))
    # Page k holds slice 4 - k.
    reversed_stack = os.path.join(folder, "topdown.ome.tif")
    write_pages(reversed_stack, np.stack([plane(k) for k in range(5)]), ome_root(
        "urn:uuid:6b2e4d3f-1a5c-4d7e-9fa0-b1c2d3e4f5a6",
        ome_image("top-down", 5, "".join('<TiffData FirstZ="%d" IFD="%d" PlaneCount="1"/>' % (4 - k, k)
                                         for k in range(5)))))
    # A master file and its BinaryOnly members: slice k in multifile-Z<k + 1>.
    master = os.path.join(folder, "multifile-Z1.ome.tiff")
    set_uuids = ["urn:uuid:%08d-0000-4000-8000-00000000000%d" % (k, k) for k in range(5)]
    blocks = "".join('<TiffData FirstZ="%d" IFD="0" PlaneCount="1"><UUID FileName="multifile-Z%d.ome.tiff">%s'
                     '</UUID></TiffData>' % (k, k + 1, set_uuids[k]) for k in range(5))
    write_pages(master, plane(0)[np.newaxis], ome_root(set_uuids[0], ome_image("set", 5, blocks)))
    for k in range(1, 5):
        write_pages(os.path.join(folder, "multifile-Z%d.ome.tiff" % (k + 1)), plane(k)[np.newaxis], ome_root(
            set_uuids[k], '<BinaryOnly MetadataFile="multifile-Z1.ome.tiff" UUID="%s"/>' % set_uuids[0]))
    # A companion file holds the XML; every TIFF file only pixels.
    companion = os.path.join(folder, "stage.companion.ome")
    blocks = "".join('<TiffData FirstZ="%d" IFD="0" PlaneCount="1"><UUID FileName="stage_z%d.ome.tif">%s'
                     '</UUID></TiffData>' % (k, k, set_uuids[k]) for k in range(4))
    with open(companion, "w") as f:
        f.write(ome_root("urn:uuid:7c3f5e40-2b6d-4e8f-a0b1-c2d3e4f5a6b7", ome_image("stage", 4, blocks)))
    for k in range(4):
        write_pages(os.path.join(folder, "stage_z%d.ome.tif" % k), plane(k)[np.newaxis], ome_root(
            set_uuids[k], '<BinaryOnly MetadataFile="stage.companion.ome" UUID="urn:uuid:x"/>'))
    plain = os.path.join(folder, "plain.tif")  # one image
    tifffile.imwrite(plain, np.stack([plane(k) for k in range(2)]), photometric="minisblack")
    alone = os.path.join(work, "multifile-Z3.ome.tiff")  # a member without its master
    shutil.copyfile(os.path.join(folder, "multifile-Z3.ome.tiff"), alone)
    partial = os.path.join(work, "partial")  # the master without one member
    os.makedirs(partial)
    for k in (1, 2, 3, 5):
        shutil.copyfile(os.path.join(folder, "multifile-Z%d.ome.tiff" % k),
                        os.path.join(partial, "multifile-Z%d.ome.tiff" % k))

    with tifffile.TiffFile(mm) as tif:
        positions = [series.asarray() for series in tif.series]
    members = np.stack([tifffile.imread(os.path.join(folder, "stage_z%d.ome.tif" % k)) for k in range(4)])
    cases = [  # file, --series, expected voxels (None: refused with the words)
        (mm, (), positions[0], None),
        (mm, ("--series", "1"), positions[1], None),
        (mm, ("--series", "9"), None, "positions_MMStack.ome.tif holds no image 9 (it holds 0, 1)"),
        (reversed_stack, (), tifffile.imread(reversed_stack), None),
        (master, (), tifffile.imread(master), None),
        (os.path.join(folder, "multifile-Z3.ome.tiff"), (), tifffile.imread(master), None),
        (os.path.join(folder, "stage_z2.ome.tif"), (), members, None),
        (companion, (), members, None),
        (alone, (), None, "OME XML is in multifile-Z1.ome.tiff, which is not in its folder: give that file"),
        (os.path.join(partial, "multifile-Z1.ome.tiff"), (), None,
         "Its OME planes lie in other files (multifile-Z4.ome.tiff) that are not in its folder"),
        (plain, ("--series", "0"), tifffile.imread(plain), None),
        (plain, ("--series", "1"), None, "plain.tif holds no image 1 (it holds 0)"),
    ]
    if positions[1][1, 0, 0] != 1100 or tifffile.imread(reversed_stack)[0, 0, 0] != 400 or \
            tifffile.imread(master).shape != (5, 12, 14):
        fail("tifffile does not map the pages as written")
    for path, extra, expected, refusal in cases:
        what = " ".join((os.path.basename(path),) + extra)
        if expected is not None:
            converts_as(host, work, path, expected, what, *extra)
            print(what + ": its planes as tifffile maps them,", expected.shape)
            continue
        result, _ = run(host, work, path, *extra)
        if result.returncode == 0 or refusal not in result.stderr:
            fail("%s: not refused with '%s'" % (what, refusal), result)
        print(what + ": refused:", refusal)

    # Bio-Formats' names of the same pages, as BigTIFF (.btf, .tf8) or not; the project's name
    # leaves out ".ome".
    with tifffile.TiffFile(reversed_stack) as tif:
        pages = np.stack([page.asarray() for page in tif.pages])
        description = tif.pages[0].description
    for extension, bigtiff in ((".ome.btf", True), (".ome.tf8", True), (".ome.tf2", False)):
        named = os.path.join(work, "same" + extension)
        tifffile.imwrite(named, pages, description=description, metadata=None, photometric="minisblack",
                         bigtiff=bigtiff)
        converts_as(host, work, named, tifffile.imread(reversed_stack), named)
    print("OME-TIFF read by its content as .ome.btf, .ome.tf8, .ome.tf2")

    # The channels by their OME names.
    named = os.path.join(work, "stained.ome.tif")
    tifffile.imwrite(named, np.stack([plane(c) for c in range(3)]), photometric="minisblack",
                     metadata={"axes": "CYX", "Channel": {"Name": ["DAPI", "GFP", "Cy5"]}})
    result, _ = run(host, work, named, "--channels", "2,0")
    if result.returncode != 0 or "converting channel(s) 2 (Cy5), 0 (DAPI) of 3; left out: 1 (GFP)" not in result.stdout:
        fail("stained.ome.tif: the channels are not named as the file names them", result)
    print("stained.ome.tif: channels named DAPI, GFP, Cy5")

    # A z size the file does not give (absent, or 0) is said with the size taken.
    stack = np.stack([plane(k) for k in range(3)])
    gaps = [("no_z.ome.tif", "", "the default"), ("zero_z.ome.tif", ' PhysicalSizeZ="0.0"', "the default"),
            ("no_spacing.tif", None, "one unit of its description, as ImageJ takes it")]
    for name, size_z, source in gaps:
        path = os.path.join(work, name)
        if size_z is None:
            tifffile.imwrite(path, stack, imagej=True, resolution=(2.0, 2.0), metadata={"unit": "um", "axes": "ZYX"})
        else:
            write_pages(path, stack, ome_root("urn:uuid:8d4a6f51-3c7e-4f90-b1c2-d3e4f5a6b7c8", ome_image(
                "sized", 3, "", order="XYZCT", attributes=' PhysicalSizeX="0.5" PhysicalSizeY="0.5"' + size_z)))
        result, _ = run(host, work, path)
        said = [line for line in result.stdout.splitlines()
                if line.endswith(name + ": the file gives no z size; z takes 1 \u00b5m, %s." % source)]
        if result.returncode != 0 or len(said) != 1 or not re.search("voxel size 0.5 x 0.5 x 1 [\u00b5\u03bc]m",
                                                                      result.stdout):
            fail("%s: the z size taken is not said once" % name, result)
        print(name + ":", said[0])


def ome_files(host, work, samples):
    """OME-TIFF files as Bio-Formats and the OME samples name their planes' file: by its UUID,
    which a renamed copy keeps; by the name only where UUIDs are missing (as tifffile decides);
    single-plane files of one image each are never joined with their numbered neighbours."""
    z, y, x = np.mgrid[0:3, 0:12, 0:14]
    data = (z * 50 + y * 3 + x).astype(np.uint16)
    own, other = "urn:uuid:0b8e1a34-5c1d-4e8f-9a0b-1c2d3e4f5a6b", "urn:uuid:7f6e5d4c-3b2a-4190-8f7e-6d5c4b3a2918"
    cases = [  # file name, root UUID, plane UUID, the plane's file name, refused naming
        ("renamed.ome.tif", own, own, "written-as.ome.tif", None),
        ("named.ome.tif", None, own, "named.ome.tif", None),
        ("set.ome.tif", own, other, "set_part2.ome.tif", "set_part2.ome.tif"),
        ("unnamed.ome.tif", None, own, "written-as.ome.tif", "written-as.ome.tif"),
    ]
    for name, root_uuid, plane_uuid, file_name, refused in cases:
        path = os.path.join(work, name)
        with_plane_uuid(data, path, root_uuid, plane_uuid, file_name)
        if refused is None:
            converts_as(host, work, path, tifffile.imread(path), name)
            print(name + ": its planes are in this file, whatever it is called")
            continue
        result, _ = run(host, work, path)
        if result.returncode == 0 or "Its OME planes lie in other files (%s)" % refused not in result.stderr:
            fail("%s: a file set is not refused naming its other file" % name, result)
        print(name + ": refused, naming", refused)
    ome_layouts(host, work)

    # Per-position exports: each file one plane of an image of its own, one of another size.
    series = {"well_s0.ome.tif": data[0], "well_s1.ome.tif": data[1, :10], "well_s2.ome.tif": data[2]}
    for name, plane in series.items():
        tifffile.imwrite(os.path.join(work, name), plane, ome=True, metadata={"axes": "YX", "Name": name})
    for name in ("well_s0.ome.tif", "well_s2.ome.tif"):
        converts_as(host, work, os.path.join(work, name), series[name][np.newaxis], name)
    # A numbered series of plain planes leaves out a neighbour that is an image of its own.
    for k in range(3):
        tifffile.imwrite(os.path.join(work, "plane_%d.tif" % k), data[k], photometric="minisblack")
    tifffile.imwrite(os.path.join(work, "plane_3.tif"), data[0], ome=True, metadata={"axes": "YX"})
    result = converts_as(host, work, os.path.join(work, "plane_0.tif"), data, "plane_0.tif")
    if not re.search(r"W: 1 files describe an image of their own and are left out of the series: plane_3\.tif",
                     result.stdout):
        fail("plane_0.tif: the OME neighbour left out is not said", result)
    print("single-plane OME-TIFF files convert alone; a plain series leaves them out, saying so")

    folder = os.path.join(samples, "ome") if samples else ""
    if not os.path.isdir(folder):
        print("the published OME-TIFF samples: %r is absent; skipped" % folder)
        return
    for sample in sorted(os.listdir(folder)):
        renamed = os.path.join(work, "copy-of-" + sample)
        shutil.copyfile(os.path.join(folder, sample), renamed)
        # The plane's size as tifffile reads it (its LZW decoder is not installed here).
        with tifffile.TiffFile(renamed) as tif:
            expected = tuple(tif.series[0].shape[-2:])
        result, _ = run(host, work, renamed)
        shape = converted_shape(result)
        if result.returncode != 0 or shape is None or shape[1:] != expected:
            fail("%s: not read as tifffile reads it (%s, tifffile's planes %s)" % (sample, shape, expected), result)
        print(sample + ", renamed: converts as tifffile reads it,", shape)


def pages_refused(host, work):
    """A page of another size and a page whose compressed data is damaged: the conversion fails,
    and the console says which page and why."""
    sizes = os.path.join(work, "sizes.tif")
    with tifffile.TiffWriter(sizes) as tif:
        for height in (20, 20, 22):
            tif.write(np.full((height, 30), height, np.uint8), photometric="minisblack")
    pages = (np.arange(3 * 20 * 30).reshape(3, 20, 30) % 251).astype(np.uint8)
    damaged = os.path.join(work, "damaged.tif")
    tifffile.imwrite(damaged, pages, compression="zlib", photometric="minisblack", contiguous=False)
    # LZW as libtiff's tiffcp writes it (tifffile's LZW encoder is not installed here).
    plain, lzw = os.path.join(work, "plain3.tif"), os.path.join(work, "damaged-lzw.tif")
    tifffile.imwrite(plain, pages, photometric="minisblack", contiguous=False)
    subprocess.run(["tiffcp", "-c", "lzw", plain, lzw], check=True)
    for path in (damaged, lzw):
        with tifffile.TiffFile(path) as tif:
            offset, count = tif.pages[1].dataoffsets[0], tif.pages[1].databytecounts[0]
        data = bytearray(open(path, "rb").read())
        for i in range(offset + 2, offset + count):
            data[i] ^= 0x5A
        open(path, "wb").write(bytes(data))
    cases = [(sizes, "Page 2 differs from the first page (30 x 22 pixels"),
             (damaged, "Cannot decode strip 0 of page 1"), (lzw, "Cannot decode strip 0 of page 1")]
    for path, words in cases:
        result, _ = run(host, work, path)
        said = [line for line in result.stderr.splitlines() if "the conversion failed" in line]
        if result.returncode == 0 or len(said) != 1 or words not in said[0]:
            fail("%s: the failure does not say '%s'" % (os.path.basename(path), words), result)
        print(os.path.basename(path) + ":", said[0])


def main():
    host, work = sys.argv[1], sys.argv[2]
    samples = os.environ.get("LUMIVOX_VENDOR_SAMPLES", sys.argv[3] if len(sys.argv) > 3 else "")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    z, y, x = np.mgrid[0:20, 0:40, 0:50]
    wave = np.sin(x / 6.0) * np.cos(y / 4.0) * 0.5 + 0.5  # 0..1 with fractions
    stacks = {
        "u32": (wave * 4.0e9).astype(np.uint32),
        "f32": wave.astype(np.float32),
        "f16": wave.astype(np.float16),
    }
    for name, data in stacks.items():
        stack = os.path.join(work, name + ".tif")
        tifffile.imwrite(stack, data, photometric="minisblack")
        result, out = run(host, work, stack)
        if result.returncode != 0:
            fail(name + ": the host exited with %d" % result.returncode, result)
        pngs = sorted(f for f in os.listdir(out) if f.endswith(".png"))
        if len(pngs) != 2:
            fail(name + ": previews %s" % pngs, result)
        for png in pngs:
            picture = np.array(Image.open(os.path.join(out, png)))
            if picture.dtype != np.uint16 and picture.dtype != np.int32:
                fail(name + ": %s is %s, not 16-bit" % (png, picture.dtype))
            # Scaled from the slice's range: the whole 16-bit range is used.
            if picture.min() != 0 or picture.max() != 65535:
                fail(name + ": %s spans %d..%d" % (png, picture.min(), picture.max()))
        lines = result.stdout.splitlines()
        progress = [line for line in lines if "converting" in line]
        if not progress or not progress[-1].startswith("lumivox-host: converting 100.0 %") or len(progress) > 11:
            fail(name + ": progress lines %s" % progress, result)
        noisy = [line for line in lines if line.startswith("I: ") or "Offset for block" in line]
        if noisy:
            fail(name + ": info lines on the console: %s" % noisy[:3], result)
        print(name, "converted;", ", ".join(pngs), "are 16-bit previews;", len(progress), "progress lines")

    # Signed samples keep their order: raised by the stack's minimum, which lies on page 3.
    signed = ((z * 37 + y * 11 + x * 3) % 900 - 300).astype(np.int16)[:5, :20, :30]
    signed[3, 7, 9] = -20000
    stack = os.path.join(work, "i16.tif")
    tifffile.imwrite(stack, signed, photometric="minisblack")
    values = tifffile.imread(stack).astype(np.int64)
    result, out = run(host, work, stack)
    if result.returncode != 0:
        fail("i16: the host exited with %d" % result.returncode, result)
    stated = re.findall(r"signed samples down to (-?\d+); every value is stored raised by (\d+)", result.stdout)
    if stated != [("-20000", "20000")]:
        fail("i16: the offset is not stated once: %s" % stated, result)
    stored = read_volume(os.path.join(out, "i16", "i16.lvg"), values.shape, 1)[..., 0]
    if stored.dtype != np.uint16 or not np.array_equal(stored.astype(np.int64), values + 20000):
        fail("i16: the stored voxels are not tifffile's values raised by 20000", result)
    print("i16: stored raised by the stack's minimum, stated once")

    plain = os.path.join(work, "cut.tif")
    tifffile.imwrite(plain, (z * 100 + x).astype(np.uint16)[:5], photometric="minisblack", contiguous=False)
    cut_inside_fourth_directory(plain)
    result, out = run(host, work, plain)
    if result.returncode != 0:
        fail("cut: the host exited with %d" % result.returncode, result)
    if not re.search(r"W: .*cut\.tif: only 3 pages could be read; the chain of page directories ends with an error",
                     result.stdout):
        fail("cut: no warning naming the pages found", result)
    if "blocks of" not in result.stdout:
        fail("cut: not converted", result)
    print("cut: converted with the warning")

    imagej = os.path.join(work, "cutij.tif")
    tifffile.imwrite(imagej, (z * 100 + x).astype(np.uint16)[:5, :7, :9], imagej=True, metadata={"axes": "ZYX"})
    with tifffile.TiffFile(imagej) as tif:
        if "images=5" not in tif.pages[0].description:
            fail("cutij: tifffile wrote no image count: %r" % tif.pages[0].description)
    cut_inside_fourth_directory(imagej)
    with tifffile.TiffFile(imagej) as tif:
        whole = tif.series[0].asarray()
    if whole.shape[0] != 5:
        fail("cutij: tifffile does not read the five images after the cut: %s" % (whole.shape,))
    result = converts_as(host, work, imagej, whole, "cutij")
    if "cutij.tif: only 3 pages could be read" not in result.stdout:
        fail("cutij: no warning naming the pages found", result)
    print("cutij: the five images of its run converted, as tifffile reads them, with the warning")

    # What a file's header shows worth telling is told once, however many reads open the file:
    # a palette read as its indices; a reduced-resolution page left out is a plain note, not a
    # warning.
    told = [("palette.tif", r"their colour indices are read")]
    # The images of an OME-TIFF file are listed and one converted: the first, with a warning
    # naming the other, or the one --series names.
    two = os.path.join(work, "ome2.ome.tif")
    with tifffile.TiffWriter(two, ome=True) as tif:
        tif.write((z * 100 + x).astype(np.uint16)[:5, :12, :14], photometric="minisblack", metadata={"axes": "ZYX"})
        tif.write((z * 7 + y).astype(np.uint16)[:3, :12, :14], photometric="minisblack", metadata={"axes": "ZYX"})
    with tifffile.TiffFile(two) as tif:
        images = [series.asarray() for series in tif.series]
    result = converts_as(host, work, two, images[0], "ome2.ome.tif")
    if "converting image 0, the first; --series N converts another (image 1)" not in result.stderr:
        fail("ome2.ome.tif: the image left out is not named", result)
    converts_as(host, work, two, images[1], "ome2.ome.tif --series 1", "--series", "1")
    print("ome2.ome.tif: image 0 with a warning naming image 1; --series 1 converts image 1")
    tifffile.imwrite(os.path.join(work, "palette.tif"), ((z + y) % 200).astype(np.uint8)[:6], photometric="palette",
                     colormap=np.tile(np.arange(256, dtype=np.uint16) * 257, (3, 1)))
    for name, words in told:
        result, out = run(host, work, os.path.join(work, name))
        said = [line for line in result.stdout.splitlines() if re.search(words, line)]
        warnings = [line for line in result.stdout.splitlines() if line.startswith("W: ")]
        if result.returncode != 0 or len(said) != 1 or not said[0].startswith("W: ") or len(warnings) != 1:
            fail("%s: '%s' is not told in one warning, the only one (%d times; warnings %s)"
                 % (name, words, len(said), warnings), result)
        print(name + ": told once:", said[0])

    # Voxel sizes: an ImageJ stack's resolution (pixels a unit) and spacing in its unit, an OME
    # file's physical sizes in their units, as tifffile reports them, are stored in micrometres;
    # a plain stack's resolution tags give no spacing between its pages and are not read.
    planes = ((z + y) % 200).astype(np.uint8)[:4]
    tifffile.imwrite(os.path.join(work, "sized_ij.tif"), planes, imagej=True, resolution=(1 / 0.5, 1 / 0.25),
                     metadata={"spacing": 2.5, "unit": "nm", "axes": "ZYX"})
    tifffile.imwrite(os.path.join(work, "sized_ome.ome.tif"), planes,
                     metadata={"axes": "ZYX", "PhysicalSizeX": 0.3, "PhysicalSizeY": 0.4, "PhysicalSizeZ": 1.5,
                               "PhysicalSizeZUnit": "mm"})
    tifffile.imwrite(os.path.join(work, "sized_plain.tif"), planes, photometric="minisblack", resolution=(2.0, 2.0),
                     resolutionunit="CENTIMETER")
    # Each axis in its own unit, as ImageJ reads "unit=", "yunit=" and "zunit=" (the first
    # written before "unit=").
    tifffile.imwrite(os.path.join(work, "sized_ij_units.tif"), planes, imagej=True, resolution=(1 / 0.5, 1 / 0.25),
                     metadata={"yunit": "mm", "unit": "um", "zunit": "nm", "spacing": 2.5, "axes": "ZYX"})
    micrometres = {"nm": 1e-3, "um": 1.0, "\u00b5m": 1.0, "mm": 1e3}

    def imagej_size(name):
        with tifffile.TiffFile(os.path.join(work, name)) as tif:
            meta, tags = tif.imagej_metadata, tif.pages[0].tags
            units = [micrometres[meta.get(key, meta["unit"])] for key in ("unit", "yunit", "zunit")]
            return [units[0] * tags["XResolution"].value[1] / tags["XResolution"].value[0],
                    units[1] * tags["YResolution"].value[1] / tags["YResolution"].value[0], units[2] * meta["spacing"]]
    import xml.etree.ElementTree as ElementTree
    with tifffile.TiffFile(os.path.join(work, "sized_ome.ome.tif")) as tif:
        pixels = [e for e in ElementTree.fromstring(tif.ome_metadata).iter() if e.tag.endswith("Pixels")][0]
        ome = [float(pixels.get("PhysicalSize" + a)) * micrometres[pixels.get("PhysicalSize%sUnit" % a, "\u00b5m")]
               for a in "XYZ"]
    for name, wanted in (("sized_ij.tif", imagej_size("sized_ij.tif")), ("sized_ome.ome.tif", ome),
                         ("sized_plain.tif", None), ("sized_ij_units.tif", imagej_size("sized_ij_units.tif"))):
        result, out = run(host, work, os.path.join(work, name))
        # A plain stack's resolution tags are not taken for its voxel size (wanted None).
        print(name + ":", expect_voxel_size(result, name, wanted))

    ome_files(host, work, samples)
    pages_refused(host, work)

    # A stack whose fourth page points its strip past the end of the file opens (only the
    # first page is checked then) and fails half-way through the conversion: the host says so,
    # and keeps nothing of the project it had begun.
    broken = os.path.join(work, "broken.tif")
    tifffile.imwrite(broken, (z * 100 + x).astype(np.uint16)[:5], photometric="minisblack", contiguous=False)
    data = bytearray(open(broken, "rb").read())
    offset = struct.unpack_from("<I", data, 4)[0]
    for _ in range(3):
        count = struct.unpack_from("<H", data, offset)[0]
        offset = struct.unpack_from("<I", data, offset + 2 + 12 * count)[0]
    count = struct.unpack_from("<H", data, offset)[0]
    for entry in range(count):
        at = offset + 2 + 12 * entry
        tag, kind, values = struct.unpack_from("<HHI", data, at)
        if tag == 273:  # StripOffsets, one strip: the value is in the entry
            assert values == 1
            struct.pack_into("<I", data, at + 8, len(data) + 4096)
    open(broken, "wb").write(bytes(data))
    result, out = run(host, work, broken)
    if result.returncode == 0 or "the conversion failed" not in result.stderr or \
            "nothing was kept of the unfinished project" not in result.stderr:
        fail("broken: a conversion that failed half-way was not reported as such", result)
    if os.path.exists(os.path.join(out, "broken")):
        fail("broken: the half-written project was left behind", result)
    print("broken:", " / ".join(result.stderr.strip().splitlines()[-2:]))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
