# The reader decorators built from shared reader handles: their blocks against numpy on
# tifffile sources, the base class they share, and the refusals of handles without a reader.
import numpy
import pytest
import tifffile

import _pylumivox as m
import pylumivox as p
from conftest import raised

SHAPE = (3, 6, 7)  # planes, rows, columns


def source(tmp_path, name, volume):
    names = [str(tmp_path / f"{name}_{z}.tif") for z in range(volume.shape[0])]
    for z, file in enumerate(names):
        tifffile.imwrite(file, volume[z])
    return p.OpenTIFFs(p.StringList(names), False)


@pytest.fixture
def volumes():
    rng = numpy.random.default_rng(3)
    return [rng.integers(0, 65535, size=SHAPE, dtype=numpy.uint16) for _ in range(4)]


@pytest.fixture
def handles(tmp_path, volumes):
    return [source(tmp_path, f"v{i}", v).GetReader() for i, v in enumerate(volumes)]


def block(reader):
    """The whole volume, read plane by plane (the TIFF reader reads whole planes)."""
    planes = [reader.ReadBlock(p.ivec3(0, 0, z), p.ivec3(SHAPE[2], SHAPE[1], 1), 0) for z in range(SHAPE[0])]
    return numpy.concatenate([p.GetRasterAsNumpyArray(r) for r in planes])


CLASSES = [
    ("LinearTransform", lambda h: p.LinearTransform(h[0], 0.5, 100),
     lambda v, *_: numpy.clip(v.astype(numpy.float64) * 0.5 + 100, 0, 65535).astype(numpy.uint16)[..., None]),
    ("ConvertorTo8Bit", lambda h: p.ConvertorTo8Bit(h[0]), lambda v, *_: (v >> 8).astype(numpy.uint8)[..., None]),
    ("ColorInverse", lambda h: p.ColorInverse(h[0]), lambda v, *_: (65535 - v)[..., None]),
    ("ChannelCombiner2", lambda h: p.ChannelCombiner2(h[0], h[1]), lambda v, w, *_: numpy.stack([v, w], -1)),
    ("ChannelCombiner3", lambda h: p.ChannelCombiner3(h[0], h[1], h[2]),
     lambda v, w, x, _: numpy.stack([v, w, x], -1)),
    ("ChannelCombiner4", lambda h: p.ChannelCombiner4(*h), lambda *v: numpy.stack(v, -1)),
]


@pytest.mark.parametrize("name, make, expected", CLASSES, ids=[c[0] for c in CLASSES])
def test_decorated_blocks_match_numpy(handles, volumes, name, make, expected):
    decorator = make(handles)
    assert numpy.array_equal(block(decorator), expected(*volumes))
    # The base class and the reader interface answer for the first source.
    size = m.Operator_GetSize(decorator)
    assert (size.x, size.y, size.z) == (SHAPE[2], SHAPE[1], SHAPE[0])
    assert m.IReader_GetFrameCount(decorator) == 1
    assert m.Operator_GetChannelsCount(decorator) == block(decorator).shape[-1]


def test_converters_report_their_types_and_extract_one_channel(handles, volumes):
    assert [p.ConvertorTo8Bit(handles[0]).GetDataType(), p.ConverterTo16Bit(handles[0]).GetDataType(),
            p.ConverterToFloat(handles[0]).GetDataType()] == [p.UINT8, p.UINT16, p.FLOAT]
    assert m.Operator_GetDataType(p.LinearTransform(handles[0], 2, 0)) == p.UINT16
    both = p.Combine2(p.DataProvider(handles[0]), p.DataProvider(handles[1])).GetReader()
    extracter = p.ChannelExtracter(both, 1)
    assert extracter.GetChannelsCount() == 1
    assert numpy.array_equal(block(extracter)[..., 0], volumes[1])


def test_sources_outlive_their_handles_and_providers(tmp_path, volumes):
    provider = source(tmp_path, "own", volumes[0])
    handle = provider.GetReader()
    inverse = p.ColorInverse(handle)
    del provider, handle
    assert numpy.array_equal(block(inverse)[..., 0], 65535 - volumes[0])


@pytest.mark.parametrize("call, expected", [
    (lambda h: m.new_ConvertorTo8Bit(None),
     ("ValueError", "invalid null reference in method 'new_ConvertorTo8Bit', argument 1 of type 'IReaderPtr'")),
    (lambda h: m.new_ConverterTo16Bit(p.DataProvider(h[0])),
     ("TypeError", "in method 'new_ConverterTo16Bit', argument 1 of type 'IReaderPtr'")),
    (lambda h: m.new_LinearTransform(h[0], 2, "x"),
     ("TypeError", "in method 'new_LinearTransform', argument 3 of type 'float'")),
    (lambda h: m.Operator_GetSize(p.DataProvider(h[0])),
     ("TypeError", "in method 'Operator_GetSize', argument 1 of type 'Operator const *'")),
    (lambda h: m.ChannelCombiner2_ReadBlock(None, p.ivec3(0, 0, 0), p.ivec3(1, 1, 1), 0),
     ("TypeError", "in method 'ChannelCombiner2_ReadBlock', argument 1 of type 'ChannelCombiner2 *'")),
    # A handle without a reader is refused when the decorator is built, not at its first read.
    (lambda h: p.ColorInverse(p.IReaderPtr()),
     ("ValueError", "in method 'new_ColorInverse', argument 1 of type 'IReaderPtr' holds no reader")),
    (lambda h: p.ChannelCombiner2(h[0], p.IReaderPtr()),
     ("ValueError", "in method 'new_ChannelCombiner2', argument 2 of type 'IReaderPtr' holds no reader")),
    (lambda h: p.LinearTransform(p.IReaderPtr(), 1, 0),
     ("ValueError", "in method 'new_LinearTransform', argument 1 of type 'IReaderPtr' holds no reader")),
    (lambda h: p.ChannelExtracter(p.IReaderPtr(), 0),
     ("ValueError", "in method 'new_ChannelExtracter', argument 1 of type 'IReaderPtr' holds no reader")),
])
def test_refusals(handles, call, expected):
    assert raised(lambda: call(handles)) == expected


def test_deleting_none_and_the_same_handle_twice(handles, volumes):
    assert m.delete_ChannelExtracter(None) is None
    twice = p.ChannelCombiner2(handles[0], handles[0])
    assert numpy.array_equal(block(twice), numpy.stack([volumes[0], volumes[0]], -1))
