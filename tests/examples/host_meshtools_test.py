#!/usr/bin/env python3
"""lumivox-host --open P.lvg --vr-script with the shipped examples/vr/mesh-select.txt and
mesh-review.txt (their ".steps" files beside them pick the tools and the panel's choices), on a
64 x 64 x 64 synthetic volume whose surface was made and kept by --mesh --keep-meshes.

The selector script picks the mesh with the laser, the trigger highlights it and the radial
menu hides it: the host names the hidden mesh and writes the picture. The review script, run
over the volume menu after --tag-meshes gave every kept mesh one tag, starts the review from
the tool's panel and grades the tag Good from the radial menu: the host reports it, and a later
run of the project reads the grade back from the store.

usage: host_meshtools_test.py HOST EXAMPLES WORKDIR   (run under an X server)
"""

import os
import re
import sys

from host_annotationtools_test import copy_script
from hostfixtures import SCRIPT_WINDOW, fail, run, synthetic_project


def main():
    host, examples, work = sys.argv[1], sys.argv[2], sys.argv[3]
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")
    project = synthetic_project(host, work, "64x64x64", "meshes")
    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--mesh", "--keep-meshes",
                 "--frames", "3")
    kept = re.search(r"kept (\d+) mesh\(es\)", result.stdout)
    if result.returncode != 0 or kept is None or int(kept.group(1)) < 1:
        fail("no mesh kept in the project", result)

    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--vr-script",
                 copy_script(examples, work, "mesh-select"))
    if result.returncode != 0 or "right hand holds MeshSelectorTool" not in result.stdout:
        fail("the selector script did not run with the mesh selector", result)
    hidden = re.search(r"mesh selection: highlighted \(none\), hidden (\S+)", result.stdout)
    if hidden is None:
        fail("the picked mesh was not highlighted and hidden", result)
    if not os.path.getsize(os.path.join(work, "mesh-select.png")):
        fail("no picture", result)

    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--tag-meshes", "cell", "--menu", "volume",
                 "--vr-script", copy_script(examples, work, "mesh-review"))
    if result.returncode != 0 or ("tagged %s mesh(es) cell" % kept.group(1)) not in result.stdout:
        fail("the kept meshes were not tagged", result)
    if "mesh review: on, 1 of 1 graded (Good 1, Bad 0)" not in result.stdout:
        fail("the review did not start from the panel and grade the tag Good", result)

    # The review started again and nothing graded: the project's stored table gives the grade.
    again = os.path.join(work, "review-again")
    with open(again + ".txt", "w") as script:
        script.write("headset openvr\nmounted 1\nright 0.3 0.1 -0.2\nframe 14\nright 0.3 0.1 -0.2\n")
    with open(again + ".steps", "w") as steps:
        steps.write("5 right tool MeshReviewTool\n8 right panel begin_mesh_review\n")
    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--menu", "volume", "--vr-script",
                 again + ".txt")
    if result.returncode != 0 or "mesh review: on, 1 of 1 graded (Good 1, Bad 0)" not in result.stdout:
        fail("the stored review lost the grade", result)
    print("hid %s with the selector; the review graded the tag cell Good and kept it" % hidden.group(1))


if __name__ == "__main__":
    main()
