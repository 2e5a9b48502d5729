# CreateProject from a script over folders that hold what the engine did not write: a user's
# files in the project's place, a user's file beside a project, a project another process or
# this one holds open. After each layout every file that is not the project's is still there,
# byte for byte, and the refusal names the reason; where nobody holds a bare project it is
# replaced as before.
import os
import sys

import numpy
import pytest
import tifffile

import pylumivox as p

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from hostfixtures import ProjectHolder, files_below  # noqa: E402

NAME = "ct"


def convert(parent, name=NAME, planes=3):
    """A finished project <parent>/<name> of a small TIFF series written beside it."""
    sources = parent / ("sources-" + name)
    sources.mkdir(parents=True, exist_ok=True)
    names = p.StringList()
    for z in range(planes):
        names.append(str(sources / f"s_{z}.tif"))
        tifffile.imwrite(names[z], numpy.full((8, 9), z + 1, dtype=numpy.uint16))
    project = p.CreateProject(p.path(str(parent)), name)
    driver = p.ConversionDriver()
    driver.SetInput(p.OpenTIFFs(names, False))
    driver.SetOutput(project)
    driver.Start()
    assert driver.GetError() == ""
    lvg = project.GetPathToLvgFile().string()
    project.Close()
    return lvg


def user_files(parent):
    """A user's files in the project's place: a series and notes, one of them in a subfolder."""
    target = parent / NAME
    (target / "day2").mkdir(parents=True)
    tifffile.imwrite(str(target / "scan_000.tif"), numpy.arange(12, dtype=numpy.uint16).reshape(3, 4))
    (target / "notes.txt").write_bytes(b"dose 2 mGy\n")
    (target / "day2" / "scan_001.tif").write_bytes(b"II*\0not read by anyone")


def project_and_notes(parent):
    convert(parent)
    (parent / NAME / "notes.txt").write_bytes(b"the user's own notes\n")


def only_notes(parent):
    target = parent / NAME
    target.mkdir()
    (target / "README").write_bytes(b"keep me")


LAYOUTS = [
    # (what, layout, words of the refusal)
    ("the target holds a user's files", user_files, 'holds no project "ct" but day2/, notes.txt, scan_000.tif'),
    ("a project with a user's file beside it", project_and_notes,
     'holds files that are no part of the project "ct": notes.txt'),
    ("the target holds one user's file", only_notes, 'holds no project "ct" but README'),
]


@pytest.mark.parametrize("what,layout,refusal", LAYOUTS, ids=[row[0] for row in LAYOUTS])
def test_create_project_keeps_what_the_engine_did_not_write(tmp_path, capfd, what, layout, refusal):
    layout(tmp_path)
    before = files_below(tmp_path)
    capfd.readouterr()
    created = p.CreateProject(p.path(str(tmp_path)), NAME)
    told = "".join(capfd.readouterr())
    assert created.GetPathToLvgFile().string() == ""
    assert refusal in told
    assert "nothing was removed" in told
    assert files_below(tmp_path) == before


@pytest.mark.parametrize("elsewhere", [True, False], ids=["another process", "this process"])
def test_a_project_held_open_is_left_as_it_is(tmp_path, capfd, elsewhere):
    lvg = convert(tmp_path)
    holder = ProjectHolder(lvg) if elsewhere else None
    opened = None if elsewhere else p.OpenProject(p.path(lvg))
    try:
        before = files_below(tmp_path)
        capfd.readouterr()
        created = p.CreateProject(p.path(str(tmp_path)), NAME)
        told = "".join(capfd.readouterr())
        assert created.GetPathToLvgFile().string() == ""
        assert f"the project is open in process {holder.process.pid if elsewhere else os.getpid()}" in told
        assert files_below(tmp_path) == before
    finally:
        if holder:
            holder.release()
        else:
            opened.Close()


def test_a_project_nobody_holds_is_replaced(tmp_path):
    old = convert(tmp_path)
    with open(old, "rb") as file:
        old_bytes = file.read()
    # A temporary file a pack left behind is the project's too.
    leftover = os.path.join(os.path.dirname(old), f".{NAME}.lvm.4242-0.tmp")
    open(leftover, "wb").close()
    new = convert(tmp_path, planes=5)
    assert new == old
    with open(new, "rb") as file:
        assert file.read() != old_bytes
    assert not os.path.exists(leftover)
    assert sorted(os.listdir(tmp_path)) == [NAME, "sources-" + NAME]
