# The vector values and the raster functions: the edge tables, checked against values
# worked out by hand.
import ctypes

import pytest

import _pylumivox as m
import pylumivox as p
from conftest import raised

COMPARATOR_CASES = [
    ((1, 5, 0), (2, 0, 0), True),
    ((1, 2, 3), (1, 2, 4), True),
    ((1, 2, 4), (1, 2, 3), False),
    ((7, 7, 7), (7, 7, 7), False),
    ((-1, 0, 0), (0, 0, 0), True),
]


@pytest.mark.parametrize("a, b, less", COMPARATOR_CASES)
def test_comparator(a, b, less):
    assert m.comparator___call__(p.comparator(), p.ivec3(*a), p.ivec3(*b)) is less
    assert m.comparator___call__(None, p.ivec3(*a), p.ivec3(*b)) is less


def test_comparator_refusals():
    c = p.comparator()
    assert raised(lambda: m.comparator___call__(c, (1, 2, 3), p.ivec3(0, 0, 0))) == (
        "TypeError", "in method 'comparator___call__', argument 2 of type 'glm::ivec3 const &'")
    assert raised(lambda: m.comparator___call__(c, p.ivec3(0, 0, 0), None)) == (
        "ValueError", "invalid null reference in method 'comparator___call__', argument 3 of type 'glm::ivec3 const &'")
    assert raised(lambda: m.comparator___call__(5, p.ivec3(0, 0, 0), p.ivec3(0, 0, 0))) == (
        "TypeError", "in method 'comparator___call__', argument 1 of type 'comparator const *'")


def test_vector_components():
    v = p.vec4(1, 2, 3, 4)
    assert (v.x, v.y, v.z, v.w) == (1.0, 2.0, 3.0, 4.0)
    i = p.ivec3(1, 2, 3)
    assert raised(lambda: m.ivec3_x_set(i, 2**31)) == ("OverflowError", "in method 'ivec3_x_set', argument 2 of type 'int'")
    assert raised(lambda: m.ivec3_x_set(i, 1.5)) == ("TypeError", "in method 'ivec3_x_set', argument 2 of type 'int'")
    assert i.x == 1
    assert raised(lambda: m.vec2_x_set(p.vec2(0, 0), 1e39)) == (
        "OverflowError", "in method 'vec2_x_set', argument 2 of type 'float'")
    two = p.ivec2(3, -4)
    assert (two.x, two.y) == (3, -4)
    assert repr(two.this).startswith("<Swig Object of type 'glm::tvec2< int,glm::highp > *' at 0x")


def rgb8_raster():
    return m.Raster_ConstructEmpty(m.Raster_RGB8, p.ivec3(5, 2, 3))


def test_rgb8_sizes_and_scan_lines():
    r = rgb8_raster()
    assert (m.Raster_GetScanLineSize(r), m.Raster_GetScanLineSizeAligned(r), m.Raster_GetDataSize(r)) == (15, 16, 96)
    assert m.Raster_Valid(r) is True
    size = m.Raster_GetSize(r)
    assert (size.x, size.y, size.z) == (5, 2, 3)
    start = int(m.Raster_GetScanLinePtr(r, 0, 0))
    # Row 1 of slice 2: (2 * 2 + 1) rows of 16 padded bytes, or of 15 unpadded ones.
    assert int(m.Raster_GetScanLinePtr(r, 1, 2)) == start + 80
    assert int(m.Raster_GetScanLinePtr(r, 1, 2, True)) == start + 80
    assert int(m.Raster_GetScanLinePtr(r, 1, 2, False)) == start + 75
    assert raised(lambda: m.Raster_GetScanLinePtr(r, 1, 2, 1))[0] == "TypeError"
    m.Raster_SetDataType(r, m.Raster_R8)
    assert (m.Raster_GetDataType(r), m.Raster_GetScanLineSize(r), m.Raster_GetScanLineSizeAligned(r),
            m.Raster_GetDataSize(r), m.Raster_Valid(r)) == (0, 5, 8, 96, False)


def test_bytes_per_voxel_mask_and_size():
    assert m.Raster_GetBytesPerVoxel(m.Raster_RGB8) == 3
    assert m.Raster_GetBytesPerVoxel(m.Raster_RGBAHF) == 8
    assert m.Raster_GetBytesPerVoxel(20) == 0
    assert m.Raster_GetBytesPerVoxel(-1) == 0
    assert m.Raster_GetBytesPerVoxel(rgb8_raster()) == 3
    mask = m.Raster_GetMask(5)
    assert (mask.x, mask.y, mask.z) == (1, 0, 1)
    far = m.Raster_GetMask(8)
    assert (far.x, far.y, far.z) == (-1000, -1000, -1000)
    assert m.Raster_size(p.Raster()) == 16
    assert m.Raster_size(rgb8_raster()) == 96 + 16


def test_data_type_codes():
    assert m.DataTypeAndChannelToRasterType(m.FLOAT, m.FourChannels) == 15
    assert m.DataTypeAndChannelToRasterType(m.HALF_FLOAT, m.SingleChannel) == 16
    assert m.DataTypeAndChannelToRasterType(m.UINT8, 5) == -1
    assert m.DataTypeAndChannelToRasterType(7, 1) == -1
    assert m.GetDataTypeAsString(m.HALF_FLOAT) == "Half-Float"
    assert m.GetDataTypeAsString(5) == ""


def test_defaults_and_empty_construction():
    r = m.Raster_ConstructEmpty(m.Raster_R8, p.ivec3(4, 4, 4))
    ctypes.memmove(int(m.Raster_GetScanLinePtr(r, 1, 1)), b"\x07\x09\x0b\x0d", 4)
    a = m.GetRasterAsNumpyArray(m.Raster_DownSample2X(r), False)
    b = m.GetRasterAsNumpyArray(m.Raster_DownSample2X(r, p.ivec3(0, 0, 0), False), False)
    assert (a == b).all() and a.shape == (2, 2, 2)
    resized = m.Raster_Resize(r, p.ivec3(2, 2, 2))
    assert (m.GetRasterAsNumpyArray(resized) == m.GetRasterAsNumpyArray(m.Raster_Resize(r, p.ivec3(2, 2, 2), True))).all()
    empty = m.Raster_ConstructEmpty(r)
    assert m.Raster_GetDataSize(empty) == 64 and not m.GetRasterAsNumpyArray(empty).any()
    assert m.Raster_GetDataSize(m.SLIC(r, r, p.vec3(1, 1, 1), 1.0, 4)) == 0
