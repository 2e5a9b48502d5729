#!/usr/bin/env python3
"""lumivox-host with the shipped mesh corrector example on a 96 x 96 x 48 synthetic volume.

The volume's threshold surface is kept once (--mesh --keep-meshes); then
examples/vr/mesh-split.txt with its steps puts the mesh corrector on the right hand, chooses
the surface, cuts it by the plane through the controller and accepts. --export-obj then finds
only the two halves in the store ("<surface>_p.obj", "<surface>_n.obj"; the surface itself is
gone), and the script's picture shows the surface in two colours (the halves' palette colours
magenta and grey) where it was one.

usage: host_meshcorrector_test.py HOST EXAMPLES WORKDIR   (run under an X server)
"""

import os
import subprocess
import sys

from PIL import Image

from hostfixtures import PICTURE_WINDOW, SCRIPT_WINDOW, fail, limit, run, synthetic_project


def colour_counts(path):
    """Pixels of the surface's two colours over the volume (magenta, light grey)."""
    image = Image.open(path).convert("RGB")
    pixels = image.load()
    magenta = grey = 0
    width, height = image.size
    for y in range(height * 7 // 20, height * 5 // 8):
        for x in range(width * 43 // 120, width * 13 // 20):
            r, g, b = pixels[x, y]
            if r > 120 and b > 120 and g < 90:
                magenta += 1
            elif 100 <= r <= 200 and abs(r - g) < 14 and abs(g - b) < 14:
                grey += 1
    return magenta, grey


def main():
    host, examples, work = sys.argv[1], sys.argv[2], sys.argv[3]
    project = os.path.abspath(synthetic_project(host, work))
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")
    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--mesh", "--keep-meshes")
    if result.returncode != 0 or "kept 1 mesh(es)" not in result.stdout:
        fail("no surface was kept", result)
    objs = os.path.join(work, "objs")
    os.makedirs(objs, exist_ok=True)
    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--export-obj", objs)
    before = sorted(os.listdir(objs))
    if result.returncode != 0 or len(before) != 1:
        fail("the kept surface was not exported alone: %s" % before, result)
    surface = before[0][:-len(".obj")]
    for name in before:
        os.remove(os.path.join(objs, name))

    result = subprocess.run([host, "--mode", "manual", "--window", PICTURE_WINDOW, "--open", project, "--vr-script",
                             os.path.join(examples, "mesh-split.txt"), "--export-obj", objs,
                             "--snapshot", os.path.join(work, "out.png")],
                            capture_output=True, text=True, timeout=limit(300), cwd=work)
    if result.returncode != 0:
        fail("the mesh split script did not run", result)
    after = sorted(os.listdir(objs))
    if after != [surface + "_n.obj", surface + "_p.obj"]:
        fail("the store does not hold just the two halves: %s" % after, result)
    magenta, grey = colour_counts(os.path.join(work, "mesh-split.png"))
    if magenta < 50 or grey < 50:
        fail("the picture does not show two colours (%d magenta, %d grey pixels)" % (magenta, grey), result)
    print("ok: %s split into %s; %d magenta and %d grey pixels" % (surface, ", ".join(after), magenta, grey))


if __name__ == "__main__":
    main()
