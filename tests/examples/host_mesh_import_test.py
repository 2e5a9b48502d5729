#!/usr/bin/env python3
"""lumivox-host --open PROJECT --import-mesh FILE ... --snapshot: mesh files stored and shown.

The mesh tests' generator (meshfixtures.py) writes a box with a red and yellow checker
texture, sized here to sit inside the small synthetic volume the host's own job converts. The
box is imported into the project before the window opens it: the host prints one line for it
(stored, with its vertices and 12 triangles) and the snapshot, read with PIL, shows both of the texture's colours where the snapshot of the volume
alone shows neither. A run that also names a missing file, a file of another kind and an OBJ
whose face names a missing vertex prints one line per file, the three saying why nothing was
stored, still shows the box, and ends with status 1. --import-mesh without a file is refused
with status 2.

usage: host_mesh_import_test.py HOST WORKDIR MESHFIXTURES   (run under an X server)
"""

import os
import re
import subprocess
import sys

from PIL import Image

from hostfixtures import fail, run, synthetic_project

STORED = re.compile(r"mesh (\S+): stored as \"([^\"]+)\" \((\d+) vertices, (\d+) triangles\)")
NOTHING = re.compile(r"mesh (\S+): nothing stored: (.*)")


def colour_counts(png):
    """Pixels of the checker's two colours as lit by the mesh program: the red squares (255, 40,
    40) and the yellow ones (255, 220, 0), told apart by hue so that shading does not matter."""
    red = yellow = 0
    for r, g, b in Image.open(png).convert("RGB").getdata():
        if r < 60 or b > 0.3 * r:
            continue
        if g < 0.3 * r:
            red += 1
        elif 0.7 * r < g < 0.95 * r:
            yellow += 1
    return red, yellow


def snapshot(host, work, project, name, *imports):
    png = os.path.join(work, name + ".png")
    arguments = ["--open", project, "--out", os.path.join(work, "open-" + name), "--frames", "5", "--no-hud",
                 "--snapshot", png]
    for file in imports:
        arguments += ["--import-mesh", file]
    result = run(host, *arguments)
    if not os.path.isfile(png):
        fail("no snapshot written for the %s run" % name, result)
    return result, png


def main():
    host, work, fixtures = sys.argv[1], sys.argv[2], sys.argv[3]
    project = synthetic_project(host, work)
    models = os.path.join(work, "models")
    subprocess.run(["/usr/bin/python3", fixtures, models], check=True)
    # The generator's box sized to the 96 x 96 x 48 volume (voxels of 1 unit, from its corner).
    sys.path.insert(0, os.path.dirname(fixtures))
    import meshfixtures
    from pathlib import Path
    meshfixtures.write_textured_box(Path(models), (20.0, 20.0, 8.0), (76.0, 76.0, 40.0))
    box = os.path.join(models, "textured_box.obj")

    result, volume_png = snapshot(host, work, project, "volume")
    if result.returncode != 0:
        fail("the volume run failed", result)
    volume_red, volume_yellow = colour_counts(volume_png)
    print("the volume alone: %d red, %d yellow pixels" % (volume_red, volume_yellow))

    result, box_png = snapshot(host, work, project, "box", box)
    stored = STORED.findall(result.stdout)
    if result.returncode != 0 or len(stored) != 1 or stored[0][0] != box or stored[0][1] != "textured_box.obj":
        fail("the box was not stored with one line", result)
    vertices, triangles = int(stored[0][2]), int(stored[0][3])
    print("stored: %d vertices, %d triangles" % (vertices, triangles))
    if triangles != 12 or vertices < 8:
        fail("the box was stored with %d vertices and %d triangles" % (vertices, triangles), result)
    red, yellow = colour_counts(box_png)
    print("with the box: %d red, %d yellow pixels" % (red, yellow))
    if red < 500 + 2 * volume_red or yellow < 500 + 2 * volume_yellow:
        fail("the box's texture colours do not show in the snapshot", result)

    # One line per file; the files that stored nothing say why and fail the run, after the
    # window showed what was stored.
    missing = os.path.join(models, "missing.obj")
    other = os.path.join(models, "three.mtl")
    broken = os.path.join(models, "bad_index.obj")
    result, mixed_png = snapshot(host, work, project, "mixed", box, missing, other, broken)
    lines = [line for line in result.stdout.splitlines() if re.search(r"mesh \S+: (stored|nothing stored)", line)]
    print("\n".join(lines))
    why = dict(NOTHING.findall(result.stdout))
    if result.returncode != 1 or len(lines) != 4 or len(STORED.findall(result.stdout)) != 1:
        fail("the mixed run did not print one line per file and end with status 1", result)
    if ("no such file" not in why.get(missing, "") or "not a mesh format" not in why.get(other, "") or
            "unreadable" not in why.get(broken, "")):
        fail("a file that stored nothing does not say why", result)
    red, yellow = colour_counts(mixed_png)
    if red < 500 + 2 * volume_red or yellow < 500 + 2 * volume_yellow:
        fail("the stored box does not show in the mixed run's snapshot", result)

    result = run(host, "--open", project, "--import-mesh")
    if result.returncode != 2 or "--import-mesh needs a file" not in result.stderr:
        fail("--import-mesh without a file was not refused", result)
    print("the imported box shows with its texture")


if __name__ == "__main__":
    main()
