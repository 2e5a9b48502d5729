#!/usr/bin/env python3
"""lumivox-host --open P.lvg --vr-script examples/vr/neuron-trace.txt --export-skeleton OUT.swc
(the ".steps" file beside the script gives the right hand the neuron tracing tool).

A 64 x 64 x 64 synthetic volume converted by the host's job. The script places three nodes
along the volume's filaments, each linked to the one before; the run ends writing the skeleton:
one SWC file whose three rows form a chain (first row the root, each further row's parent the
row before), and the picture.

usage: host_neurontrace_test.py HOST EXAMPLES WORKDIR   (run under an X server)
"""

import glob
import os
import shutil
import sys

from hostfixtures import SCRIPT_WINDOW, fail, run, synthetic_project


def main():
    host, examples, work = sys.argv[1], sys.argv[2], sys.argv[3]
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")
    project = synthetic_project(host, work, "64x64x64", "trace")
    for extension in (".txt", ".steps"):
        shutil.copy(os.path.join(examples, "neuron-trace" + extension), work)
    script = os.path.join(work, "neuron-trace.txt")
    with open(script) as source:
        lines = [("snapshot %s\n" % os.path.join(work, line.split()[1])) if line.startswith("snapshot ") else line
                 for line in source]
    with open(script, "w") as target:
        target.writelines(lines)

    out = os.path.join(work, "trace.swc")
    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--vr-script", script,
                 "--export-skeleton", out)
    if result.returncode != 0:
        fail("the tracing script did not run", result)
    if "right hand holds SWCTool" not in result.stdout:
        fail("the steps beside the script did not give the right hand the neuron tracing tool", result)
    files = sorted(glob.glob(os.path.join(work, "trace*.swc")))
    if len(files) != 1:
        fail("not one skeleton file: %s" % files, result)
    with open(files[0]) as swc:
        rows = [line.split() for line in swc if line.strip() and not line.startswith("#")]
    if len(rows) != 3:
        fail("not three nodes: %s" % rows, result)
    parents = [int(row[6]) for row in rows]
    if parents != [-1, int(rows[0][0]), int(rows[1][0])]:
        fail("the nodes are no chain: %s" % rows, result)
    if not os.path.getsize(os.path.join(work, "neuron-trace.png")):
        fail("no picture", result)
    print("traced a chain of %d nodes into %s" % (len(rows), os.path.basename(files[0])))


if __name__ == "__main__":
    main()
