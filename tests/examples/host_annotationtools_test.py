#!/usr/bin/env python3
"""lumivox-host --open P.lvg --vr-script with the shipped examples/vr/count.txt and decorate.txt
(their ".steps" files beside them pick the tools and the panel's choices).

A 64 x 64 x 64 synthetic volume converted by the host's job. The counting script places two
red and two green points and erases the second red one: the host prints one red and two green
points and writes the picture. Opened again without a script, the project still holds them (the
count job prints the same counts and exports three points). The decorator script places one
arrow and one box, which the host reports.

usage: host_annotationtools_test.py HOST EXAMPLES WORKDIR   (run under an X server)
"""

import csv
import os
import re
import sys

from hostfixtures import copy_script, fail, run, synthetic_project


def counts(output):
    found = re.search(r"counting points: (.*) \(total (\d+)\)", output)
    if found is None:
        return None
    named = dict((name, int(count)) for name, count in re.findall(r"(\w+) (\d+)", found.group(1)))
    return {name: count for name, count in named.items() if count}, int(found.group(2))


def main():
    host, examples, work = sys.argv[1], sys.argv[2], sys.argv[3]
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")
    project = synthetic_project(host, work, "64x64x64", "cube")

    result = run(host, "--mode", "manual", "--open", project, "--vr-script", copy_script(examples, work, "count"))
    if result.returncode != 0:
        fail("the counting script did not run", result)
    if "right hand holds CountingTool" not in result.stdout:
        fail("the steps beside the script did not give the right hand the counting tool", result)
    if counts(result.stdout) != ({"Red": 1, "Green": 2}, 3):
        fail("not one red and two green points: %s" % (counts(result.stdout),), result)
    if not os.path.getsize(os.path.join(work, "count.png")):
        fail("no picture", result)

    exported = os.path.join(work, "points.csv")
    result = run(host, "--mode", "manual", "--open", project, "--export-counts", exported)
    if result.returncode != 0 or counts(result.stdout) != ({"Red": 1, "Green": 2}, 3):
        fail("the reopened project does not hold the points", result)
    with open(exported) as table:
        rows = [row for row in csv.reader(table) if row][1:]
    if sorted(row[0] for row in rows) != ["Green", "Green", "Red"]:
        fail("the exported points are not one red and two green: %s" % rows, result)

    result = run(host, "--mode", "manual", "--open", project, "--vr-script", copy_script(examples, work, "decorate"))
    if result.returncode != 0 or "decorations: 1 arrow(s), 1 box(es)" not in result.stdout:
        fail("not one arrow and one box", result)
    print("counted %s; reopened and exported %d points; one arrow and one box" % (counts(result.stdout), len(rows)))


if __name__ == "__main__":
    main()
