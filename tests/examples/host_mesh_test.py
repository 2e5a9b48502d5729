#!/usr/bin/env python3
"""lumivox-host --open PROJECT --mesh --snapshot: the opened volume is meshed and shown.

A small synthetic volume is converted by the host's own job and opened in the window with
--mesh: the host must report at least one mesh with vertices and triangles and write the
snapshot, which (read with PIL) must differ from the volume's snapshot without the mesh.
--mesh-simplify keeps about a third of the triangles. A label stack (two balls and a speck,
written with tifffile) stored with --mask and meshed with --mesh-mask gives one closed mesh
per label, shown in the snapshot; with --mesh-components one per ball (the speck is too
small). --mesh without --open meshes the synthetic project; outside manual mode, and the mesh
choices without a mesh option, it is refused with status 2.

usage: host_mesh_test.py HOST WORKDIR   (run under an X server)
"""

import os
import re
import sys

import numpy as np
import tifffile
from PIL import Image

from hostfixtures import PICTURE_WINDOW, fail, run, synthetic_project


MESH_LINE = re.compile(r"mesh (\d+): (\d+) vertices, (\d+) triangles, (\d+) open edges, area ([\d.]+), "
                       r"volume (-?[\d.]+)")


def mesh_lines(result):
    """The per-mesh lines: label -> (vertices, triangles, open edges, area, volume)."""
    return {int(m[0]): (int(m[1]), int(m[2]), int(m[3]), float(m[4]), float(m[5]))
            for m in MESH_LINE.findall(result.stdout)}


def changed_pixels(a, b):
    return sum(1 for p, q in zip(a.getdata(), b.getdata()) if abs(p - q) > 8)


def main():
    host, work = sys.argv[1], sys.argv[2]
    project = synthetic_project(host, work)

    pictures = {}
    for name, extra in (("volume", []), ("mesh", ["--mesh"])):
        png = os.path.join(work, name + ".png")
        result = run(host, "--window", PICTURE_WINDOW, "--open", project, "--out", os.path.join(work, "open-" + name), "--frames", "5",
                     "--no-hud", "--snapshot", png, *extra)
        if result.returncode != 0:
            fail("the %s run failed" % name, result)
        if not os.path.isfile(png):
            fail("no snapshot written for the %s run" % name, result)
        pictures[name] = Image.open(png).convert("L")
        reported = re.search(r"mesh set: (\d+) mesh\(es\), (\d+) vertices, (\d+) triangles", result.stdout)
        if name == "volume" and reported:
            fail("a mesh was made without --mesh", result)
        if name == "mesh":
            if not reported:
                fail("no mesh line printed", result)
            meshes, vertices, triangles = (int(value) for value in reported.groups())
            print("meshes %d, vertices %d, triangles %d" % (meshes, vertices, triangles))
            if meshes < 1 or vertices < 3 or triangles < 1:
                fail("no mesh with triangles", result)

    volume, mesh = pictures["volume"], pictures["mesh"]
    if volume.size != mesh.size:
        fail("the snapshots differ in size: %s and %s" % (volume.size, mesh.size))
    changed = changed_pixels(volume, mesh)
    print("pixels changed by the mesh: %d of %d" % (changed, volume.size[0] * volume.size[1]))
    if changed < 100:
        fail("the mesh does not show in the snapshot (%d pixels changed)" % changed)

    # Simplified: about a third of the triangles, still closed.
    result = run(host, "--window", PICTURE_WINDOW, "--open", project, "--out", os.path.join(work, "open-simple"), "--frames", "2", "--no-hud",
                 "--mesh", "--mesh-simplify")
    full, simple = mesh_lines(result), None
    if result.returncode != 0 or 1 not in full:
        fail("the simplified run failed", result)
    simple = full[1]
    print("simplified: %d triangles of %d" % (simple[1], triangles))
    if not (simple[1] <= triangles // 3 + 1 and simple[1] >= triangles // 3 - 20) or simple[2] != 0:
        fail("the simplified mesh has %d triangles (of %d), %d open edges" % (simple[1], triangles, simple[2]), result)

    # Painted masks: a label stack of two balls and a speck, one mesh per label.
    source = tifffile.imread(os.path.join(work, "job", "synthetic.tif"))
    z, y, x = np.indices(source.shape)
    labels = np.zeros(source.shape, np.uint16)
    labels[(x - 30) ** 2 + (y - 40) ** 2 + (z - 20) ** 2 < 100] = 5
    labels[(x - 70) ** 2 + (y - 60) ** 2 + (z - 25) ** 2 < 150] = 7
    labels[(x > 80) & (x < 83) & (y > 4) & (y < 7) & (z == 41)] = 7
    label_file = os.path.join(work, "labels.tif")
    tifffile.imwrite(label_file, labels)
    png = os.path.join(work, "masks.png")
    result = run(host, "--window", PICTURE_WINDOW, "--open", project, "--out", os.path.join(work, "open-masks"), "--frames", "2", "--no-hud",
                 "--mask", label_file, "--mesh-mask", "--snapshot", png)
    meshes = mesh_lines(result)
    print("mask meshes: %s" % meshes)
    if result.returncode != 0 or sorted(meshes) != [5, 7]:
        fail("--mesh-mask did not make one mesh per label", result)
    for label, (v, t, open_edges, area, enclosed) in meshes.items():
        if open_edges != 0 or v < 100 or enclosed <= 0.0:
            fail("the mesh of label %d is not a closed surface" % label, result)
    masks = Image.open(png).convert("L")
    if changed_pixels(volume, masks) < 100:
        fail("the mask meshes do not show in the snapshot", result)
    result = run(host, "--window", PICTURE_WINDOW, "--open", project, "--out", os.path.join(work, "open-parts"), "--frames", "2", "--no-hud",
                 "--mask", label_file, "--mesh-mask", "--mesh-components")
    parts = mesh_lines(result)
    print("components: %s" % parts)
    if result.returncode != 0 or len(parts) != 2 or any(p[2] != 0 for p in parts.values()):
        fail("--mesh-components did not make one closed mesh per ball", result)

    # A mesh the project holds already (an imported 160 x 160 x 80 box, its faces wound outward)
    # is told with the area and volume of its triangles, as one made in the run is.
    box = os.path.join(work, "box.obj")
    corners = [(x, y, z) for x in (0, 160) for y in (0, 160) for z in (0, 80)]
    faces = [(1, 2, 4, 3), (5, 7, 8, 6), (1, 5, 6, 2), (3, 4, 8, 7), (1, 3, 7, 5), (2, 6, 8, 4)]
    with open(box, "w") as f:
        f.write("".join("v %d %d %d\n" % c for c in corners))
        f.write("".join("f %d %d %d\nf %d %d %d\n" % (a, b, c, a, c, d) for a, b, c, d in faces))
    result = run(host, "--window", PICTURE_WINDOW, "--open", project, "--out", os.path.join(work, "open-box"), "--frames",
                 "2", "--no-hud", "--import-mesh", box, "--mesh")
    told = re.search(r"mesh box\.obj: \d+ vertices, 12 triangles, 0 open edges, area ([\d.]+), volume (-?[\d.]+)",
                     result.stdout)
    if result.returncode != 0 or not told or (float(told[1]), float(told[2])) != (2 * (160 * 160 + 2 * 160 * 80),
                                                                                    160 * 160 * 80):
        fail("the imported box is not told with its area 102400 and volume 2048000", result)

    # Without --open, --mesh meshes the synthetic project, as the skeleton options do.
    result = run(host, "--window", PICTURE_WINDOW, "--frames", "2", "--size", "64x64x32", "--mesh")
    if result.returncode != 0 or not MESH_LINE.search(result.stdout):
        fail("--mesh without --open did not mesh the synthetic project", result)
    for arguments, expected in ((["--open", project, "--mode", "async", "--mesh"], "use --mode manual"),
                                (["--open", project, "--mesh-simplify"], "go with --mesh or --mesh-mask")):
        result = run(host, "--window", PICTURE_WINDOW, *arguments)
        if result.returncode != 2 or expected not in result.stderr:
            fail("--mesh was not refused (%s)" % " ".join(arguments), result)
    print("the mesh is made and shown")


if __name__ == "__main__":
    main()
