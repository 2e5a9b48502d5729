# A conversion from a script stores the voxel size and unit its source's reader gives, as the
# host's conversion does: an ImageJ stack written by tifffile and a DICOM series written by
# pydicom keep their calibration in the project (also once it is reopened), and a source
# without one leaves the project's own (1, 1, 1) without a unit.
import time

import numpy
import pytest
import tifffile

import pylumivox as p
from test_dicom import COLUMNS, ROWS, write_slice

PLANES = 3
VOLUME = numpy.arange(PLANES * ROWS * COLUMNS, dtype=numpy.uint16).reshape(PLANES, ROWS, COLUMNS)


def imagej_stack(folder):
    """One ImageJ file of x 0.5, y 0.25 and z 3 micrometres."""
    path = folder / "stack.tif"
    tifffile.imwrite(str(path), VOLUME, imagej=True, resolution=(1 / 0.5, 1 / 0.25),
                     metadata={"spacing": 3.0, "unit": "um"})
    return p.OpenTIFF(str(path))


def dicom_series(folder):
    """A series of three slices 2 mm apart, rows 0.5 mm and columns 0.75 mm apart."""
    names = p.StringList()
    for z in range(PLANES):
        names.append(str(folder / f"slice_{z}.dcm"))
        write_slice(names[z], z + 1, VOLUME[z], 2.0 * z)
    return p.OpenDICOMs(names)


def plain_series(folder):
    """TIFF planes without a description: no size in a unit of length."""
    names = p.StringList()
    for z in range(PLANES):
        names.append(str(folder / f"plane_{z}.tif"))
        tifffile.imwrite(names[z], VOLUME[z])
    return p.OpenTIFFs(names, False)


SOURCES = [
    # (what, opener, the writer's voxel size, the unit the project gives: micrometres with the
    # Greek letter mu, as every project answers them)
    ("an ImageJ stack", imagej_stack, (0.5, 0.25, 3.0), "\u03bcm"),
    ("a DICOM series", dicom_series, (0.75, 0.5, 2.0), "mm"),
    ("TIFF planes without a description", plain_series, (1.0, 1.0, 1.0), "??"),
]


def started(driver):
    driver.Start()


def started_in_the_background(driver):
    driver.StartAsynchronous()
    deadline = time.monotonic() + 120
    while driver.GetPercentage() < 100.0:
        assert time.monotonic() < deadline
        time.sleep(0.005)


def sizes(vector):
    return (round(vector.x, 6), round(vector.y, 6), round(vector.z, 6))


@pytest.mark.parametrize("start", [started, started_in_the_background], ids=["Start", "StartAsynchronous"])
@pytest.mark.parametrize("what,opener,written,unit", SOURCES, ids=[row[0] for row in SOURCES])
def test_the_project_measures_as_its_source(tmp_path, what, opener, written, unit, start):
    source = opener(tmp_path)
    assert sizes(source.GetVoxelDimensions()) == written
    project = p.CreateProject(p.path(str(tmp_path / "out")), "converted")
    driver = p.ConversionDriver()
    driver.SetInput(source)
    driver.SetOutput(project)
    start(driver)
    assert driver.GetError() == ""
    assert sizes(project.GetVoxelSize()) == written
    assert project.GetVoxelUnit() == unit
    lvg = project.GetPathToLvgFile().string()
    project.Close()
    del driver

    reopened = p.OpenProject(p.path(lvg))
    assert sizes(reopened.GetVoxelSize()) == written
    assert reopened.GetVoxelUnit() == unit
    dimensions = reopened.GetProjectDimensionsInUnitVoxels()
    assert (dimensions.x, dimensions.y, dimensions.z) >= (COLUMNS, ROWS, PLANES)
    reopened.Close()
