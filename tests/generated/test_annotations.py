# A project's annotations and meshes moved out to files and back in by a script: counting
# points and skeletons (export, delete, import, equal counts), an OBJ imported on the mesh
# thread with its progress polled to 100 and its sizes checked against `assimp info`, the
# exported meshes imported again, colours, tags and structure transforms, and a project closed
# or released while its mesh transfer runs.
import re
import subprocess
import time

import pytest

import _pylumivox as m
import pylumivox as p
from conftest import raised

E = "default"


@pytest.fixture
def project(tmp_path):
    made = p.CreateProject(p.path(str(tmp_path / "annotated")), "annotated")
    yield made
    made.Close()


def write_grid_obj(path, n):
    """An n x n grid of quads split into triangles: (n+1)^2 vertices, 2 n^2 triangles."""
    lines = [f"v {x} {y} {(x * y) % 3}" for y in range(n + 1) for x in range(n + 1)]
    for y in range(n):
        for x in range(n):
            a = y * (n + 1) + x + 1
            lines += [f"f {a} {a + 1} {a + n + 2}", f"f {a} {a + n + 2} {a + n + 1}"]
    path.write_text("\n".join(lines) + "\n")


def assimp_sizes(path):
    out = subprocess.run(["assimp", "info", str(path)], capture_output=True, text=True, check=True).stdout
    vertices = int(re.search(r"Vertices:\s+(\d+)", out).group(1))
    faces = int(re.search(r"Faces:\s+(\d+)", out).group(1))
    return vertices, faces


def wait_for_mesh_io(project):
    deadline = time.monotonic() + 120
    while project.GetMeshIOPercentage() < 100:
        assert time.monotonic() < deadline, "the mesh transfer did not end"
        time.sleep(0.01)


def test_counting_points_round_trip(project, tmp_path):
    source = tmp_path / "points.csv"
    source.write_text("color,x,y,z\n0,1.5,2,3\n1,4,5,6\n0,7,8,9\n")
    assert project.ImportCountCSV(E, str(source))
    assert project.GetNumberOfCounts(E) == 3
    exported = tmp_path / "points.json"
    assert project.ExportCountJSON(E, str(exported)) and project.ExportCountCSV(E, str(tmp_path / "out.csv"))
    project.DeleteCounts(E)
    assert project.GetNumberOfCounts(E) == 0
    assert project.ImportCountJSON(E, str(exported))
    assert project.GetNumberOfCounts(E) == 3
    assert not project.ImportCountJSON("nope", str(exported))
    assert list(project.GetCutplanes(E)) == [] and isinstance(project.GetCutplanes(E), p.Vec4List)


def test_skeleton_round_trip(project, tmp_path):
    source = tmp_path / "cell.swc"
    source.write_text("# a small cell\n1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 1 0 1 2\n4 3 2 -1 0 1 2\n")
    assert project.ImportSkeletonSWC(E, p.StringList([str(source)]))
    assert project.GetNumberOfSkeletonNodes(E) == 4
    target = tmp_path / "export.swc"
    assert project.ExportSkeletonSWC(E, str(target))
    written = sorted(tmp_path.glob("export*.swc"))
    assert written
    project.DeleteSkeletons(E)
    assert project.GetNumberOfSkeletonNodes(E) == 0
    assert project.ImportSkeletonSWC(E, p.StringList([str(f) for f in written]))
    assert project.GetNumberOfSkeletonNodes(E) == 4
    assert raised(lambda: project.ImportSkeletonSWC(E, [str(source)]))[0] == "TypeError"


def test_meshes_round_trip_with_colours_tags_and_structures(project, tmp_path):
    obj = tmp_path / "grid.obj"
    write_grid_obj(obj, 6)
    assert project.ImportMeshOBJs(E, str(obj))
    wait_for_mesh_io(project)
    sizes = {name: tuple(size) for name, size in project.GetMeshNamesAndSizes(E).items()}
    assert list(sizes.values()) == [assimp_sizes(obj)]
    (name,) = sizes
    assert project.SetMeshColor(E, name, -65536)  # red
    assert dict(project.GetMeshColors(E)) == {name: -65536}
    assert project.CreateTag(E, "red") and project.AddTagToMesh(E, "red", name)
    assert list(project.GetMeshTags(E, name)) == ["red"]
    transform = project.GetSWCTransform()
    assert project.SetPDB(E, "1abc", transform) and list(project.GetPDBs(E)) == ["1abc"]
    out = tmp_path / "exported.obj"
    assert project.ExportMeshOBJs(E, name, str(out))
    wait_for_mesh_io(project)
    assert assimp_sizes(out) == assimp_sizes(obj)
    project.DeleteAllMeshes(E)
    assert dict(project.GetMeshNamesAndSizes(E)) == {}
    assert project.ImportMeshOBJsSync(E, p.PathList([p.path(str(out))]))
    assert [tuple(s) for s in project.GetMeshNamesAndSizes(E).values()] == [assimp_sizes(obj)]
    progress = project.GetMeshIOItemizedProgress()
    assert tuple(progress) in [(0, 0), (1, 1)]
    assert raised(lambda: m.Project_ImportMeshOBJsSync(project, E, [str(out)]))[0] == "TypeError"


@pytest.mark.parametrize("end", ["close", "release"])
def test_a_project_ended_during_its_mesh_transfer(tmp_path, end):
    obj = tmp_path / "large.obj"
    write_grid_obj(obj, 150)
    project = p.CreateProject(p.path(str(tmp_path / f"ended_{end}")), "ended")
    stored = project.GetPathToLvgFile().string()
    assert project.ImportMeshOBJs(E, "\n".join([str(obj)] * 2))
    if end == "close":
        project.Close()
        assert raised(lambda: project.GetMeshIOPercentage()) == (
            "ValueError", "in method 'Project_GetMeshIOPercentage', the project is closed")
    del project
    # The project opens again and holds whatever the transfer had stored (each file a mesh of its own).
    again = p.OpenProject(p.path(stored))
    assert len(again.GetMeshNamesAndSizes(E)) <= 2
    again.Close()


def test_mesh_transfer_progress_names_and_deletion(project, tmp_path):
    first, second = tmp_path / "first.obj", tmp_path / "second.obj"
    write_grid_obj(first, 2)
    write_grid_obj(second, 3)
    # Without a transfer: nothing to cancel, no name, no items, 0 percent.
    project.CancelMeshIO()
    assert (project.GetMeshIOName(), tuple(project.GetMeshIOItemizedProgress())) == ("", (0, 0))
    assert project.GetMeshIOPercentage() == 0
    assert project.ImportMeshOBJsSync(E, p.PathList([p.path(str(first)), p.path(str(second))]))
    # The finished transfer is held, naming its last file, until its 100 percent is read.
    assert (project.GetMeshIOName(), tuple(project.GetMeshIOItemizedProgress())) == ("second.obj", (2, 2))
    assert project.GetMeshIOPercentage() == 100
    assert (project.GetMeshIOName(), tuple(project.GetMeshIOItemizedProgress())) == ("", (0, 0))
    sizes = {name: tuple(size) for name, size in project.GetMeshNamesAndSizes(E).items()}
    assert sorted(sizes.values()) == [(9, 8), (16, 18)]
    small = [name for name, size in sizes.items() if size == (9, 8)][0]
    project.DeleteMeshByName(E, small)
    assert [tuple(s) for s in project.GetMeshNamesAndSizes(E).values()] == [(16, 18)]
    assert not project.ImportMeshOBJs("nope", str(first)) and project.GetMeshIOPercentage() == 0
