#!/usr/bin/python3
"""Annotates a project from a script and files it in the project library.

Run with the build tree's module folder on PYTHONPATH, for example
    PYTHONPATH=build/python /usr/bin/python3 examples/python/annotate_project.py [project.lvg] [work folder]
Without a project, a small volume is converted into a new one in the work folder (a new
temporary one by default). The script imports counting points, a skeleton and a mesh written
here, colours and tags the mesh, moves every annotation out to files and back in, and registers
the project in the library. `lumivox-host --open <project.lvg>` then shows the mesh.
"""
import os
import sys
import tempfile
import time

import numpy
import tifffile

import pylumivox as lv

EXPERIMENT = "default"


def make_project(work):
    """A small 8-bit volume converted into a new project; its project file."""
    slices = os.path.join(work, "slices")
    os.makedirs(slices, exist_ok=True)
    z, y, x = numpy.mgrid[0:16, 0:32, 0:32]
    volume = ((x + y + 4 * z) % 256).astype(numpy.uint8)
    files = []
    for k, plane in enumerate(volume):
        files.append(os.path.join(slices, f"plane_{k:03d}.tif"))
        tifffile.imwrite(files[-1], plane)
    driver = lv.ConversionDriver()
    driver.SetInput(lv.OpenTIFFs(lv.StringList(files), False))
    project = lv.CreateProject(lv.path(os.path.join(work, "annotated")), "annotated")
    driver.SetOutput(project)
    driver.Start()
    if driver.GetError():
        raise RuntimeError(driver.GetError())
    lvg = project.GetPathToLvgFile().string()
    project.Close()
    del driver
    return lvg


def write_mesh(path, n=8, size=32.0):
    """A folded n x n grid of triangles across the volume (voxel coordinates)."""
    lines = []
    for j in range(n + 1):
        for i in range(n + 1):
            u, v = i / n, j / n
            lines.append(f"v {u * size:.5f} {v * size:.5f} {4 + abs(u - 0.5) * 16:.5f}")
    for j in range(n):
        for i in range(n):
            a = j * (n + 1) + i + 1
            lines += [f"f {a} {a + 1} {a + n + 2}", f"f {a} {a + n + 2} {a + n + 1}"]
    with open(path, "w", encoding="ascii") as file:
        file.write("\n".join(lines) + "\n")


def wait_for_meshes(project):
    deadline = time.monotonic() + 300
    while project.GetMeshIOPercentage() < 100:
        if time.monotonic() > deadline:
            raise RuntimeError("the mesh transfer did not end")
        time.sleep(0.05)


def main():
    args = sys.argv[1:]
    lvg = args[0] if args and args[0].endswith(".lvg") else None
    rest = args[1:] if lvg else args
    work = rest[0] if rest else tempfile.mkdtemp(prefix="annotate_project_")
    os.makedirs(work, exist_ok=True)
    lvg = lvg or make_project(work)
    project = lv.OpenProject(lv.path(lvg))
    if project.GetStatus() != lv.PS_VALID:
        raise RuntimeError(f"{lvg} does not open (status {project.GetStatus()})")
    e = EXPERIMENT

    # Counting points and a skeleton, from files written here.
    points = os.path.join(work, "points.csv")
    with open(points, "w", encoding="ascii") as file:
        file.write("color,x,y,z\n0,4,4,2\n0,20,8,6\n1,12,24,10\n")
    skeleton = os.path.join(work, "cell.swc")
    with open(skeleton, "w", encoding="ascii") as file:
        file.write("1 1 16 16 8 2 -1\n2 3 20 16 8 1 1\n3 3 24 18 9 1 2\n4 3 20 12 7 1 2\n")
    assert project.ImportCountCSV(e, points) and project.ImportSkeletonSWC(e, lv.StringList([skeleton]))

    # A mesh imported on the project's mesh thread while the script polls, coloured and tagged.
    mesh = os.path.join(work, "sheet.obj")
    write_mesh(mesh)
    project.DeleteAllMeshes(e)
    assert project.ImportMeshOBJs(e, mesh)
    wait_for_meshes(project)
    (name, size), = project.GetMeshNamesAndSizes(e).items()
    assert project.SetMeshColor(e, name, -65536)  # opaque red
    project.CreateTag(e, "example")
    assert project.AddTagToMesh(e, "example", name)

    # Every annotation out to files and back in: the counts stay the same.
    counts = (project.GetNumberOfCounts(e), project.GetNumberOfSkeletonNodes(e))
    exported = os.path.join(work, "exported")
    os.makedirs(exported, exist_ok=True)
    assert project.ExportCountJSON(e, os.path.join(exported, "points.json"))
    assert project.ExportSkeletonSWC(e, os.path.join(exported, "skeleton.swc"))
    project.DeleteCounts(e)
    project.DeleteSkeletons(e)
    assert project.ImportCountJSON(e, os.path.join(exported, "points.json"))
    swcs = sorted(os.path.join(exported, f) for f in os.listdir(exported) if f.endswith(".swc"))
    assert project.ImportSkeletonSWC(e, lv.StringList(swcs))
    assert (project.GetNumberOfCounts(e), project.GetNumberOfSkeletonNodes(e)) == counts, counts

    # Filed in the library, under the folder "Examples".
    library = lv.VolumeLibrary()
    library.ReloadLibrary()
    entry = library.CreateEntryFromPath(lvg, project.GetProjectName(), "Examples")
    entry.notes = f"annotated by a script: {counts[0]} points, {counts[1]} skeleton nodes, mesh {name}"
    library.PutEntry(entry, project.GetProjectHash())
    assert library.HasProjectFile(lvg)
    project.Close()
    print(f"annotated {lvg}: {counts[0]} counting points, {counts[1]} skeleton nodes, "
          f"mesh {name} with {size[0]} vertices and {size[1]} triangles; filed as {entry.name!r} "
          f"in {library.GetFilePath()}")


if __name__ == "__main__":
    main()
