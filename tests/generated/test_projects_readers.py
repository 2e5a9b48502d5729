# Readers, projects and conversion from a script: the refusals (empty file lists, levels
# outside the reader's layers, closed projects, missing files) and round trips through real
# PNG, JPEG and TIFF series written by independent libraries.
import os
import sys
import threading
import time

import numpy
import pytest
import tifffile
from PIL import Image

import _pylumivox as m
import pylumivox as p
from conftest import raised

SHAPE = (5, 12, 17)  # planes, rows, columns


@pytest.fixture
def volume():
    return numpy.random.default_rng(3).integers(0, 65535, size=SHAPE, dtype=numpy.uint16)


@pytest.fixture
def tiffs(tmp_path, volume):
    names = []
    for z in range(SHAPE[0]):
        names.append(str(tmp_path / f"slice_{z:02d}.tif"))
        tifffile.imwrite(names[-1], volume[z])
    return names


def plane(provider, z):
    size = provider.GetSize()
    raster = provider.ReadBlock(p.ivec3(0, 0, z), p.ivec3(size.x, size.y, 1), 0)
    return p.GetRasterAsNumpyArray(raster)[0, :, :, 0]


@pytest.mark.parametrize("call, name", [
    (lambda: p.OpenTIFFs(p.StringList(), False), "OpenTIFFs"),
    (lambda: p.OpenTIFFs(p.StringList(), True), "OpenTIFFs"),
    (lambda: p.OpenPNGs(p.StringList()), "OpenPNGs"),
    (lambda: p.OpenJPEGs(p.StringList()), "OpenJPEGs"),
    (lambda: p.OpenDICOMs(p.StringList()), "OpenDICOMs"),
])
def test_empty_file_lists_raise_value_error(call, name):
    assert raised(call) == ("ValueError", f"in method '{name}', the file list is empty")


def test_reader_refusals(tiffs):
    provider = p.OpenTIFFs(p.StringList(tiffs), False)
    assert provider.GetResolutionLayersCount() == 1
    level_text = "in method 'IReader_ReadBlock', the level is not one of the reader's layers"
    for level in (-1, 1, 2**31 - 1):
        assert raised(lambda: m.IReader_ReadBlock(provider, p.ivec3(0, 0, 0), p.ivec3(17, 12, 1), 0, level)) == (
            "ValueError", level_text)
    assert m.IReader_ReadBlock(provider, p.ivec3(0, 0, 0), p.ivec3(17, 12, 1), 0, 0).Valid()
    assert raised(lambda: m.DataProvider_GetSize(None)) == (
        "TypeError", "in method 'DataProvider_GetSize', argument 1 of type 'DataProvider const *'")
    assert raised(lambda: m.new_DataProvider(None))[0] == "TypeError"
    kind, text = raised(lambda: p.OpenTIFF("/nonexistent/missing.tif"))
    assert kind == "OSError" and "/nonexistent/missing.tif" in text
    assert not p.OpenOlympus("/nonexistent/missing.oir").Valid()
    assert not p.DataProvider().Valid()


def test_tiff_series_as_frames(tiffs, volume):
    provider = p.OpenTIFFs(p.StringList(tiffs), True)
    size = provider.GetSize()
    assert (size.x, size.y, size.z, provider.GetFrameCount()) == (17, 12, 1, SHAPE[0])
    for t in range(SHAPE[0]):
        raster = provider.ReadBlock(p.ivec3(0, 0, 0), p.ivec3(17, 12, 1), t)
        assert numpy.array_equal(p.GetRasterAsNumpyArray(raster)[0, :, :, 0], volume[t])


def test_png_and_jpeg_series(tmp_path):
    gray = numpy.random.default_rng(5).integers(0, 255, size=(3, 9, 14), dtype=numpy.uint8)
    pngs, jpegs = [], []
    for z in range(3):
        pngs.append(str(tmp_path / f"p_{z}.png"))
        Image.fromarray(gray[z]).save(pngs[-1])
        jpegs.append(str(tmp_path / f"j_{z}.jpg"))
        Image.fromarray(gray[z]).save(jpegs[-1], quality=100)
    png = p.OpenPNGs(p.StringList(pngs))
    assert (png.GetSize().x, png.GetSize().y, png.GetSize().z) == (14, 9, 3)
    for z in range(3):
        assert numpy.array_equal(plane(png, z), gray[z])
    jpeg = p.OpenJPEGs(p.StringList(jpegs))
    assert (jpeg.GetSize().x, jpeg.GetSize().y, jpeg.GetSize().z) == (14, 9, 3)
    for z in range(3):
        # JPEG is lossy even at full quality; Pillow's own decoding is the reference.
        expected = numpy.asarray(Image.open(jpegs[z]).convert("L"))
        assert numpy.array_equal(plane(jpeg, z), expected)


def test_folder_description(tiffs):
    description = p.DirectoryDescription()
    description.InspectByReferenceFile(tiffs[2])
    assert description.GetFileType() == p.DirectoryDescription_TIFF
    assert description.GetTemplateString() == "slice_<0>"
    assert description.GetKeyPosCount() == 1
    assert list(description.GetFileList()) == tiffs


def convert(provider, folder, name):
    driver = p.ConversionDriver()
    driver.SetInput(provider)
    project = p.CreateProject(p.path(str(folder)), name)
    driver.SetOutput(project)
    driver.Start()
    assert (driver.GetPercentage(), driver.GetError()) == (100.0, "")
    lvg = project.GetPathToLvgFile().string()
    project.Close()
    return lvg


def test_closed_and_missing_projects(tmp_path, tiffs):
    lvg = convert(p.OpenTIFFs(p.StringList(tiffs), False), tmp_path / "out", "closing")
    assert p.IsAProjectFile(p.path(lvg), None)
    assert not p.IsAProjectFile(p.path(str(tmp_path / "nothing.lvg")), None)
    project = p.OpenProject(p.path(lvg))
    project.SetMaxCacheSize(2**33)
    assert project.GetMaxCacheSize() == 2**33
    project.Close()
    project.Close()
    for name, call in [
        ("Project_GetBlock", lambda: project.GetBlock(0, 0, True)),
        ("Project_GetFrameCount", lambda: project.GetFrameCount()),
        ("Project_Wait", lambda: project.Wait()),
        ("Project_SetMaxCacheSize", lambda: project.SetMaxCacheSize(1)),
    ]:
        assert raised(call) == ("ValueError", f"in method '{name}', the project is closed")
    assert raised(lambda: m.Project_GetBlock(None, 0, 0, True)) == (
        "TypeError", "in method 'Project_GetBlock', argument 1 of type 'ProjectIO::Project *'")
    assert raised(lambda: p.OpenProject(lvg)) == (
        "TypeError", "in method 'OpenProject', argument 1 of type 'fs::path'")


@pytest.mark.parametrize("with_input, with_output", [(False, False), (True, False), (False, True)])
def test_start_without_input_or_output_ends_with_an_error(tmp_path, tiffs, with_input, with_output):
    driver = p.ConversionDriver()
    if with_input:
        driver.SetInput(p.OpenTIFFs(p.StringList(tiffs), False))
    if with_output:
        driver.SetOutput(p.CreateProject(p.path(str(tmp_path / "o")), "o"))
    driver.Start()
    assert driver.GetPercentage() == 100.0
    assert driver.GetError() != ""


def test_deleting_the_started_handle_while_a_copy_polls(tmp_path, tiffs, volume):
    driver = p.ConversionDriver()
    driver.SetInput(p.OpenTIFFs(p.StringList(tiffs), False))
    project = p.CreateProject(p.path(str(tmp_path / "async")), "async")
    driver.SetOutput(project)
    copy = p.ConversionDriver(driver)
    driver.StartAsynchronous()
    del driver
    deadline = time.monotonic() + 120
    while copy.GetPercentage() < 100.0:
        assert time.monotonic() < deadline
        time.sleep(0.005)
    assert copy.GetError() == ""
    lvg = project.GetPathToLvgFile().string()
    project.Close()
    del copy
    reopened = p.OpenProject(p.path(lvg))
    assert reopened.GetStatus() == p.PS_VALID
    raster = reopened.GetBlock(0, 0, True)
    if not raster.Valid():
        reopened.Wait()
        raster = reopened.GetBlock(0, 0, True)
    block = p.GetRasterAsNumpyArray(raster)
    assert numpy.array_equal(block[:SHAPE[0], :SHAPE[1], :SHAPE[2], 0], volume)
    reopened.Close()
    assert os.path.exists(lvg)


def test_path_values():
    assert p.path("/data/a b/p.lvg").string() == "/data/a b/p.lvg"
    assert m.path_string(m.new_path("relative/x")) == "relative/x"
    assert raised(lambda: m.new_path(None)) == (
        "ValueError", "invalid null reference in method 'new_path', argument 1 of type 'std::string const &'")
    assert raised(lambda: m.new_path(b"x")) == (
        "TypeError", "in method 'new_path', argument 1 of type 'std::string const &'")
    assert raised(lambda: p.OpenProject(None)) == (
        "ValueError", "invalid null reference in method 'OpenProject', argument 1 of type 'fs::path'")


def test_other_threads_go_on_during_a_synchronous_conversion(tmp_path):
    # A volume whose conversion takes a while: 256 planes of 512 x 512 noise (128 MB; a
    # quiet machine converts 128 of them in as little as 80 ms, too short to tell).
    rng = numpy.random.default_rng(5)
    names = []
    for z in range(256):
        names.append(str(tmp_path / f"plane_{z:03d}.tif"))
        tifffile.imwrite(names[-1], rng.integers(0, 65535, size=(512, 512), dtype=numpy.uint16))
    driver = p.ConversionDriver()
    driver.SetInput(p.OpenTIFFs(p.StringList(names), False))
    project = p.CreateProject(p.path(str(tmp_path / "out")), "locked")
    driver.SetOutput(project)

    # The second thread notes the time at every turn of its loop; it can only turn while
    # the converting thread does not hold the interpreter lock.
    stamps = []
    stop = threading.Event()

    def note():
        deadline = time.monotonic() + 120
        while not stop.is_set() and time.monotonic() < deadline:
            stamps.append(time.monotonic())

    other = threading.Thread(target=note)
    other.start()
    try:
        while not stamps:
            time.sleep(0.001)
        begin = time.monotonic()
        driver.Start()
        end = time.monotonic()
    finally:
        stop.set()
        other.join()
    assert (driver.GetPercentage(), driver.GetError()) == (100.0, "")
    project.Close()
    assert end - begin > 0.1, "the conversion was too short to tell"
    # The interpreter may switch threads just before the call starts and just after it ends,
    # within its switch interval; in between the second thread turns only if the lock was
    # released. The window is the whole call less four intervals at each end, not a share of
    # it: on a loaded machine the second thread may wait for a processor for much of a short
    # conversion, and a narrow window then holds none of its turns although the lock was free.
    margin = 4 * sys.getswitchinterval()
    during = [s for s in stamps if begin + margin < s < end - margin]
    assert len(during) > 100
