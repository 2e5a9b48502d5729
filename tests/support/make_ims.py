#!/usr/bin/python3
"""Writes small Imaris-layout HDF5 files for the reader and project tests, with h5py.

    make_ims.py PATH KIND DTYPE

KIND:
  main   three levels of 37 x 29 x 11 voxels (halved per level: 18 x 14 x 5, 9 x 7 x 2), two
         time points, two channels, spots, filaments and histograms.
  thin   a thin stack of 64 x 48 x 4 voxels whose three levels keep the full depth,
         one time point, one channel.
  bench  three levels of 256 x 256 x 128 voxels (halved per level), one time point, one channel.
  series three levels of 48 x 40 x 16 voxels (halved per level), four time points, one
         channel: a small time series for the time-frame tools.
  gaps   levels 0, 1 and 3 and channel groups 0, 1 and 3; the unit is a variable-length
         scalar string "nm"; no time-point attribute.
  hollow the thin stack with a scene whose first spot set and first filament set announce
         2^25 rows but store none (chunked, never written), while the second sets are small
         and compressed.
  damaged the main file whose data set of level 0, time point 0, channel 0 has a damaged
         object header (its version byte changed), so that the library cannot open it.
  damagedcoarse the main file with the data set of level 1, time point 0, channel 1 damaged
         the same way.
  notims an HDF5 file holding one data set and none of the Imaris groups or attributes.
  six    one level of 20 x 12 x 3 voxels, one time point, six channels named C0 ... C5.
  minimal the layout of the vendor's minimal file: one level of 24 x 16 x 3 voxels, one
         channel, the size only in the channel group's ImageSizeX/Y/Z (DataSetInfo/Image has
         the extents alone, and no unit).
  lz4    the thin stack whose data sets are shuffled and LZ4-compressed (HDF5 filter 32004, as
         the vendor's writer offers it; h5py needs the filter plugin to write it).
  mixed  the main file whose channel 1 holds 8-bit voxels beside channel 0's of DTYPE.
  badchunk the thin stack with deflate-compressed data sets, of which one chunk of level 0 is
         overwritten with other bytes, so that the library cannot decompress it.
DTYPE: u1, u2, u4 or f4 (or i2: signed 16-bit voxels, which the format does not have).

Voxel (x, y, z) of level L, time point t and channel c holds
    v = (x + 3 y + 7 z + 11 c + 13 t + 17 L) % 251
scaled by 257 for u2, by 16843009 for u4, and plus 0.5 for f4. The tests compute the same
values on their side.
"""
import sys

import h5py
import numpy as np


def text(value):
    # Descriptive attributes are arrays of one-character strings.
    return np.array(list(str(value)), dtype="S1")


def scale(v, dtype):
    if dtype == "i2":
        return (v - 100).astype(np.int16)
    if dtype == "u2":
        return (v * 257).astype(np.uint16)
    if dtype == "u4":
        return (v.astype(np.uint64) * 16843009).astype(np.uint32)
    if dtype == "f4":
        return v.astype(np.float32) + np.float32(0.5)
    return v.astype(np.uint8)


def volume(shape_xyz, level, t, c, dtype):
    x, y, z = shape_xyz
    zz, yy, xx = np.meshgrid(np.arange(z), np.arange(y), np.arange(x), indexing="ij")
    v = (xx + 3 * yy + 7 * zz + 11 * c + 13 * t + 17 * level) % 251
    return scale(v, dtype)


def write(path, kind, dtype):
    if kind in ("thin", "hollow", "lz4", "badchunk"):
        sizes = [(64, 48, 4), (32, 24, 4), (16, 12, 4)]
        levels, frames, channels = [0, 1, 2], 1, [0]
    elif kind == "bench":
        sizes = [(256, 256, 128), (128, 128, 64), (64, 64, 32)]
        levels, frames, channels = [0, 1, 2], 1, [0]
    elif kind == "series":
        sizes = [(48, 40, 16), (24, 20, 8), (12, 10, 4)]
        levels, frames, channels = [0, 1, 2], 4, [0]
    elif kind == "gaps":
        sizes = [(20, 10, 6), (10, 5, 3), (5, 2, 1), (2, 1, 1)]
        levels, frames, channels = [0, 1, 3], 1, [0, 1, 3]
    elif kind == "six":
        sizes = [(20, 12, 3)]
        levels, frames, channels = [0], 1, list(range(6))
    elif kind == "minimal":
        sizes = [(24, 16, 3)]
        levels, frames, channels = [0], 1, [0]
    else:
        sizes = [(37, 29, 11), (18, 14, 5), (9, 7, 2)]
        levels, frames, channels = [0, 1, 2], 2, [0, 1]
    filters = {}
    if kind == "lz4":
        filters = {"compression": 32004, "compression_opts": (0,), "shuffle": True}
    elif kind == "badchunk":
        filters = {"compression": "gzip"}
    with h5py.File(path, "w") as f:
        data = f.create_group("DataSet")
        for level in levels:
            for t in range(frames):
                for c in channels:
                    group = data.create_group("ResolutionLevel %d/TimePoint %d/Channel %d" % (level, t, c))
                    chunks = (2, 8, 8) if filters else True
                    voxels = volume(sizes[level], level, t, c, "u1" if kind == "mixed" and c == 1 else dtype)
                    group.create_dataset("Data", data=voxels, chunks=chunks, **filters)
                    if kind == "minimal":
                        x, y, z = sizes[level]
                        group.attrs["ImageSizeX"] = text(x)
                        group.attrs["ImageSizeY"] = text(y)
                        group.attrs["ImageSizeZ"] = text(z)
                    if level == 0:
                        histogram = np.zeros(256, dtype=np.uint64)
                        histogram[10 + 20 * c + 30 * t] = 5
                        group.create_dataset("Histogram", data=histogram)
        info = f.create_group("DataSetInfo")
        image = info.create_group("Image")
        x, y, z = sizes[0]
        if kind == "minimal":
            image.attrs["ExtMin0"] = text("3")
            image.attrs["ExtMin1"] = text("3")
            image.attrs["ExtMin2"] = text("0")
            image.attrs["ExtMax0"] = text(3 + x * 0.25)
            image.attrs["ExtMax1"] = text(3 + y * 0.25)
            image.attrs["ExtMax2"] = text(z * 0.1)
            return
        image.attrs["X"] = text(x)
        image.attrs["Y"] = text(y)
        image.attrs["Z"] = text(z)
        image.attrs["ExtMin0"] = text("-10")
        image.attrs["ExtMin1"] = text("0")
        image.attrs["ExtMin2"] = text("5")
        image.attrs["ExtMax0"] = text(-10 + x * 0.5)
        image.attrs["ExtMax1"] = text(y * 0.25)
        image.attrs["ExtMax2"] = text(5 + z * 2)
        if kind == "gaps":
            image.attrs.create("Unit", "nm", dtype=h5py.string_dtype())
        else:
            image.attrs["Unit"] = text("um")
            info.create_group("TimeInfo").attrs["FileTimePoints"] = text(frames)
        names = ["C%d" % c for c in channels] if kind == "six" else ["Red", "Green"]
        for c in range(len(names)):
            info.create_group("Channel %d" % c).attrs["Name"] = text(names[c])
        if kind == "hollow":
            content = f.create_group("Scene/Content")
            rows = 1 << 25
            content.create_dataset("Points0/CoordsXYZR", shape=(rows, 4), dtype=np.float32, chunks=(4096, 4))
            content.create_dataset("Points1/CoordsXYZR", data=np.array([[1, 2, 3, 4], [5, 6, 7, 8]], dtype=np.float32),
                                   compression="gzip")
            content.create_dataset("Filaments0/Graphs/Vertices", shape=(rows, 5), dtype=np.float32, chunks=(4096, 5))
            content.create_dataset("Filaments0/Graphs/Segments", shape=(rows, 2), dtype=np.int64, chunks=(4096, 2))
            content.create_dataset("Filaments1/Graphs/Vertices", data=np.ones((3, 5), dtype=np.float32),
                                   compression="gzip")
            content.create_dataset("Filaments1/Graphs/Segments", data=np.array([[0, 1], [1, 2]], dtype=np.int64),
                                   compression="gzip")
            return
        if kind not in ("main", "mixed"):
            return
        content = f.create_group("Scene/Content")
        content.create_dataset("Points0/CoordsXYZR",
                               data=np.array([[-10, 0, 5, 1], [0, 1, 7, 2]], dtype=np.float32))
        content.create_dataset("Points1/CoordsXYZR", data=np.array([[1, 2, 3, 4]], dtype=np.float32))
        # A set after a gap is never reached.
        content.create_dataset("Points3/CoordsXYZR", data=np.array([[9, 9, 9, 9]], dtype=np.float32))
        vertices = np.array([[-10, 0, 5, 1, 0], [-9, 0, 5, 1, 0], [-8, 0, 5, 1, 0]], dtype=np.float32)
        content.create_dataset("Filaments0/Graphs/Vertices", data=vertices)
        content.create_dataset("Filaments0/Graphs/Segments", data=np.array([[0, 1], [1, 2]], dtype=np.int64))
        content.create_dataset("Filaments1/Graphs/Vertices", data=vertices + np.float32(1))
        # The second segment names a vertex this set does not have.
        content.create_dataset("Filaments1/Graphs/Segments", data=np.array([[0, 2], [2, 5]], dtype=np.int64))
        # A set whose vertex table has the wrong width is skipped.
        content.create_dataset("Filaments2/Graphs/Vertices", data=np.zeros((2, 3), dtype=np.float32))
        content.create_dataset("Filaments2/Graphs/Segments", data=np.array([[0, 1]], dtype=np.int64))


def damage(path, name):
    # The object header of a data set starts with its version byte (1 for the headers h5py
    # writes by default); any other value makes the library refuse to open it.
    with h5py.File(path, "r") as f:
        address = h5py.h5o.get_info(f[name].id).addr
    with open(path, "r+b") as f:
        f.seek(address)
        if f.read(1) != b"\x01":
            raise SystemExit("unexpected object header version")
        f.seek(address)
        f.write(b"\x07")


def spoil_chunk(path, name):
    # Deflate data that is not deflate data: the library's read of that chunk fails.
    with h5py.File(path, "r") as f:
        chunk = f[name].id.get_chunk_info(0)
    with open(path, "r+b") as f:
        f.seek(chunk.byte_offset)
        f.write(b"\xff" * chunk.size)


if __name__ == "__main__":
    if sys.argv[2] == "notims":
        with h5py.File(sys.argv[1], "w") as f:
            f.create_dataset("volume", data=np.zeros((4, 5, 6), dtype=np.uint16))
    elif sys.argv[2] in ("damaged", "damagedcoarse"):
        write(sys.argv[1], "main", sys.argv[3])
        damage(sys.argv[1], "DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data" if sys.argv[2] == "damaged"
               else "DataSet/ResolutionLevel 1/TimePoint 0/Channel 1/Data")
    elif sys.argv[2] == "badchunk":
        write(sys.argv[1], "badchunk", sys.argv[3])
        spoil_chunk(sys.argv[1], "DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data")
    else:
        write(sys.argv[1], sys.argv[2], sys.argv[3])
