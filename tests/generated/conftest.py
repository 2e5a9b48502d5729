# The module under test is the build tree's (on PYTHONPATH); importing the proxy module
# registers the proxy classes, so value results come back as instances that own their copy.
import numpy
import pytest
import tifffile

import _pylumivox
import pylumivox


@pytest.fixture
def m():
    return _pylumivox


@pytest.fixture
def p():
    return pylumivox


def raised(call):
    """The type name and text of the exception that call raises."""
    try:
        call()
    except Exception as error:  # noqa: BLE001 - the table compares any kind
        return type(error).__name__, str(error)
    return None


def convert_planes(parent, name, planes=3):
    """A finished project <parent>/<name> of TIFF planes of 8 x 9 voxels, plane z all z + 1,
    written into <parent>/sources-<name>: its blocks file and the planes' paths."""
    sources = parent / ("sources-" + name)
    sources.mkdir(parents=True, exist_ok=True)
    names = pylumivox.StringList()
    for z in range(planes):
        names.append(str(sources / f"s_{z}.tif"))
        tifffile.imwrite(names[z], numpy.full((8, 9), z + 1, dtype=numpy.uint16))
    project = pylumivox.CreateProject(pylumivox.path(str(parent)), name)
    driver = pylumivox.ConversionDriver()
    driver.SetInput(pylumivox.OpenTIFFs(names, False))
    driver.SetOutput(project)
    driver.Start()
    assert driver.GetError() == ""
    lvg = project.GetPathToLvgFile().string()
    project.Close()
    return lvg, list(names)
