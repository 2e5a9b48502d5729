# The project facade from a script: blocks after Wait, experiments and their DVID fields,
# project-wide settings, the block hash, the creation and initialisation of a project, and
# the argument refusals scripts meet.
import hashlib
import re

import numpy
import pytest
import tifffile

import _pylumivox as m
import pylumivox as p
from conftest import raised

SHAPE = (6, 10, 13)  # planes, rows, columns


def overload(name, *prototypes):
    return (f"Wrong number or type of arguments for overloaded function '{name}'.\n"
            "  Possible C/C++ prototypes are:\n" + "".join(f"    {line}\n" for line in prototypes))


@pytest.fixture(scope="module")
def converted(tmp_path_factory):
    folder = tmp_path_factory.mktemp("facade")
    volume = numpy.random.default_rng(13).integers(0, 65535, size=SHAPE, dtype=numpy.uint16)
    names = p.StringList()
    for z in range(SHAPE[0]):
        names.append(str(folder / f"s_{z}.tif"))
        tifffile.imwrite(names[z], volume[z])
    driver = p.ConversionDriver()
    driver.SetInput(p.OpenTIFFs(names, False))
    project = p.CreateProject(p.path(str(folder / "project")), "facade")
    driver.SetOutput(project)
    driver.Start()
    assert driver.GetError() == ""
    lvg = project.GetPathToLvgFile()
    project.Close()
    return lvg, volume


@pytest.fixture
def project(converted):
    opened = p.OpenProject(converted[0])
    yield opened
    opened.Close()


def test_wait_returns_once_the_asked_block_has_arrived(converted):
    lvg, volume = converted
    for _ in range(8):
        fresh = p.OpenProject(lvg)
        first = fresh.GetBlock(0, 0, True)
        assert isinstance(first, p.Raster)
        fresh.Wait()
        block = fresh.GetBlock(0, 0, True)
        assert block.Valid()
        assert numpy.array_equal(p.GetRasterAsNumpyArray(block)[:SHAPE[0], :SHAPE[1], :SHAPE[2], 0], volume)
        fresh.Close()


def test_experiments_and_dvid_fields(project):
    assert project.GetCurrentExperiment() == "default"
    project.AddExperiment("second")
    project.SetExperiment("second")
    assert project.GetCurrentExperiment() == "second"
    assert list(project.GetDBAccessor().GetDirectories()) == ["default", "second"]
    assert project.CopyExperiment("second", "third")
    assert project.SetDVIDFields("second", "http://127.0.0.1:8000", "a1b2", "uint8blk")
    assert (project.GetDVIDServer("second"), project.GetDVIDUUID("second"),
            project.GetDVIDDataTypeName("second")) == ("http://127.0.0.1:8000", "a1b2", "uint8blk")
    assert project.GetNumberOfCounts("second") == 0
    assert project.GetNumberOfTraces("second") == 0
    assert project.GetNumberOfMeasurements("second") == 0
    project.DeleteCounts("second")
    project.SetExperiment("default")
    project.DeleteExperiment("second")
    assert "second" not in list(project.GetDBAccessor().GetDirectories())


def test_project_settings_round_trip(project):
    project.SetCitation("A. Author, 2026")
    assert project.GetCitation() == "A. Author, 2026"
    project.SetProjectCreationTime()
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", project.GetProjectCreationTime())
    project.SetSampleWeight(0.25)
    assert project.GetSampleWeight() == 0.25
    project.SetAcquisitionCoordinate(p.vec3(1.5, -2.0, 3.0))
    coordinate = project.GetAcquisitionCoordinate()
    assert (coordinate.x, coordinate.y, coordinate.z) == (1.5, -2.0, 3.0)
    project.SetLiveAcquisitionDirectory("/data/live")
    project.SetLiveFilesPerImage(3)
    assert (project.GetLiveAcquisitionDirectory(), project.GetLiveFilesPerImage()) == ("/data/live", 3)
    project.SetVoxelUnit("nm")
    assert project.GetVoxelUnit() == "nm"
    assert project.GetProjectName() == "facade"
    assert list(project.GetRoiIDList()) == []
    assert isinstance(project.GetCacheSize(), int)
    assert repr(project.GetReserver()).startswith("<Swig Object of type 'MemoryReserver *'")
    assert repr(project.GetSWCTransform()).startswith("<Swig Object of type 'glm::mat4 *'")
    other = p.OpenProject(project.GetPathToLvgFile())
    project.CopyShaderSettingsFromProject(other)
    other.Close()
    assert raised(lambda: project.CopyShaderSettingsFromProject(other)) == (
        "ValueError", "in method 'Project_CopyShaderSettingsFromProject', the project is closed")


def test_block_hash_is_the_digest_of_the_root_block(project):
    project.CreateBlockHash()
    block = project.GetBlock(0, 0, True)
    assert block.Valid()
    # The block's width is a multiple of four voxels, so its buffer has no row padding.
    expected = hashlib.sha256(p.GetRasterAsNumpyArray(block).tobytes()).hexdigest()
    assert project.GetBlockHash() == expected


def test_creating_and_initialising_a_project(tmp_path, converted):
    assert p.IsAProjectFile(converted[0])
    assert not p.IsAProjectFile(p.path(str(tmp_path / "none.lvg")))
    assert p.CreateTestProject().GetStatus() == p.PS_INVALID
    assert p.Project.CreateTestProject().GetStatus() == p.PS_INVALID
    assert p.Project().GetStatus() == p.PS_INVALID
    made = p.CreateProject(p.path(str(tmp_path / "init")), "init")
    made.Init(p.UINT8, p.SingleChannel, p.ivec3(8, 8, 8), 1, 0)
    assert made.GetStatus() == p.PS_CONVERTING
    size = made.GetBlockSize()
    assert (size.x, size.y, size.z, made.GetFrameCount(), made.GetDataType()) == (8, 8, 8, 1, p.UINT8)
    made.FinilizeConversion()
    assert made.GetStatus() == p.PS_CONVERSION_DONE
    made.Close()


def test_project_argument_refusals(project, tmp_path):
    where = p.path(str(tmp_path / "x"))
    for call, expected in [
        (lambda: project.GetBlock(0, 0, 1), ("TypeError", "in method 'Project_GetBlock', argument 4 of type 'bool'")),
        (lambda: project.SetMinCacheSize(-1), (
            "OverflowError", "in method 'Project_SetMinCacheSize', argument 2 of type 'size_t'")),
        (lambda: project.SetVoxelUnit(None), (
            "ValueError", "invalid null reference in method 'Project_SetVoxelUnit', argument 2 of type 'std::string const &'")),
        (lambda: project.SetVoxelSize((1.0, 1.0, 1.0)), (
            "TypeError", "in method 'Project_SetVoxelSize', argument 2 of type 'glm::vec3'")),
        (lambda: m.Project_GetStatus(None), (
            "TypeError", "in method 'Project_GetStatus', argument 1 of type 'ProjectIO::Project const *'")),
        (lambda: m.CreateProject(where, None), ("TypeError", "in method 'CreateProject', argument 2 of type 'std::string'")),
        (lambda: m.CreateProject(where, "x", 1), ("TypeError", overload(
            "CreateProject", "ProjectIO::CreateProject(fs::path,std::string,bool)",
            "ProjectIO::CreateProject(fs::path,std::string)"))),
        (lambda: m.IsAProjectFile(None), ("TypeError", overload(
            "IsAProjectFile", "ProjectIO::IsAProjectFile(fs::path)", "ProjectIO::IsAProjectFile(fs::path,bool *)"))),
        (lambda: m.new_Project(None), ("TypeError", overload(
            "new_Project", "ProjectIO::Project::Project()",
            "ProjectIO::Project::Project(ProjectIO::ProjectImplInterfacePtr)"))),
        (lambda: m.OpenMouselight(None), (
            "ValueError", "invalid null reference in method 'OpenMouselight', argument 1 of type 'fs::path'")),
    ]:
        assert raised(call) == expected
    project.SetMaxCacheSize(2**33)
    assert project.GetMaxCacheSize() == 2**33


def test_conversion_driver_values_without_a_driver():
    assert m.ConversionDriver_GetMaxBlockSize(None) == 67108864
    assert m.ConversionDriver_GetFreeRAM(None) > 0
    assert raised(lambda: m.ConversionDriver_GetPercentage(None)) == (
        "TypeError", "in method 'ConversionDriver_GetPercentage', argument 1 of type 'ConversionDriver const *'")
    driver = p.ConversionDriver()
    assert (driver.GetPercentage(), driver.GetMinimalNeededRAM(), driver.GetRAMLimit()) == (0.0, 0, 0)
    assert p.ConversionDriver(False).GetMaxBlockSize() == 67108864
    copy = p.ConversionDriver(driver, True)
    assert copy.GetPercentage() == driver.GetPercentage()


def test_a_script_imports_a_multivariate_table(project, tmp_path):
    table = tmp_path / "cells.csv"
    table.write_text("x,y,z,kind\n1,2,3,a\n4,5,6,b\n")
    assert project.ImportMultivariateDataCSV("default", str(table))
    assert project.GetNumberOfMVDPoints("default") == 2
    # A table of two columns and a number beyond the float range are refused: the import
    # reports false instead of raising.
    narrow = tmp_path / "narrow.csv"
    narrow.write_text("a,b\n1,2\n")
    huge = tmp_path / "huge.csv"
    huge.write_text("a,b,c\n1,2," + "9" * 40 + "\n")
    # A file without columns (empty, or of blank lines only) is refused too, even under the
    # stored table's own name, which keeps its rows.
    emptied = tmp_path / "emptied"
    emptied.mkdir()
    (emptied / "cells.csv").write_text("")
    blank = tmp_path / "blank.csv"
    blank.write_text("\n\r\n  \n")
    for refused in (narrow, huge, tmp_path / "missing.csv", emptied / "cells.csv", blank):
        assert not project.ImportMultivariateDataCSV("default", str(refused))
    assert project.GetNumberOfMVDPoints("default") == 2
    project.DeleteMultivariateData("default")
    assert project.GetNumberOfMVDPoints("default") == 0
