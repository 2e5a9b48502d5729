# The reader classes a script builds itself, the shared reader handle, the functions that
# decorate a provider, and the overload messages of the reader and conversion dispatchers;
# the data comes from files written by independent libraries (tifffile, Pillow, h5py).
import os
import subprocess
import sys

import numpy
import pytest
import tifffile
from PIL import Image

import _pylumivox as m
import pylumivox as p
from conftest import raised

SUPPORT = os.path.join(os.path.dirname(__file__), "..", "support")
SHAPE = (4, 10, 13)  # planes, rows, columns


def overload(name, *prototypes):
    return (f"Wrong number or type of arguments for overloaded function '{name}'.\n"
            "  Possible C/C++ prototypes are:\n" + "".join(f"    {line}\n" for line in prototypes))


READ_BLOCK = overload("IReader_ReadBlock", "IReader::ReadBlock(glm::ivec3,glm::ivec3,int)",
                      "IReader::ReadBlock(glm::ivec3,glm::ivec3,int,int)")


def array(raster):
    return p.GetRasterAsNumpyArray(raster)


@pytest.fixture
def volume():
    return numpy.random.default_rng(7).integers(0, 65535, size=SHAPE, dtype=numpy.uint16)


@pytest.fixture
def tiffs(tmp_path, volume):
    names = [str(tmp_path / f"t_{z}.tif") for z in range(SHAPE[0])]
    for z, name in enumerate(names):
        tifffile.imwrite(name, volume[z])
    return names


@pytest.fixture
def ims(tmp_path):
    path = str(tmp_path / "main.ims")
    subprocess.run([sys.executable, os.path.join(SUPPORT, "make_ims.py"), path, "main", "u2"], check=True)
    return path


def ims_volume(size_xyz, level, t, c):
    """The value the file writer stores, computed here in the order z, y, x."""
    x, y, z = size_xyz
    zz, yy, xx = numpy.meshgrid(numpy.arange(z), numpy.arange(y), numpy.arange(x), indexing="ij")
    return (((xx + 3 * yy + 7 * zz + 11 * c + 13 * t + 17 * level) % 251) * 257).astype(numpy.uint16)


def test_dispatcher_and_argument_messages(tiffs):
    provider = p.OpenTIFFs(p.StringList(tiffs), False)
    o, s = p.ivec3(0, 0, 0), p.ivec3(13, 10, 1)
    cases = [
        (lambda: m.IReader_ReadBlock(provider, o, s), ("TypeError", READ_BLOCK)),
        (lambda: m.IReader_ReadBlock(provider, o, s, 0, 0, 0), (
            "TypeError", "IReader_ReadBlock expected at most 5 arguments, got 6\nAdditional information:\n"
            + READ_BLOCK)),
        (lambda: m.IReader_ReadBlock(provider, o, None, 0), ("TypeError", READ_BLOCK)),
        (lambda: m.IReader_ReadBlock(provider, (0, 0, 0), s, 0), ("TypeError", READ_BLOCK)),
        (lambda: m.DataProvider_ReadBlock(provider, o, None, 0), (
            "ValueError", "invalid null reference in method 'DataProvider_ReadBlock', argument 3 of type 'glm::ivec3'")),
        (lambda: m.new_DataProvider(None), ("TypeError", overload(
            "new_DataProvider", "DataProvider::DataProvider()", "DataProvider::DataProvider(DataProvider const &)",
            "DataProvider::DataProvider(IReaderPtr)"))),
        (lambda: m.new_ConversionDriver(0), ("TypeError", overload(
            "new_ConversionDriver", "ConversionDriver::ConversionDriver(bool)", "ConversionDriver::ConversionDriver()",
            "ConversionDriver::ConversionDriver(ConversionDriver const &,bool)",
            "ConversionDriver::ConversionDriver(ConversionDriver const &)"))),
        (lambda: m.DataProvider_GetSize(p.TIFFReader()), (
            "TypeError", "in method 'DataProvider_GetSize', argument 1 of type 'DataProvider const *'")),
        (lambda: m.IReader_GetVoxelDimensions(provider, None), (
            "TypeError", "in method 'IReader_GetVoxelDimensions', argument 2 of type 'std::string'")),
        (lambda: m.OpenTIFFs(p.StringList(tiffs), 1), ("TypeError", "in method 'OpenTIFFs', argument 2 of type 'bool'")),
        (lambda: m.TIFFReader_OpenFiles(p.TIFFReader(), p.StringList(tiffs), 1), (
            "TypeError", "in method 'TIFFReader_OpenFiles', argument 3 of type 'bool'")),
        (lambda: m.TIFFReader_OpenFile(p.TIFFReader(), None), (
            "ValueError", "invalid null reference in method 'TIFFReader_OpenFile', argument 2 of type 'std::string const &'")),
        (lambda: m.OpenHDF5(None), ("TypeError", "in method 'OpenHDF5', argument 1 of type 'std::string'")),
        (lambda: m.OpenHDF5(b"x.ims"), ("TypeError", "in method 'OpenHDF5', argument 1 of type 'std::string'")),
        (lambda: m.JPEGReader_ReadBlock(p.JPEGReader(), (0, 0, 0), s, 0), (
            "TypeError", "in method 'JPEGReader_ReadBlock', argument 2 of type 'glm::ivec3'")),
        (lambda: m.PNGReader_ReadBlock(p.PNGReader(), o, s, 2**31), (
            "OverflowError", "in method 'PNGReader_ReadBlock', argument 4 of type 'int'")),
        (lambda: m.PNGReader_OpenFiles(p.PNGReader(), p.StringList()), (
            "ValueError", "in method 'PNGReader_OpenFiles', the file list is empty")),
        (lambda: m.DICOMReader_OpenFiles(p.DICOMReader(), p.StringList()), (
            "ValueError", "in method 'DICOMReader_OpenFiles', the file list is empty")),
        (lambda: m.OpenPNGs(list(tiffs)), (
            "TypeError", "in method 'OpenPNGs', argument 1 of type 'std::vector< std::string,std::allocator< std::string > >'")),
        (lambda: m.OpenJPEGs(None), (
            "ValueError", "invalid null reference in method 'OpenJPEGs', argument 1 of type "
            "'std::vector< std::string,std::allocator< std::string > >'")),
        (lambda: m.JPEGReader_OpenFiles(p.JPEGReader(), tuple(tiffs)), (
            "TypeError", "in method 'JPEGReader_OpenFiles', argument 2 of type "
            "'std::vector< std::string,std::allocator< std::string > > const &'")),
        (lambda: m.HDF5Reader_SetIncludedChannels(p.HDF5Reader(), [0]), (
            "TypeError", "in method 'HDF5Reader_SetIncludedChannels', argument 2 of type "
            "'std::vector< int,std::allocator< int > > const &'")),
        (lambda: m.ConversionDriver_SetInput(p.ConversionDriver(), None), (
            "ValueError", "invalid null reference in method 'ConversionDriver_SetInput', argument 2 of type 'DataProvider'")),
        (lambda: m.ConversionDriver_SetRAMLimit(p.ConversionDriver(), -1), (
            "OverflowError", "in method 'ConversionDriver_SetRAMLimit', argument 2 of type 'size_t'")),
    ]
    for call, expected in cases:
        assert raised(call) == expected


def test_every_reader_answers_through_the_reader_functions(tiffs, volume):
    reader = p.TIFFReader()
    reader.OpenFiles(p.StringList(tiffs), False)
    single = p.TIFFReader()
    single.OpenFile(tiffs[1])
    provider = p.OpenTIFFs(p.StringList(tiffs), False)
    for source, depth in [(reader, SHAPE[0]), (provider, SHAPE[0]), (single, 1)]:
        size = m.IReader_GetSize(source)
        assert (size.x, size.y, size.z) == (13, 10, depth)
        assert m.IReader_GetDataType(source) == p.UINT16
        assert m.IReader_GetChannelsCount(source) == p.SingleChannel
    for z in range(SHAPE[0]):
        box = (p.ivec3(0, 0, z), p.ivec3(13, 10, 1), 0)
        assert numpy.array_equal(array(reader.ReadBlock(*box))[0, :, :, 0], volume[z])
        assert numpy.array_equal(array(m.IReader_ReadBlock(reader, *box))[0, :, :, 0], volume[z])
    assert numpy.array_equal(array(single.ReadBlock(p.ivec3(0, 0, 0), p.ivec3(13, 10, 1), 0))[0, :, :, 0], volume[1])
    names = reader.GetChannelNames()
    assert isinstance(names, p.StringList) and list(names) == ["Channel 1"]
    assert isinstance(provider.GetIncludedChannels(), p.IntList)
    assert m.IReader_GetNativeHDF5Reader(provider) is None
    assert provider.GetNativeHDF5Reader() is None
    # A provider keeps the interface's level read: a level reads full resolution.
    full = m.IReader_ReadBlock(provider, p.ivec3(0, 0, 2), p.ivec3(13, 10, 1), 0, 0)
    assert numpy.array_equal(array(full)[0, :, :, 0], volume[2])


def test_shared_reader_handle(tiffs, volume):
    provider = p.OpenTIFFs(p.StringList(tiffs), False)
    handle = provider.GetReader()
    assert isinstance(handle, p.IReaderPtr)
    del provider
    again = p.DataProvider(handle)
    del handle
    assert again.Valid()
    block = again.ReadBlock(p.ivec3(0, 0, 3), p.ivec3(13, 10, 1), 0)
    assert numpy.array_equal(array(block)[0, :, :, 0], volume[3])
    empty = p.DataProvider()
    assert not empty.Valid()
    assert not p.DataProvider(empty.GetReader()).Valid()
    assert not p.DataProvider(p.IReaderPtr()).Valid()
    copy = p.DataProvider(again)
    m.delete_DataProvider(again)
    assert not again.this.own()
    assert copy.Valid() and copy.GetFrameCount() == 1
    assert m.delete_DataProvider(None) is None


def test_png_and_jpeg_reader_classes(tmp_path):
    gray = numpy.random.default_rng(11).integers(0, 255, size=(3, 8, 15), dtype=numpy.uint8)
    pngs = p.StringList([str(tmp_path / f"p_{z}.png") for z in range(3)])
    jpegs = p.StringList([str(tmp_path / f"j_{z}.jpg") for z in range(3)])
    for z in range(3):
        Image.fromarray(gray[z]).save(pngs[z])
        Image.fromarray(gray[z]).save(jpegs[z], quality=100)
    png, jpeg = p.PNGReader(), p.JPEGReader()
    png.OpenFiles(pngs)
    jpeg.OpenFiles(jpegs)
    for reader in (png, jpeg):
        size = reader.GetSize()
        assert (size.x, size.y, size.z, reader.GetFrameCount()) == (15, 8, 3, 1)
        assert (reader.GetDataType(), reader.GetChannelsCount()) == (p.UINT8, p.SingleChannel)
        assert not reader.HasSupportOfArbitraryReads()
        # Only whole planes are served; any other box is an empty block, not an exception.
        assert not reader.ReadBlock(p.ivec3(1, 0, 0), p.ivec3(4, 4, 1), 0).Valid()
    for z in range(3):
        box = (p.ivec3(0, 0, z), p.ivec3(15, 8, 1), 0)
        assert numpy.array_equal(array(png.ReadBlock(*box))[0, :, :, 0], gray[z])
        # JPEG is lossy even at full quality; Pillow's own decoding is the reference.
        expected = numpy.asarray(Image.open(jpegs[z]).convert("L"))
        assert numpy.array_equal(array(jpeg.ReadBlock(*box))[0, :, :, 0], expected)
    assert numpy.array_equal(array(m.IReader_ReadBlock(png, p.ivec3(0, 0, 1), p.ivec3(15, 8, 1), 0))[0, :, :, 0],
                             gray[1])


def test_hdf5_file_through_the_provider_and_the_reader(ims):
    provider = p.OpenHDF5(ims)
    size = provider.GetSize()
    assert (size.x, size.y, size.z) == (37, 29, 11)
    assert (provider.GetFrameCount(), provider.GetChannelsCount(), provider.GetResolutionLayersCount()) == (2, 2, 3)
    assert provider.GetDataType() == p.UINT16
    voxel = provider.GetVoxelDimensions()
    assert (voxel.x, voxel.y, voxel.z) == pytest.approx((0.5, 0.25, 2.0))
    whole = array(provider.ReadBlock(p.ivec3(0, 0, 0), p.ivec3(37, 29, 11), 1))
    for c in range(2):
        assert numpy.array_equal(whole[..., c], ims_volume((37, 29, 11), 0, 1, c))
    coarse = array(provider.ReadBlockAtResolution(p.ivec3(0, 0, 0), p.ivec3(18, 14, 5), 0, 1))
    assert numpy.array_equal(coarse[..., 1], ims_volume((18, 14, 5), 1, 0, 1))

    native = provider.GetNativeHDF5Reader()
    assert isinstance(native, p.HDF5Reader) and not native.this.own()
    # The engine spells the micro sign in Latin-1; the byte that is no UTF-8 comes back escaped.
    assert native.GetUnits() == "\udcb5m"
    assert list(native.GetChannelNames()) == ["Channel 1: Red", "Channel 2: Green"]

    reader = p.HDF5Reader()
    reader.OpenFile(ims)
    assert reader.GetResolutionLayersCount() == 3
    dims = m.IReader_GetVoxelDimensions(reader)
    assert (dims.x, dims.y, dims.z) == pytest.approx((0.5, 0.25, 2.0))
    unit_form = m.IReader_GetVoxelDimensions(reader, "um")
    assert (unit_form.x, unit_form.y, unit_form.z) == (0.0, 0.0, 0.0)
    level2 = array(reader.ReadBlock(p.ivec3(0, 0, 0), p.ivec3(9, 7, 2), 1, 2))
    assert numpy.array_equal(level2[..., 0], ims_volume((9, 7, 2), 2, 1, 0))
    box = array(reader.ReadBlock(p.ivec3(5, 6, 7), p.ivec3(8, 9, 3), 0))
    assert numpy.array_equal(box[..., 1], ims_volume((37, 29, 11), 0, 0, 1)[7:10, 6:15, 5:13])
    channel = array(reader.ReadBlockOfChannel(p.ivec3(0, 0, 0), p.ivec3(18, 14, 5), 1, 1, 1))
    assert numpy.array_equal(channel[..., 0], ims_volume((18, 14, 5), 1, 1, 1))
    assert raised(lambda: reader.ReadBlock(p.ivec3(0, 0, 0), p.ivec3(1, 1, 1), 0, 3)) == (
        "ValueError", "in method 'HDF5Reader_ReadBlock', the level is not one of the reader's layers")
    second = reader.GetNativeHDF5Reader()
    assert second.this == reader.this and not second.this.own()
    del second
    assert reader.GetSize().x == 37
    reader.SetIncludedChannels(p.IntList([1]))
    assert reader.GetChannelsCount() == 1
    only = array(reader.ReadBlock(p.ivec3(0, 0, 0), p.ivec3(37, 29, 11), 0))
    assert numpy.array_equal(only[..., 0], ims_volume((37, 29, 11), 0, 0, 1))
    assert repr(reader.GetSWCGraph()).startswith("<Swig Object of type 'SWCP::Graph *'")


def test_hdf5_file_converts_into_a_project(tmp_path, ims):
    provider = p.ExtractChannel(p.OpenHDF5(ims), 1)
    driver = p.ConversionDriver()
    driver.SetInput(provider)
    project = p.CreateProject(p.path(str(tmp_path / "fromims")), "fromims")
    driver.SetOutput(project)
    driver.Start()
    assert driver.GetError() == ""
    lvg = project.GetPathToLvgFile()
    project.Close()
    del driver
    reopened = p.OpenProject(lvg)
    # Frame 1, the root block; once Wait returns the block asked for has arrived.
    raster = reopened.GetBlock(1, 0, True)
    if not raster.Valid():
        reopened.Wait()
        raster = reopened.GetBlock(1, 0, True)
    assert numpy.array_equal(array(raster)[:11, :29, :37, 0], ims_volume((37, 29, 11), 0, 1, 1))
    reopened.Close()


def test_provider_functions(tiffs, volume):
    source = p.OpenTIFFs(p.StringList(tiffs), False)
    box = (p.ivec3(0, 0, 0), p.ivec3(13, 10, SHAPE[0]), 0)
    block = source.ReadBlock(*box)
    eight = p.ConvertTo8Bit(source)
    del source  # the decorated providers share the reader
    assert eight.GetDataType() == p.UINT8
    assert numpy.array_equal(array(eight.ReadBlock(*box)), array(block.ConvertTo8Bit()))
    assert p.ConvertTo16Bit(eight).GetDataType() == p.UINT16
    as_float = p.ConvertToFloat(eight)
    assert as_float.GetDataType() == p.FLOAT
    assert numpy.array_equal(array(as_float.ReadBlock(*box)), array(block.ConvertTo8Bit().ConvertToFloat()))
    assert numpy.array_equal(array(p.Invert(eight).ReadBlock(*box)), array(block.ConvertTo8Bit().Inverse()))
    halved = array(p.ApplyTransform(p.ConvertTo16Bit(eight), 0.5, 10.0).ReadBlock(*box))[..., 0]
    assert numpy.array_equal(halved, array(block.ConvertTo8Bit().ConvertTo16Bit())[..., 0] * 0.5 + 10)
    two = p.Combine2(eight, p.Invert(eight))
    assert two.GetChannelsCount() == p.TwoChannels
    both = array(two.ReadBlock(*box))
    assert numpy.array_equal(both[..., 0], array(block.ConvertTo8Bit())[..., 0])
    assert numpy.array_equal(both[..., 1], 255 - both[..., 0])
    four = p.Combine4(eight, eight, eight, p.Invert(eight))
    assert p.Combine3(eight, eight, eight).GetChannelsCount() == p.ThreeChannels
    last = p.ExtractChannel(four, 3)
    assert last.GetChannelsCount() == p.SingleChannel
    assert numpy.array_equal(array(last.ReadBlock(*box))[..., 0], 255 - both[..., 0])
    assert raised(lambda: p.ConvertTo8Bit(None)) == (
        "ValueError", "invalid null reference in method 'ConvertTo8Bit', argument 1 of type 'DataProvider'")
    assert raised(lambda: p.ExtractChannel(eight, 2**31)) == (
        "OverflowError", "in method 'ExtractChannel', argument 2 of type 'int'")
