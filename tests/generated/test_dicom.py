# DICOM headers and planes from scripts: files written with pydicom (and one with DCMTK's
# img2dcm) are read back field by field against pydicom, pixel bytes and planes against the
# pixel data; damaged files give False, never a crash.
import gc
import os
import random
import subprocess

import numpy
import pydicom
import pytest
from PIL import Image
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

import _pylumivox as m
import pylumivox as p
from conftest import raised

ROWS, COLUMNS, COUNT = 6, 9, 5


def write_slice(path, instance, pixels, location):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(str(path), {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.AcquisitionDate, ds.AcquisitionTime = "20261213", "101500"
    ds.Modality, ds.StudyDescription = "CT", "phantom"
    ds.SeriesNumber, ds.InstanceNumber = 4, instance
    ds.ImagePositionPatient = [1.5, -2.0, location]
    ds.SliceThickness, ds.SliceLocation = 2.5, location
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.Rows, ds.Columns = ROWS, COLUMNS
    ds.PixelSpacing = [0.5, 0.75]
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    ds.WindowCenter, ds.WindowWidth = 200, 400
    ds.RescaleIntercept, ds.RescaleSlope = -1024, 1
    ds.PixelData = pixels.astype("<u2").tobytes()
    ds.save_as(str(path), write_like_original=False)


@pytest.fixture
def series(tmp_path):
    rng = numpy.random.default_rng(5)
    planes = rng.integers(0, 65535, size=(COUNT, ROWS, COLUMNS), dtype=numpy.uint16)
    order = list(range(COUNT))
    random.Random(2).shuffle(order)
    paths = []
    for n, z in enumerate(order):  # written out of order: the instance number sorts them
        path = tmp_path / f"slice_{n}.dcm"
        write_slice(path, z + 1, planes[z], 10.0 + 2.5 * z)
        paths.append(str(path))
    return paths, planes


def test_every_field_against_pydicom(series):
    paths, _ = series
    reader = p.DICOMReader()
    for path in paths:
        info = p.DICOMFileInfo()
        assert reader.GetDICOMFileInfo(path, info)
        ds = pydicom.dcmread(path)
        size = os.path.getsize(path)
        assert (info.m_ivSize.x, info.m_ivSize.y, info.m_ivSize.z) == (ds.Columns, ds.Rows, 1)
        assert (info.m_iAllocated, info.m_iStored, info.m_iComponentCount) == (16, 16, 1)
        assert info.m_bSigned is False and info.m_iSeries == ds.SeriesNumber
        assert (info.m_fBias, info.m_fScale) == (float(ds.RescaleIntercept), float(ds.RescaleSlope))
        assert info.m_fWindowWidth == -float(ds.WindowWidth) and info.m_fWindowCenter == float(ds.WindowCenter)
        assert info.m_fSliceLocation == pytest.approx(-float(ds.SliceLocation))
        position = info.m_fvPatientPosition
        assert (position.x, position.y, position.z) == pytest.approx(tuple(float(v) for v in ds.ImagePositionPatient))
        aspect = info.m_fvfAspect
        # Pixel Spacing is the row spacing (y), then the column spacing (x).
        assert (aspect.x, aspect.y, aspect.z) == pytest.approx((float(ds.PixelSpacing[1]), float(ds.PixelSpacing[0]), 2.5))
        assert (info.m_bIsBigEndian, info.m_bIsJPEGEncoded, info.m_isJ2K) == (False, False, False)
        # Texts come as stored: padded with a blank to an even length.
        assert (info.m_strAcquDate, info.m_strAcquTime, info.m_strModality, info.m_strDesc) == (
            "20261213", "101500", "CT", "phantom ")
        assert info.m_strFileName == path
        assert (info.m_iImageIndex, info.m_hasImageIndex) == (int(ds.InstanceNumber), True)
        assert info.m_iOffsetToData == info.GetOffsetToData() == size - len(ds.PixelData)
        assert info.m_iDataSize == info.GetDataSize() == len(ds.PixelData)
        data = p.ByteList()
        assert info.GetData(data) and bytes(data) == ds.PixelData
        # The four-argument form grows a short list to the count.
        part = p.ByteList()
        assert info.GetData(part, 6, 4) and bytes(part) == ds.PixelData[4:10]
        assert info.GetJ2kData(data) and bytes(data) == ds.PixelData


def test_series_planes_against_pixel_arrays(series):
    paths, planes = series
    reader = p.DICOMReader()
    reader.OpenFiles(p.StringList(paths))
    size = reader.GetSize()
    assert (size.x, size.y, size.z) == (COLUMNS, ROWS, COUNT)
    assert reader.GetFrameCount() == 1 and reader.HasSupportOfArbitraryReads() is False
    assert reader.GetVoxelDimensions().z == pytest.approx(2.5)
    by_instance = {int(pydicom.dcmread(path).InstanceNumber): path for path in paths}
    for z in range(COUNT):
        raster = reader.ReadBlock(p.ivec3(0, 0, z), p.ivec3(COLUMNS, ROWS, 1), 0)
        plane = p.GetRasterAsNumpyArray(raster)[0, :, :, 0]
        assert numpy.array_equal(plane, pydicom.dcmread(by_instance[z + 1]).pixel_array)
        assert numpy.array_equal(plane, planes[z])
    assert not reader.ReadBlock(p.ivec3(0, 0, 0), p.ivec3(COLUMNS, ROWS, 2), 0).Valid()


def test_record_defaults_offsets_and_vectors():
    info = p.DICOMFileInfo("some/file.dcm")
    assert (info.m_fScale, info.m_iComponentCount, info.m_strFileName, info.GetDataSize()) == (1.0, 1, "some/file.dcm", 0)
    assert (info.m_ivSize.x, info.m_ivSize.y, info.m_ivSize.z) == (0, 0, 1)
    info.m_iAllocated = 16
    info.m_ivSize = p.ivec3(512, 512, 1)
    info.SetOffsetToData(1024)
    assert info.GetDataSize() == 524288
    info.m_iOffsetToData = 7
    assert (info.m_iOffsetToData, info.GetDataSize()) == (7, 524288)
    size = info.m_ivSize
    size.x = 3
    assert info.m_ivSize.x == 3
    del info
    gc.collect()
    assert size.x == 3  # the vector keeps its record alive
    assert raised(lambda: p.DICOMFileInfo().__setattr__("m_iDataSize", 2**32))[0] == "OverflowError"
    # A size beyond 32 bits is refused, not cut.
    huge = p.DICOMFileInfo()
    huge.m_iAllocated = 32
    huge.m_ivSize = p.ivec3(65536, 65536, 1)
    huge.SetOffsetToData(0)
    assert huge.GetDataSize() == 2**34
    assert raised(lambda: huge.m_iDataSize) == ("ValueError", "m_iDataSize does not fit 32 bits")
    kind, text = raised(lambda: m.DICOMFileInfo_GetData(p.DICOMFileInfo(), p.ByteList(), -1, 0))
    assert kind == "TypeError" and "DICOMFileInfo_GetData" in text


def test_damaged_and_missing_files(tmp_path, series):
    paths, _ = series
    whole = open(paths[0], "rb").read()
    cases = {"short.dcm": whole[:131], "cut.dcm": whole[:200], "noise.dcm": bytes(range(256)) * 3,
             "badsyntax.dcm": whole.replace(b"1.2.840.10008.1.2.1", b"1.2.840.10008.9.9.9")}
    reader = p.DICOMReader()
    for name, data in cases.items():
        (tmp_path / name).write_bytes(data)
        assert reader.GetDICOMFileInfo(str(tmp_path / name), p.DICOMFileInfo()) is False, name
    info = p.DICOMFileInfo(str(tmp_path / "missing.dcm"))
    assert info.GetData(p.ByteList()) is False and info.GetJ2kData(p.ByteList()) is False
    past = p.DICOMFileInfo(paths[0])
    past.m_iOffsetToData = len(whole) + 10
    assert past.GetJ2kData(p.ByteList()) is False
    assert raised(lambda: reader.GetDICOMFileInfo(paths[0], None)) == (
        "ValueError", "invalid null reference in method 'DICOMReader_GetDICOMFileInfo', argument 3 of type 'DICOMFileInfo &'")
    assert raised(lambda: reader.OpenFiles(paths))[0] == "TypeError"


def test_before_open_files_everything_is_empty():
    reader = p.DICOMReader()
    size = reader.GetSize()
    assert (size.x, size.y, size.z, reader.GetDataType(), reader.GetChannelsCount()) == (0, 0, 0, 0, 0)
    assert not reader.ReadBlock(p.ivec3(0, 0, 0), p.ivec3(1, 1, 1), 0).Valid()
    assert raised(lambda: reader.OpenFiles(p.StringList())) == (
        "ValueError", "in method 'DICOMReader_OpenFiles', the file list is empty")


def test_a_file_of_dcmtk(tmp_path):
    bmp = tmp_path / "picture.bmp"
    Image.fromarray(numpy.arange(7 * 11, dtype=numpy.uint8).reshape(7, 11)).save(bmp)
    target = tmp_path / "picture.dcm"
    subprocess.run(["img2dcm", "-i", "BMP", str(bmp), str(target)], check=True, capture_output=True)
    info = p.DICOMFileInfo()
    assert p.DICOMReader().GetDICOMFileInfo(str(target), info)
    ds = pydicom.dcmread(str(target))
    assert (info.m_ivSize.x, info.m_ivSize.y) == (ds.Columns, ds.Rows)
    assert (info.m_iAllocated, info.m_iComponentCount) == (ds.BitsAllocated, ds.SamplesPerPixel)
    data = p.ByteList()
    assert info.GetData(data) and bytes(data) == ds.PixelData[:info.GetDataSize()]
