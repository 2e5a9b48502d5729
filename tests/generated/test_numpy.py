# Rasters to numpy arrays and back, every element checked against the raster's own rows
# read through their addresses.
import ctypes

import numpy as np
import pytest

import _pylumivox as m
import pylumivox as p
from conftest import raised

# (raster type, element type, channels) from the raster's layout: R, RG, RGB, RGBA per
# element type.
TYPES = []
for offset, dtype in ((0, np.uint8), (1, np.uint16), (2, np.uint32)):
    for channels in range(1, 5):
        TYPES.append((offset + 3 * (channels - 1), dtype, channels))
for first, dtype in ((12, np.float32), (16, np.float16)):
    for channels in range(1, 5):
        TYPES.append((first + channels - 1, dtype, channels))
assert sorted(t for t, _, _ in TYPES) == list(range(20))


def random_array(shape, dtype, seed):
    rng = np.random.default_rng(seed)
    if np.issubdtype(dtype, np.floating):
        return rng.uniform(-1000, 1000, shape).astype(dtype)
    return rng.integers(0, np.iinfo(dtype).max, shape, dtype=dtype, endpoint=True)


def raster_rows(raster, width, height, depth, row_bytes):
    """The raster's voxel bytes without row padding, read at each row's own address."""
    return b"".join(ctypes.string_at(int(m.Raster_GetScanLinePtr(raster, y, z)), row_bytes)
                    for z in range(depth) for y in range(height))


@pytest.mark.parametrize("raster_type, dtype, channels", TYPES)
@pytest.mark.parametrize("width", range(1, 8))
def test_round_trip(raster_type, dtype, channels, width):
    height, depth = 3, 2
    array = random_array((depth, height, width, channels), dtype, raster_type * 10 + width)
    raster = m.GetRasterFromNumpyArray(array)
    assert m.Raster_GetDataType(raster) == raster_type
    size = m.Raster_GetSize(raster)
    assert (size.x, size.y, size.z) == (width, height, depth)
    row_bytes = width * channels * np.dtype(dtype).itemsize
    assert raster_rows(raster, width, height, depth, row_bytes) == array.tobytes()

    back = m.GetRasterAsNumpyArray(raster)
    assert back.dtype == np.dtype(dtype) and back.shape == array.shape
    assert back.tobytes() == array.tobytes()
    assert back.flags.c_contiguous and back.flags.writeable

    flat = m.GetRasterAsNumpyArray(raster, False)
    assert flat.dtype == np.dtype(dtype) and flat.shape == (depth, height, width)
    # Without the channel axis the array holds the first depth * height * width elements.
    assert flat.tobytes() == array.tobytes()[:flat.nbytes]
    if channels == 1:
        again = m.GetRasterFromNumpyArray(flat)
        assert m.Raster_GetDataType(again) == raster_type
        assert raster_rows(again, width, height, depth, row_bytes) == array.tobytes()


def test_documented_shapes():
    rgb16 = m.Raster_ConstructEmpty(m.Raster_RGB16, p.ivec3(8, 4, 2))
    assert m.GetRasterAsNumpyArray(rgb16).shape == (2, 4, 8, 3)
    assert m.GetRasterAsNumpyArray(rgb16).dtype == np.uint16
    assert m.GetRasterAsNumpyArray(rgb16, False).shape == (2, 4, 8)
    assert m.Raster_GetDataType(m.GetRasterFromNumpyArray(np.zeros((2, 4, 8), np.float32))) == m.Raster_RF
    assert m.Raster_GetDataType(m.GetRasterFromNumpyArray(np.zeros((2, 4, 8, 2), np.float32))) == m.Raster_RGF
    # 32-bit voxels are numpy's uint32, both ways.
    r32 = m.Raster_ConstructEmpty(m.Raster_R32, p.ivec3(3, 1, 1))
    assert m.GetRasterAsNumpyArray(r32).dtype == np.uint32
    assert m.GetRasterAsNumpyArray(r32).nbytes == 12


def test_non_contiguous_array_converts():
    base = random_array((2, 3, 8, 2), np.uint16, 5)
    view = base[:, :, ::2, :]
    assert not view.flags.c_contiguous
    raster = m.GetRasterFromNumpyArray(view)
    assert m.Raster_GetDataType(raster) == m.Raster_RG16
    assert raster_rows(raster, 4, 3, 2, 16) == np.ascontiguousarray(view).tobytes()
    swapped = base.astype(">u2")
    assert m.GetRasterAsNumpyArray(m.GetRasterFromNumpyArray(swapped)).tobytes() == base.tobytes()


REFUSED = [
    (np.zeros((2, 2, 2), np.float64), "TypeError"),
    (np.zeros((2, 2, 2), np.int16), "TypeError"),
    (np.zeros((2, 2, 2), np.uint64), "TypeError"),
    (np.zeros((2, 2), np.uint8), "ValueError"),
    (np.zeros((1, 1, 1, 1, 1), np.uint8), "ValueError"),
    (np.zeros((1, 1, 1, 5), np.uint8), "ValueError"),
    (np.zeros((1, 1, 1, 0), np.uint8), "ValueError"),
    ([[[1]]], "TypeError"),
    (None, "TypeError"),
]


@pytest.mark.parametrize("array, kind", REFUSED)
def test_refused_arrays(array, kind):
    assert raised(lambda: m.GetRasterFromNumpyArray(array))[0] == kind


def test_retyped_raster_gives_zeros_not_a_read_past_its_buffer():
    r = m.Raster_ConstructEmpty(m.Raster_R8, p.ivec3(4, 1, 1))
    ctypes.memmove(int(m.Raster_GetScanLinePtr(r, 0, 0)), b"\x01\x02\x03\x04", 4)
    m.Raster_SetDataType(r, m.Raster_RGBA32)
    assert not m.GetRasterAsNumpyArray(r).any()
