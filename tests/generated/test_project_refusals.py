# What a script is told when a call cannot be done: a closed project (closed through the
# object itself or through another one of the same project) and a conversion driver whose
# project is closed raise ValueError instead of reaching the engine; a project name that is no
# plain file name is refused naming it, with every file beside the folder kept byte for byte;
# opening a path that names nothing raises FileNotFoundError. No refusal prints an assertion
# report.
import os

import pytest

import pylumivox as p
from conftest import convert_planes, raised


@pytest.fixture
def converted(tmp_path):
    """A finished project of three 8 x 9 planes, and a TIFF plane of the same size."""
    lvg, planes = convert_planes(tmp_path, "ct")
    return lvg, planes[0]


def closed_through_itself(lvg):
    project = p.OpenProject(p.path(lvg))
    project.Close()
    return project


def closed_through_another(lvg):
    project = p.OpenProject(p.path(lvg))
    p.OpenProject(p.path(lvg)).Close()
    return project


CLOSINGS = [closed_through_itself, closed_through_another]

PROJECT_CALLS = [
    ("Project_GetStatus", lambda project: project.GetStatus()),
    ("Project_GetBlock", lambda project: project.GetBlock(0, 0, True)),
    ("Project_Wait", lambda project: project.Wait()),
    ("Project_GetVoxelSize", lambda project: project.GetVoxelSize()),
    ("Project_SetVoxelSize", lambda project: project.SetVoxelSize(p.vec3(2, 2, 2))),
    ("Project_CreateLabel", lambda project: project.CreateLabel("default", "late")),
    ("Project_IsReadOnly", lambda project: project.IsReadOnly()),
]


@pytest.mark.parametrize("close", CLOSINGS)
@pytest.mark.parametrize("name,call", PROJECT_CALLS, ids=[row[0] for row in PROJECT_CALLS])
def test_every_call_on_a_closed_project_raises(converted, capfd, close, name, call):
    lvg, _ = converted
    project = close(lvg)
    capfd.readouterr()
    assert raised(lambda: call(project)) == ("ValueError", f"in method '{name}', the project is closed")
    assert "".join(capfd.readouterr()) == ""
    project.Close()


def driver_calls(plane, transform):
    fragment = p.OpenTIFF(plane).ReadBlock(p.ivec3(0, 0, 0), p.ivec3(9, 8, 1), 0)
    return [
        ("ConversionDriver_Start", lambda driver: driver.Start()),
        ("ConversionDriver_StartAsynchronous", lambda driver: driver.StartAsynchronous()),
        ("ConversionDriver_AddTimepoint", lambda driver: driver.AddTimepoint()),
        ("ConversionDriver_AddImageFragment", lambda driver: driver.AddImageFragment(fragment, transform, 0)),
        ("ConversionDriver_SetRAMLimit", lambda driver: driver.SetRAMLimit(1 << 20)),
        ("ConversionDriver_GetRAMLimit", lambda driver: driver.GetRAMLimit()),
    ]


@pytest.mark.parametrize("close", CLOSINGS)
def test_a_driver_of_a_closed_project_raises(converted, capfd, close):
    lvg, plane = converted
    with open(lvg, "rb") as file:
        blocks = file.read()
    # A driver is not given a closed project at all.
    closed = close(lvg)
    assert raised(lambda: p.ConversionDriver().SetOutput(closed)) == (
        "ValueError", "in method 'ConversionDriver_SetOutput', the project is closed")
    closed.Close()
    # A project closed after it was given fails each call that would reach it.
    transform = p.OpenProject(p.path(lvg)).GetSWCTransform()
    for name, call in driver_calls(plane, transform):
        opened = p.OpenProject(p.path(lvg))
        driver = p.ConversionDriver()
        driver.SetInput(p.OpenTIFF(plane))
        driver.SetOutput(opened)
        if close is closed_through_itself:
            opened.Close()
        else:
            p.OpenProject(p.path(lvg)).Close()
        capfd.readouterr()
        assert raised(lambda: call(driver)) == ("ValueError", f"in method '{name}', the project is closed"), name
        assert "".join(capfd.readouterr()) == ""
        # What does not reach the project still answers.
        assert driver.GetPercentage() >= 0.0
        del driver
        opened.Close()
    with open(lvg, "rb") as file:
        assert file.read() == blocks
    reopened = p.OpenProject(p.path(lvg))
    assert (reopened.GetStatus(), reopened.GetFrameCount()) == (p.PS_VALID, 1)
    reopened.Close()


def test_a_project_still_held_by_its_driver_opens_once_the_driver_is_gone(converted):
    lvg, plane = converted
    project = p.OpenProject(p.path(lvg))
    driver = p.ConversionDriver()
    driver.SetInput(p.OpenTIFF(plane))
    driver.SetOutput(project)
    project.Close()
    assert raised(lambda: p.OpenProject(p.path(lvg))) == (
        "ValueError", f"in method 'OpenProject', {lvg} was closed, and another object of this process still holds it "
        "(a conversion driver it was given, for one): it opens again once that object is gone")
    del driver
    reopened = p.OpenProject(p.path(lvg))
    assert (reopened.GetStatus(), reopened.IsReadOnly()) == (p.PS_VALID, False)
    reopened.Close()


NAMES = ["../user", "ABSOLUTE", "sub/user", ".", "..", ""]


@pytest.mark.parametrize("mask", [False, True], ids=["project", "mask"])
@pytest.mark.parametrize("name", NAMES)
def test_a_project_name_is_a_plain_file_name(tmp_path, capfd, name, mask):
    # The user's files that "../user" or an absolute name would have written over.
    (tmp_path / "user.lvg").write_bytes(b"the user's own blocks")
    (tmp_path / "user.lvm").write_bytes(b"the user's own archive")
    parent = tmp_path / "projects"
    parent.mkdir()
    given = str(tmp_path / "user") if name == "ABSOLUTE" else name
    before = {path: path.read_bytes() for path in tmp_path.rglob("*") if path.is_file()}
    capfd.readouterr()
    with pytest.raises(ValueError) as refusal:
        p.CreateProject(p.path(str(parent)), given, mask)
    assert f'"{given}" is no plain project name' in str(refusal.value)
    assert "nothing was written" in str(refusal.value)
    assert "".join(capfd.readouterr()) == ""
    assert {path: path.read_bytes() for path in tmp_path.rglob("*") if path.is_file()} == before
    assert sorted(os.listdir(tmp_path)) == ["projects", "user.lvg", "user.lvm"]
    assert os.listdir(parent) == []


@pytest.mark.parametrize("missing", ["gone.lvg", "gone.ims", "gone", "folder/gone.lvg"])
def test_opening_what_is_not_there_raises_file_not_found(tmp_path, capfd, missing):
    path = str(tmp_path / missing)
    capfd.readouterr()
    kind, text = raised(lambda: p.OpenProject(p.path(path)))
    assert (kind, text) == ("FileNotFoundError", f"[Errno 2] No such file or directory: '{path}'")
    assert "".join(capfd.readouterr()) == ""
    assert os.listdir(tmp_path) == []
