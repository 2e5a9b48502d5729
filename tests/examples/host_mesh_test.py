#!/usr/bin/env python3
"""lumivox-host --open PROJECT --mesh --snapshot: the opened volume is meshed and shown.

A small synthetic volume is converted by the host's own job and opened in the window with
--mesh: the host must report at least one mesh with vertices and triangles and write the
snapshot, which (read with PIL) must differ from the volume's snapshot without the mesh.
--mesh without a project in the window, or outside manual mode, is refused with status 2.

usage: host_mesh_test.py HOST WORKDIR   (run under an X server)
"""

import os
import re
import sys

from PIL import Image

from hostfixtures import fail, run, synthetic_project


def main():
    host, work = sys.argv[1], sys.argv[2]
    project = synthetic_project(host, work)

    pictures = {}
    for name, extra in (("volume", []), ("mesh", ["--mesh"])):
        png = os.path.join(work, name + ".png")
        result = run(host, "--open", project, "--out", os.path.join(work, "open-" + name), "--frames", "5",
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
    changed = sum(1 for a, b in zip(volume.getdata(), mesh.getdata()) if abs(a - b) > 8)
    print("pixels changed by the mesh: %d of %d" % (changed, volume.size[0] * volume.size[1]))
    if changed < 100:
        fail("the mesh does not show in the snapshot (%d pixels changed)" % changed)

    for arguments, expected in ((["--frames", "2", "--mesh"], "--mesh needs a project"),
                                (["--open", project, "--mode", "async", "--mesh"], "use --mode manual")):
        result = run(host, *arguments)
        if result.returncode != 2 or expected not in result.stderr:
            fail("--mesh was not refused (%s)" % " ".join(arguments), result)
    print("the mesh is made and shown")


if __name__ == "__main__":
    main()
