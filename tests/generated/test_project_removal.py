# CreateProject from a script over folders that hold what the engine did not write: a user's
# files in the project's place, a user's file beside a project, a project another process or
# this one holds open. After each layout every file that is not the project's is still there,
# byte for byte, and the refusal names the reason; where nobody holds a bare project it is
# replaced as before, in its own folder: what is left of a project (an archive, its backup, a
# damaged blocks file), a folder that is a mount point and a colleague's folder in a shared
# folder with the sticky bit, which the engine may empty but never remove.
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import numpy
import pytest
import tifffile

import pylumivox as p

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from hostfixtures import ProjectHolder, entries_below, files_below  # noqa: E402
from conftest import convert_planes  # noqa: E402

NAME = "ct"


def convert(parent, name=NAME, planes=3):
    """A finished project <parent>/<name> of a small TIFF series written beside it."""
    return convert_planes(parent, name, planes)[0]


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


def refused_creation(parent, capfd):
    """The exception CreateProject raises in parent, and what it printed besides (nothing: no
    assertion report, no guess)."""
    capfd.readouterr()
    with pytest.raises(OSError) as refusal:
        p.CreateProject(p.path(str(parent)), NAME)
    return str(refusal.value), "".join(capfd.readouterr())


@pytest.mark.parametrize("what,layout,refusal", LAYOUTS, ids=[row[0] for row in LAYOUTS])
def test_create_project_keeps_what_the_engine_did_not_write(tmp_path, capfd, what, layout, refusal):
    layout(tmp_path)
    before = files_below(tmp_path)
    told, printed = refused_creation(tmp_path, capfd)
    assert refusal in told
    assert "nothing was removed" in told
    assert printed == ""
    assert files_below(tmp_path) == before


@pytest.mark.parametrize("elsewhere", [True, False], ids=["another process", "this process"])
def test_a_project_held_open_is_left_as_it_is(tmp_path, capfd, elsewhere):
    lvg = convert(tmp_path)
    holder = ProjectHolder(lvg) if elsewhere else None
    opened = None if elsewhere else p.OpenProject(p.path(lvg))
    try:
        before = files_below(tmp_path)
        told, printed = refused_creation(tmp_path, capfd)
        assert f"the project is open in process {holder.process.pid if elsewhere else os.getpid()}" in told
        assert printed == ""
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


def remains(names, damage=False):
    """A layout of what is left of a finished project: the named files of it, and with damage
    its blocks file's first word lost; the project folder has a mode of its own."""
    def lay_out(parent):
        convert(parent)
        target = parent / NAME
        for name in os.listdir(target):
            if name not in names:
                os.remove(target / name)
        if damage:
            with open(target / f"{NAME}.lvg", "r+b") as file:
                file.write(b"\0\0\0\0")
        os.chmod(target, 0o750)
    return lay_out


REMAINS = [
    ("an archive alone", remains([f"{NAME}.lvm"])),
    ("an archive and its backup", remains([f"{NAME}.lvm", f"{NAME}.bak"])),
    ("a damaged blocks file beside its archive", remains([f"{NAME}.lvg", f"{NAME}.lvm"], damage=True)),
]


@pytest.mark.parametrize("what,layout", REMAINS, ids=[row[0] for row in REMAINS])
def test_what_is_left_of_a_project_is_replaced_in_its_folder(tmp_path, what, layout):
    layout(tmp_path)
    folder = entries_below(tmp_path)[NAME]
    new = convert(tmp_path, planes=5)
    assert p.OpenProject(p.path(new)).GetFrameCount() == 1
    assert entries_below(tmp_path)[NAME] == folder
    assert set(os.listdir(tmp_path / NAME)) <= {f"{NAME}.lvg", f"{NAME}.lvm", f"{NAME}.bak", "log.txt"}


def replace_in_place(parent):
    """Replaces the project in parent (a mount point or a colleague's folder): True when it was
    replaced in the folder, which stays."""
    folder = entries_below(parent)[NAME]
    new = convert(parent, planes=5)
    return new != "" and entries_below(parent)[NAME] == folder and os.path.isfile(new)


def row_in_a_mount_point(work):
    """In a mount namespace of its own: the project folder is a tmpfs mount; an empty one takes
    a project and one with a project has it replaced."""
    target = work / NAME
    target.mkdir(parents=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "lumivox-test", str(target)]).returncode != 0:
        return 77
    try:
        convert(work)
        return 0 if replace_in_place(work) and os.path.ismount(target) else 1
    finally:
        subprocess.run(["umount", str(target)])


def row_in_a_sticky_folder(work):
    """As the user nobody: the colleague's project folder in a shared folder with the sticky bit."""
    return 0 if replace_in_place(work / "shared") else 1


def run_row(row, work, *prefix, env=None):
    return subprocess.run([*prefix, sys.executable, os.path.abspath(__file__), row, str(work)], capture_output=True,
                          text=True, timeout=120, env=env)


def test_a_project_in_a_mount_point_is_replaced_there(tmp_path):
    result = run_row("row_in_a_mount_point", tmp_path, "unshare", "--mount", "--propagation", "private")
    if result.returncode == 77 or "unshare failed" in result.stderr:
        pytest.skip("no mount namespace with a tmpfs can be made here: " + result.stderr[-200:])
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.fixture
def open_tmp_path():
    """A fresh folder that every user may reach (pytest's own are its user's alone)."""
    folder = tempfile.mkdtemp(prefix="lumivox-shared-")
    os.chmod(folder, 0o755)
    yield pathlib.Path(folder)
    shutil.rmtree(folder, ignore_errors=True)


def test_a_colleagues_project_in_a_sticky_folder_is_replaced_there(open_tmp_path):
    if os.geteuid() != 0:
        pytest.skip("the test makes a colleague's folder, which needs root")
    tmp_path = open_tmp_path
    shared = tmp_path / "shared"
    convert(shared)
    for folder, _, names in os.walk(shared):
        for name in [""] + names:
            os.chown(os.path.join(folder, name), 1000, 1000)
            os.chmod(os.path.join(folder, name), 0o777 if name in ("", "sources-" + NAME) else 0o666)
    os.chmod(shared, 0o1777)
    root = tmp_path / "root"
    root.mkdir()
    os.chown(root, 65534, 65534)
    result = run_row("row_in_a_sticky_folder", tmp_path, "setpriv", "--reuid=65534", "--regid=65534",
                     "--clear-groups", env=dict(os.environ, LUMIVOX_ROOT=str(root), HOME=str(root)))
    assert result.returncode == 0, result.stdout + result.stderr
    assert entries_below(shared)[NAME][2:] == (1000, 1000)


if __name__ == "__main__":
    sys.exit(globals()[sys.argv[1]](pathlib.Path(sys.argv[2])))
