"""TIFF files in the layouts microscopes' software writes, each beside tifffile's reading of it as
a project must store it: ImageJ stacks of one directory followed by every image (tifffile's
`truncate=True`), ScanImage's frames placed by its SI. metadata, Zeiss LSM files placed by their
CZ_LSMINFO block (thumbnails after each image), MetaMorph STK files placed by their UIC tags.
The ImageJ files are written by tifffile; the others byte by byte from their published layouts,
which tifffile cannot write: ScanImage's BigTIFF with its static block at byte 16 and SI. lines
in the Software tag, LSM's information block (tag 34412) and thumbnail pages, STK's one directory
with its UIC1 and UIC2 tags and the planes after the first one's data.

rows(folder, samples) writes every file and returns its rows: (name, path, expected), expected
either ("read", stored, voxel) with stored the voxels as the project keeps them, (time, z, y, x,
channel), signed samples raised by the stack's minimum, and voxel the size in micrometres
tifffile's metadata gives (None where it gives none), or ("refused", words of the reason). The
reading is tifffile's series where tifffile places the pages; the docstring of a row says where
it does not and what stands for it (tifffile's pages in file order, placed as the layout says).

As a script (tifflayoutfiles.py FOLDER [SAMPLES]; without SAMPLES, LUMIVOX_VENDOR_SAMPLES or the
shared/vendor-samples folder beside a folder above this one) it writes the rows for the reader's
own test:
FOLDER/rows.txt, a line a row of tab-separated fields ("K NAME FILE read T Z Y X C VX VY VZ" or
"K NAME FILE refused WORDS"), and K.values, the stored voxels as little-endian int64 in the order
above.
"""

import logging
import os
import shutil
import struct
import sys

import numpy as np
import tifffile

SCANIMAGE_MAGIC = 117637889


def _pad(out, to):
    while len(out) % to:
        out += b"\0"


def scanimage(path, metadata, frames, static=True):
    """A ScanImage 2016+ file: BigTIFF, the static block (magic, version 3, the sizes, the SI.
    lines, the ROI groups' JSON) at byte 16, then one int16 page a frame, each with the SI. lines
    in its Software tag and its frame header in its description. metadata: SI. keys (without
    "SI.") to MATLAB texts."""
    text = "\n".join("SI.%s = %s" % item for item in metadata.items())
    out = bytearray(b"II" + struct.pack("<HHHQ", 43, 8, 0, 0))
    if static:
        lines, rois = text.encode() + b"\0", b'{"RoiGroups": {}}\0'
        out += struct.pack("<IIII", SCANIMAGE_MAGIC, 3, len(lines), len(rois)) + lines + rois
    link = 8
    for k, frame in enumerate(frames):
        frame = np.ascontiguousarray(frame, dtype="<i2")
        blobs = []
        for blob in (frame.tobytes(), text.encode() + b"\0",
                     ("frameNumbers = %d\nacquisitionNumbers = 1\nframeTimestamps_sec = %.3f" % (k + 1, k / 30))
                     .encode() + b"\0"):
            _pad(out, 8)
            blobs.append(len(out))
            out += blob
        _pad(out, 8)
        height, width = frame.shape
        entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 16), (259, 3, 1, 1), (262, 3, 1, 1),
                   (270, 2, len(out) - blobs[2], blobs[2]), (273, 16, 1, blobs[0]), (277, 3, 1, 1),
                   (278, 4, 1, height), (279, 16, 1, frame.nbytes), (305, 2, blobs[2] - blobs[1], blobs[1]),
                   (339, 3, 1, 2)]
        struct.pack_into("<Q", out, link, len(out))
        out += struct.pack("<Q", len(entries))
        for tag, kind, count, value in entries:
            out += struct.pack("<HHQQ", tag, kind, count, value)
        link = len(out)
        out += struct.pack("<Q", 0)
    with open(path, "wb") as f:
        f.write(out)


def lsm_info(x, y, z, channels, times, scan_type=0, thumbnail=(0, 0), voxel=(0.2e-6, 0.25e-6, 1.5e-6), size=512):
    """A CZ_LSMINFO block of version 1.5 (its magic, size, dimensions, thumbnail size, voxel size in
    metres, scan type; the rest zero)."""
    block = bytearray(size)
    struct.pack_into("<IiiiiiiiII", block, 0, 0x0400494C, size, x, y, z, channels, times,
                     1, thumbnail[0], thumbnail[1])
    struct.pack_into("<ddd", block, 40, *voxel)
    struct.pack_into("<H", block, 88, scan_type)
    return bytes(block)


def _classic(pages):
    """A little-endian TIFF file of pages (samples (S, Y, X) in planes of their own, extra entries
    (tag, type, count, bytes), NewSubfileType, photometric)."""
    out = bytearray(b"II*\0\0\0\0\0")
    link = 4
    for samples, extra, subfile, photometric in pages:
        count, height, width = samples.shape
        strips = []
        for plane in samples:
            _pad(out, 2)
            strips.append(len(out))
            out += np.ascontiguousarray(plane).astype(samples.dtype.newbyteorder("<")).tobytes()
        bits = samples.dtype.itemsize * 8
        entries = [(254, 4, 1, struct.pack("<I", subfile)), (256, 4, 1, struct.pack("<I", width)),
                   (257, 4, 1, struct.pack("<I", height)), (258, 3, count, struct.pack("<%dH" % count, *[bits] * count)),
                   (259, 3, 1, struct.pack("<H", 1)), (262, 3, 1, struct.pack("<H", photometric)),
                   (273, 4, count, struct.pack("<%dI" % count, *strips)), (277, 3, 1, struct.pack("<H", count)),
                   (278, 4, 1, struct.pack("<I", height)),
                   (279, 4, count, struct.pack("<%dI" % count, *[samples[0].nbytes] * count)),
                   (284, 3, 1, struct.pack("<H", 2 if count > 1 else 1))] + list(extra)
        fields = []
        for tag, kind, n, data in sorted(entries):
            if len(data) > 4:
                _pad(out, 2)
                fields.append((tag, kind, n, struct.pack("<I", len(out))))
                out += data
            else:
                fields.append((tag, kind, n, data.ljust(4, b"\0")))
        _pad(out, 2)
        struct.pack_into("<I", out, link, len(out))
        out += struct.pack("<H", len(fields))
        for tag, kind, n, value in fields:
            out += struct.pack("<HHI", tag, kind, n) + value
        link = len(out)
        out += struct.pack("<I", 0)
    return bytes(out)


def lsm(path, images, info, thumbnails=True):
    """A Zeiss LSM file: images (T, Z, C, Y, X) in file order (time points, then slices), each page
    its channels in planes of their own (photometric RGB for several, as the format's writer
    stores them), a thumbnail page after each (NewSubfileType 1, RGB 8-bit) where asked; the
    first page carries the CZ_LSMINFO block (tag 34412, BYTE, its size)."""
    pages = []
    for t in range(images.shape[0]):
        for z in range(images.shape[1]):
            extra = [(34412, 1, len(info), info)] if not pages else []
            pages.append((images[t, z], extra, 0, 2 if images.shape[2] > 1 else 1))
            if thumbnails:
                pages.append((np.full((3, 3, 4), 40 + len(pages), np.uint8), [], 1, 2))
    with open(path, "wb") as f:
        f.write(_classic(pages))


def stk(path, planes, z_distance=None, times=None, cut=0):
    """A MetaMorph STK file: one directory (with UIC1 and UIC2: ZDistance as a fraction, the days
    and times each plane was made and changed), then every plane's data, one after the other
    from the first plane's strip on; cut bytes taken off the end."""
    count, height, width = planes.shape
    z_distance = z_distance or [0] * count
    times = times or [0] * count
    entries = 11
    uic1 = 8 + 2 + 12 * entries + 4
    uic2 = uic1 + 16
    data = uic2 + 24 * count
    fields = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, planes.dtype.itemsize * 8), (259, 3, 1, 1),
              (262, 3, 1, 1), (273, 4, 1, data), (277, 3, 1, 1), (278, 4, 1, height),
              (279, 4, 1, planes[0].nbytes), (33628, 4, 2, uic1), (33629, 5, count, uic2)]
    out = bytearray(b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", entries))
    for tag, kind, n, value in fields:
        out += struct.pack("<HHI", tag, kind, n) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
    out += struct.pack("<I", 0)
    out += struct.pack("<4I", 0, 0, 1, 0)  # AutoScale 0, MinScale 0
    for k in range(count):
        out += struct.pack("<6I", int(z_distance[k] * 1000), 1000, 2459000, times[k], 2459000, times[k])
    out += np.ascontiguousarray(planes).astype(planes.dtype.newbyteorder("<")).tobytes()
    with open(path, "wb") as f:
        f.write(out[:len(out) - cut])


def series_reading(path):
    """tifffile's first series as (t, z, y, x, c): T is time, Z and I (planes of no stated axis)
    are z, C and S are channels; and its axes."""
    with tifffile.TiffFile(path) as tif:
        series = tif.series[0]
        data, axes = series.asarray(), series.axes
    letters = {"T": "t", "Z": "z", "I": "z", "C": "c", "S": "c", "Y": "y", "X": "x"}
    named = "".join(letters[a] for a in axes)
    for axis in "tzcyx":
        if axis not in named:
            data, named = data[np.newaxis], axis + named
    return np.transpose(data, [named.index(a) for a in "tzyxc"]), axes


def page_reading(path):
    """tifffile's reading of every full-resolution page in file order, (page, samples, y, x)."""
    with tifffile.TiffFile(path) as tif:
        pages = [page.asarray() for page in tif.pages if not page.is_reduced]
    return np.stack([p if p.ndim == 3 else p[np.newaxis] for p in pages])


def stored(values):
    """The voxels as a project stores them: signed samples raised by the stack's minimum."""
    values = np.asarray(values)
    if values.dtype.kind == "i" and values.min() < 0:
        return values.astype(np.int64) - int(values.min())
    return values.astype(np.int64)


def _frames(count, height=10, width=12, base=-3000):
    """ScanImage frames: int16 with negative values, frame k offset by 37 k."""
    y, x = np.mgrid[0:height, 0:width]
    return [(base + 37 * k + y * 13 + x).astype(np.int16) for k in range(count)]


def _placed(pages, t, z, c, order):
    """pages (P, Y, X) placed as (t, z, y, x, c) by the page order: "tzc" (time outermost, then
    slices, channels fastest) or "ztc"."""
    shape = {"t": t, "z": z, "c": c}
    grid = pages.reshape([shape[a] for a in order] + list(pages.shape[1:]))
    return np.transpose(grid, [order.index(a) for a in "tzc"] + [3, 4]).transpose(0, 1, 3, 4, 2)


def _require(condition, what):
    if not condition:
        raise AssertionError("tifffile does not read the fixture as written: " + what)


def rows(folder, samples=None):
    os.makedirs(folder, exist_ok=True)
    at = lambda name: os.path.join(folder, name)
    table = []
    add = lambda name, path, expected: table.append((name, path, expected))

    # ImageJ: one directory, then every image (tifffile's truncate=True, as ImageJ saves stacks
    # past 4 GiB); tifffile reads the run of images.
    y, x = np.mgrid[0:10, 0:12]
    zstack = np.stack([(z * 1000 + y * 12 + x) for z in range(6)]).astype(np.uint16)
    tifffile.imwrite(at("ij_one_directory.tif"), zstack, imagej=True, truncate=True, metadata={"axes": "ZYX"})
    data, axes = series_reading(at("ij_one_directory.tif"))
    _require(axes == "ZYX" and len(tifffile.TiffFile(at("ij_one_directory.tif")).pages) == 1, "one directory")
    add("ImageJ one directory, z-stack", at("ij_one_directory.tif"), ("read", stored(data), None))
    hyper = np.fromfunction(lambda t, z, c, yy, xx: t * 10000 + z * 1000 + c * 100 + yy * 12 + xx,
                            (2, 3, 2, 10, 12)).astype(np.uint16)
    tifffile.imwrite(at("ij_one_directory_hyper.tif"), hyper, imagej=True, truncate=True, byteorder=">",
                     metadata={"axes": "TZCYX"})
    data, axes = series_reading(at("ij_one_directory_hyper.tif"))
    _require(axes == "TZCYX", "hyperstack axes")
    add("ImageJ one directory, big-endian hyperstack", at("ij_one_directory_hyper.tif"), ("read", stored(data), None))
    full = open(at("ij_one_directory.tif"), "rb").read()
    with open(at("ij_one_directory_short.tif"), "wb") as f:
        f.write(full[:-100])
    # tifffile says the description does not hold and reads the one page.
    logging.getLogger("tifffile").setLevel(logging.ERROR)
    with tifffile.TiffFile(at("ij_one_directory_short.tif")) as tif:
        _require(tif.series[0].kind != "imagej", "cut short")
    add("ImageJ one directory, cut short", at("ij_one_directory_short.tif"),
        ("refused", "File is truncated: its ImageJ description declares 6 images of 240 bytes each"))

    # ScanImage: channels fastest, then the frames of a slice, then slices, then volumes.
    sample = os.path.join(samples, "tiff", "scanimage_c2_z5.tif") if samples else None
    if sample and os.path.exists(sample):
        data, axes = series_reading(sample)
        _require(axes == "ZCYX" and data.shape == (1, 5, 32, 40, 2), "the sample")
        add("ScanImage 2 channels, 5 slices (the sample)", sample, ("read", stored(data), None))
    base = {"VERSION_MAJOR": "'2016b'", "hChannels.channelSave": "[1;2]", "hStackManager.numSlices": "1",
            "hStackManager.framesPerSlice": "4", "hScan2D.logAverageFactor": "1", "hFastZ.enable": "false"}
    scanimage(at("si_time.tif"), base, _frames(8))
    data, axes = series_reading(at("si_time.tif"))
    _require(axes == "TCYX", "time series")
    add("ScanImage time series of 2 channels", at("si_time.tif"), ("read", stored(data), None))
    volumes = dict(base, **{"hChannels.channelSave": "1", "hStackManager.numSlices": "4",
                            "hStackManager.framesPerSlice": "1", "hFastZ.enable": "true", "hFastZ.numVolumes": "3",
                            "hFastZ.discardFlybackFrames": "true", "hFastZ.numDiscardFlybackFrames": "1"})
    scanimage(at("si_volumes.tif"), volumes, _frames(12))
    data, axes = series_reading(at("si_volumes.tif"))
    # tifffile lays the volumes' slices end to end in z (12); each volume is a time point.
    _require(axes == "ZYX" and data.shape[1] == 12, "volumes")
    add("ScanImage 3 volumes of 4 slices", at("si_volumes.tif"),
        ("read", stored(data.reshape(3, 4, 10, 12, 1)), None))
    frames = dict(base, **{"hStackManager.numSlices": "3", "hStackManager.actualNumSlices": "3",
                           "hStackManager.framesPerSlice": "2"})
    scanimage(at("si_frames.tif"), frames, _frames(12))
    data, axes = series_reading(at("si_frames.tif"))
    _require(axes == "ZTCYX", "frames per slice")
    add("ScanImage 3 slices of 2 frames of 2 channels", at("si_frames.tif"), ("read", stored(data), None))
    # Averaged 2 to 1 before saving: 2 of the 4 frames of each slice are pages. tifffile counts
    # the frames before averaging and leaves the pages unshaped: its pages, placed.
    averaged = dict(base, **{"hChannels.channelSave": "1", "hStackManager.numSlices": "3",
                             "hScan2D.logAverageFactor": "2"})
    scanimage(at("si_averaged.tif"), averaged, _frames(6))
    pages = page_reading(at("si_averaged.tif"))[:, 0]
    add("ScanImage 3 slices of 4 frames averaged by 2", at("si_averaged.tif"),
        ("read", stored(_placed(pages, 2, 3, 1, "ztc")), None))
    scanimage(at("si_averaged_odd.tif"), dict(averaged, **{"hStackManager.framesPerSlice": "3"}), _frames(6))
    add("ScanImage averaged by a factor of no whole frames", at("si_averaged_odd.tif"),
        ("refused", "averages 3 frames a slice by 2 (SI.hScan2D.logAverageFactor)"))
    scanimage(at("si_flyback.tif"), dict(volumes, **{"hFastZ.numVolumes": "2", "hStackManager.numSlices": "3",
                                                    "hFastZ.discardFlybackFrames": "false"}), _frames(8))
    add("ScanImage volumes that keep their flyback frames", at("si_flyback.tif"),
        ("refused", "Its ScanImage volumes keep 1 flyback frame each"))
    scanimage(at("si_odd.tif"), dict(frames, **{"hStackManager.framesPerSlice": "1"}), _frames(7))
    add("ScanImage pages of no whole slice", at("si_odd.tif"),
        ("refused", "Its 7 pages are no whole number of slices of 1 frame of 2 channels"))

    # Zeiss LSM: a thumbnail page after each image; channels in planes of their own.
    def lsm_images(t, z, c, dtype):
        return np.fromfunction(lambda tt, zz, cc, yy, xx: tt * 1000 + zz * 100 + cc * 20 + yy * 3 + xx % 7,
                               (t, z, c, 6, 8)).astype(dtype)

    def lsm_voxel(path):
        with tifffile.TiffFile(path) as tif:
            info = tif.lsm_metadata
        return (info["VoxelSizeX"] * 1e6, info["VoxelSizeY"] * 1e6, info["VoxelSizeZ"] * 1e6)

    lsm(at("lsm_z.lsm"), lsm_images(1, 4, 1, np.uint8), lsm_info(8, 6, 4, 1, 1, 0, (4, 3)))
    data, axes = series_reading(at("lsm_z.lsm"))
    _require(axes == "ZYX", "LSM z-stack")
    add("LSM z-stack with thumbnails", at("lsm_z.lsm"), ("read", stored(data), lsm_voxel(at("lsm_z.lsm"))))
    lsm(at("lsm_zt_rgb.lsm"), lsm_images(3, 2, 3, np.uint16), lsm_info(8, 6, 2, 3, 3, 6, (4, 3)))
    data, axes = series_reading(at("lsm_zt_rgb.lsm"))
    _require(axes == "TZCYX", "LSM time series of stacks")
    add("LSM time series of stacks, 3 channels", at("lsm_zt_rgb.lsm"),
        ("read", stored(data), lsm_voxel(at("lsm_zt_rgb.lsm"))))
    lsm(at("lsm_t.lsm"), lsm_images(5, 1, 1, np.uint8), lsm_info(8, 6, 1, 1, 5, 3, (4, 3)))
    data, axes = series_reading(at("lsm_t.lsm"))
    _require(axes == "TYX", "LSM time series of planes")
    add("LSM time series of planes", at("lsm_t.lsm"), ("read", stored(data), lsm_voxel(at("lsm_t.lsm"))))
    # Without thumbnails, named .tif: tifffile takes every other page for an image; its pages,
    # placed by the block's dimensions, stand for it.
    lsm(at("lsm_no_thumbnails.tif"), lsm_images(2, 3, 1, np.uint8), lsm_info(8, 6, 3, 1, 2), thumbnails=False)
    pages = page_reading(at("lsm_no_thumbnails.tif"))[:, 0]
    add("LSM time series without thumbnails, named .tif", at("lsm_no_thumbnails.tif"),
        ("read", stored(_placed(pages, 2, 3, 1, "tzc")), lsm_voxel(at("lsm_no_thumbnails.tif"))))
    lsm(at("lsm_xz.lsm"), lsm_images(1, 1, 1, np.uint8), lsm_info(8, 6, 1, 1, 1, 1, (4, 3)))
    add("LSM x-z scan", at("lsm_xz.lsm"), ("refused", "It is a Zeiss LSM file of an x-z scan (ScanType 1)"))

    # MetaMorph STK: the planes follow the first one's data.
    planes = np.fromfunction(lambda k, yy, xx: k * 500 + yy * 12 + xx, (6, 10, 12)).astype(np.uint16)
    stk(at("stk_z.stk"), planes, z_distance=[0.5] * 6)
    data, axes = series_reading(at("stk_z.stk"))
    _require(axes == "ZYX", "STK z-stack")
    add("STK z-stack of 6 planes", at("stk_z.stk"), ("read", stored(data), None))
    stk(at("stk_t.tif"), planes, times=[1000 * k for k in range(6)])
    data, axes = series_reading(at("stk_t.tif"))
    _require(axes == "TYX", "STK time series")
    add("STK time series of 6 planes, named .tif", at("stk_t.tif"), ("read", stored(data), None))
    stk(at("stk_short.stk"), planes, z_distance=[0.5] * 6, cut=100)
    add("STK cut short", at("stk_short.stk"),
        ("refused", "File is truncated: its MetaMorph STK UIC2 tag counts 6 images of 240 bytes each"))
    return table


def vendor_samples():
    """The vendor sample folder (holding tiff/), or None."""
    given = os.environ.get("LUMIVOX_VENDOR_SAMPLES")
    if given:
        return given
    folder = os.path.dirname(os.path.abspath(__file__))
    while os.path.dirname(folder) != folder:
        candidate = os.path.join(os.path.dirname(folder), "shared", "vendor-samples")
        if os.path.isdir(os.path.join(candidate, "tiff")):
            return candidate
        folder = os.path.dirname(folder)
    return None


def main():
    folder = sys.argv[1]
    shutil.rmtree(folder, ignore_errors=True)
    lines = []
    for k, (name, path, expected) in enumerate(rows(folder, sys.argv[2] if len(sys.argv) > 2 else vendor_samples())):
        if expected[0] == "refused":
            lines.append("%d\t%s\t%s\trefused\t%s" % (k, name, path, expected[1]))
            continue
        values, voxel = expected[1], expected[2] or (0, 0, 0)
        values.astype("<i8").tofile(os.path.join(folder, "%d.values" % k))
        lines.append("%d\t%s\t%s\tread\t%s\t%s" % (k, name, path, " ".join(str(n) for n in values.shape),
                                                " ".join(repr(float(v)) for v in voxel)))
    with open(os.path.join(folder, "rows.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
