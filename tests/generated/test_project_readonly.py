# Two interpreters on one project: the one that opened it first writes it; the second opens it
# read-only with a warning naming the first one's process, reads it whole, and is refused every
# write (metadata, annotations, masks, a new layout, frames) with that reason, so that nothing it does
# reaches the files, and the first one's changes (a citation, a label, a frame) are all there
# once it has closed the project. Opened again after that, the project is the second one's to
# write.
import subprocess
import sys
import textwrap

import numpy
import pytest
import tifffile

import pylumivox as p
from conftest import convert_planes

HOLDER = textwrap.dedent("""
    import sys
    import pylumivox as p
    project = p.OpenProject(p.path(sys.argv[1]))
    assert not project.IsReadOnly()
    print("holding", flush=True)
    sys.stdin.readline()
    project.SetCitation("the holder's citation")
    assert project.CreateLabel("default", "the holder's label")
    driver = p.ConversionDriver()
    driver.SetOutput(project)
    driver.SetInput(p.OpenTIFF(sys.argv[2]))
    driver.AddTimepoint()
    assert driver.GetError() == "", driver.GetError()
    del driver
    project.Close()
    print("closed", flush=True)
    """)

PLANE = numpy.full((8, 9), 7, dtype=numpy.uint16)


def files_below(folder):
    return {str(path): path.read_bytes() for path in folder.rglob("*") if path.is_file()}


def first_plane(project, t):
    raster = project.GetBlock(t, 0, True)
    if not raster.Valid():
        project.Wait()
        raster = project.GetBlock(t, 0, True)
    assert raster.Valid()
    return p.GetRasterAsNumpyArray(raster)[0, :8, :9, 0]


@pytest.fixture
def held(tmp_path):
    """A finished project of one frame (three planes of 1, 2 and 3), a user's notes beside it,
    a TIFF plane of 7s, and an interpreter of its own that holds the project open."""
    lvg, _ = convert_planes(tmp_path, "ct")
    frame = str(tmp_path / "frame.tif")
    tifffile.imwrite(frame, PLANE)
    (tmp_path / "ct" / "notes.txt").write_bytes(b"the user's notes\n")
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, lvg, frame], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "holding"
        yield lvg, holder, frame
    finally:
        holder.kill()
        holder.wait()


def writes(plane, transform):
    """Every kind of write a script makes, each with its call."""
    fragment = p.OpenTIFF(plane).ReadBlock(p.ivec3(0, 0, 0), p.ivec3(9, 8, 1), 0)

    def driver_of(project):
        driver = p.ConversionDriver()
        driver.SetInput(p.OpenTIFF(plane))
        driver.SetOutput(project)
        return driver

    return [
        ("Project_SetVoxelSize", lambda project: project.SetVoxelSize(p.vec3(0.5, 0.5, 2))),
        ("Project_SetVoxelUnit", lambda project: project.SetVoxelUnit("mm")),
        ("Project_SetCitation", lambda project: project.SetCitation("the second one's citation")),
        ("Project_CreateLabel", lambda project: project.CreateLabel("default", "the second one's label")),
        ("Project_AddExperiment", lambda project: project.AddExperiment("second")),
        ("Project_DeleteCounts", lambda project: project.DeleteCounts("default")),
        ("Project_SetMaskRaster", lambda project: project.SetMaskRaster(fragment, 1, "default")),
        ("Project_Init", lambda project: project.Init(p.UINT16, 1, p.ivec3(12, 8, 4), 1, 0)),
        ("ConversionDriver_AddTimepoint", lambda project: driver_of(project).AddTimepoint()),
        ("ConversionDriver_AddImageFragment",
         lambda project: driver_of(project).AddImageFragment(fragment, transform, 0)),
    ]


def refusals(project, plane, transform):
    """What each write raises on the project, by name. The exceptions (and with them the
    drivers their tracebacks hold, which hold the project) go when this returns."""
    told = []
    for name, call in writes(plane, transform):
        try:
            call(project)
            told.append((name, None))
        except Exception as error:  # noqa: BLE001 - the table compares any kind
            told.append((name, (type(error).__name__, str(error))))
    return told


def test_a_second_interpreter_reads_and_is_refused_every_write(held, capfd, tmp_path):
    lvg, holder, plane = held
    before = files_below(tmp_path)
    with pytest.warns(RuntimeWarning) as warned:
        second = p.OpenProject(p.path(lvg))
    said = f"{lvg} is open in process {holder.pid}; it is opened read-only here"
    assert [str(warning.message) for warning in warned] == [
        said + ": every change is refused until it is opened again once that process has closed it, so that the "
        "changes made there are not lost"]
    assert second.IsReadOnly()
    assert (second.GetStatus(), second.GetFrameCount()) == (p.PS_VALID, 1)
    assert numpy.array_equal(first_plane(second, 0), numpy.full((8, 9), 1, dtype=numpy.uint16))
    # Choosing what to read is no write.
    second.SetExperiment("default")
    # The module has no class of its own for a matrix (nor a destructor): it is kept.
    transform = second.GetSWCTransform()
    capfd.readouterr()
    for name, told in refusals(second, plane, transform):
        assert told == ("PermissionError", f"in method '{name}', {said}: nothing is written to it until it is opened "
                        "again once that process has closed it"), name
    assert "".join(capfd.readouterr()) == ""
    assert (second.GetCitation(), list(second.GetLabels("default"))) == ("", [])
    second.Close()
    assert files_below(tmp_path) == before

    # The holder writes and closes: everything it did is in the project, nothing of the second.
    holder.stdin.write("write\n")
    holder.stdin.flush()
    assert holder.stdout.readline().strip() == "closed"
    assert holder.wait(timeout=120) == 0
    assert (tmp_path / "ct" / "notes.txt").read_bytes() == b"the user's notes\n"
    reopened = p.OpenProject(p.path(lvg))
    assert not reopened.IsReadOnly()
    assert (reopened.GetStatus(), reopened.GetFrameCount()) == (p.PS_VALID, 2)
    assert numpy.array_equal(first_plane(reopened, 0), numpy.full((8, 9), 1, dtype=numpy.uint16))
    assert numpy.array_equal(first_plane(reopened, 1), PLANE)
    assert reopened.GetCitation() == "the holder's citation"
    assert list(reopened.GetLabels("default")) == ["the holder's label"]
    v = reopened.GetVoxelSize()
    assert ((v.x, v.y, v.z), reopened.GetVoxelUnit()) == ((1.0, 1.0, 1.0), "??")

    # Now it is this interpreter's to write.
    reopened.SetCitation("the second one's citation, once it was its turn")
    reopened.Close()
    assert p.OpenProject(p.path(lvg)).GetCitation() == "the second one's citation, once it was its turn"
