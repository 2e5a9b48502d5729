#!/usr/bin/env python3
"""lumivox-host --swc / --export-skeleton / --neuron-json / --component-colors end to end.

A small synthetic volume is converted by the host's own job. Its snapshot without skeletons
is taken first; then two SWC files (a branched tree of type 2 and a chain of type 3) are
imported with --swc and the project is opened, drawn and exported as SWC, CSV and HOC files.
The snapshot must show the skeleton's colour where the volume-only one has none. Independent
tools check the files: networkx that each SWC file is one tree with the node count of one
input skeleton; NEURON (when installed) that it loads our HOC file and that its sections'
3-D points are our SWC export's positions. The HOC file imported again must give the same
links. A damaged file (a field that is no number, or a number running on into other text) and a
file of comments alone are refused with exit status 1 and leave the stored skeleton as it was;
a MouseLight file loads into the opened skeleton. A file numpy.savetxt writes (every field,
integers too, in exponent form) imports as NEURON's Import3d_SWC_read reads it.

usage: host_skeleton_test.py HOST WORKDIR   (run under an X server)
"""

import csv
import math
import os
import re
import subprocess
import sys

from PIL import Image

from hostfixtures import PICTURE_WINDOW, SCRIPT_WINDOW, fail, run, synthetic_project

BLUE = (0, 159, 255)  # palette entry 2: nodes of SWC type 2


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


def swc_rows(path):
    rows = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            i, t, x, y, z, r, p = line.split()
            rows.append((int(i), int(t), float(x), float(y), float(z), float(r), int(p)))
    return rows


def check_trees(files, expected_counts):
    import networkx as nx
    counts = []
    for path in files:
        rows = swc_rows(path)
        graph = nx.Graph()
        graph.add_nodes_from(row[0] for row in rows)
        graph.add_edges_from((row[6], row[0]) for row in rows if row[6] != -1)
        if not nx.is_tree(graph):
            fail("%s is not a tree" % path)
        ids = [row[0] for row in rows]
        if ids != list(range(1, len(rows) + 1)) or any(row[6] >= row[0] for row in rows):
            fail("%s: ids do not run 1, 2, ... with parents first" % path)
        counts.append(graph.number_of_nodes())
    if counts != expected_counts:
        fail("node counts %s, expected %s" % (counts, expected_counts))
    print("networkx: %d trees of %s nodes" % (len(files), counts))


def degree_shapes(files):
    import networkx as nx
    shapes = []
    for path in files:
        graph = nx.Graph()
        graph.add_edges_from((row[6], row[0]) for row in swc_rows(path) if row[6] != -1)
        shapes.append(sorted(d for _, d in graph.degree()))
    return sorted(shapes)


def check_neuron(hoc, swc_files):
    try:
        from neuron import h
    except ImportError:
        print("NEURON is not installed: the HOC loading check is skipped")
        return
    if h.load_file(hoc) != 1:
        fail("NEURON did not load %s" % hoc)
    points = []
    for section in h.allsec():
        for k in range(int(h.n3d(sec=section))):
            points.append((h.x3d(k, sec=section), h.y3d(k, sec=section), h.z3d(k, sec=section)))
    ours = []
    for path in swc_files:
        ours.extend((row[2], row[3], row[4]) for row in swc_rows(path))
    points.sort()
    ours.sort()
    if len(points) != len(ours) or any(
            not all(math.isclose(a, b, rel_tol=1e-5, abs_tol=1e-4) for a, b in zip(p, q)) for p, q in zip(points, ours)):
        fail("NEURON's 3-D points differ from the SWC export: %s vs %s" % (points[:5], ours[:5]))
    print("NEURON: %d sections, %d points equal to the SWC export" % (len(list(h.allsec())), len(points)))


def cell_builder_file(work):
    """A cell (soma and two dendrites) exported by NEURON's cell builder, or None without NEURON."""
    path = os.path.join(work, "cellbuilder.hoc")
    script = (
        "from neuron import h\n"
        "h.load_file('stdlib.hoc')\n"
        "h.load_file('celbild.hoc')\n"
        "h('create soma, dend[2]')\n"
        "h('connect dend[0](0), soma(1)')\n"
        "h('connect dend[1](0), soma(1)')\n"
        "h('soma { pt3dclear() pt3dadd(0, 0, 0, 10) pt3dadd(15, 0, 0, 10) }')\n"
        "h('dend[0] { pt3dclear() pt3dadd(15, 0, 0, 2) pt3dadd(90, 30, 0, 2) }')\n"
        "h('dend[1] { pt3dclear() pt3dadd(15, 0, 0, 2) pt3dadd(40, -30, 0, 2) }')\n"
        "h('access soma')\n"
        "builder = h.CellBuild(0)\n"
        "builder.topol.iport()\n"
        "out = h.File()\n"
        "out.wopen(%r)\n"
        "builder.topol.pr(out)\n"
        "out.close()\n" % path)
    result = subprocess.run(["/usr/bin/python3", "-c", script], capture_output=True, text=True, timeout=120)
    if result.returncode != 0 or not os.path.isfile(path):
        if "No module named 'neuron'" in result.stderr:
            return None
        fail("NEURON's cell builder did not write %s:\n%s" % (path, result.stderr))
    with open(path) as f:
        if "pt3dadd" not in f.read():
            fail("NEURON's cell builder wrote no points to %s" % path)
    return path


def neuron_swc(path):
    """The nodes NEURON's Import3d_SWC_read reads from an SWC file, as (type, position, parent's
    position) in file order, or None without NEURON. NEURON runs in a process of its own, so
    that its HOC state stays apart from the HOC file check's."""
    script = (
        "import sys\n"
        "from neuron import h\n"
        "h.load_file('stdlib.hoc')\n"
        "h.load_file('import3d.hoc')\n"
        "r = h.Import3d_SWC_read()\n"
        "r.input(sys.argv[1])\n"
        "for i in range(int(r.id.size())):\n"
        "    print(int(r.id.x[i]), int(r.type.x[i]), r.x.x[i], r.y.x[i], r.z.x[i], int(r.pid.x[i]))\n")
    result = subprocess.run(["/usr/bin/python3", "-c", script, path], capture_output=True, text=True, timeout=120)
    if "No module named 'neuron'" in result.stderr:
        return None
    if result.returncode != 0 or "error" in result.stdout.lower():
        fail("NEURON did not read %s:\n%s%s" % (path, result.stdout, result.stderr))
    rows = [line.split() for line in result.stdout.splitlines() if line and line[0].isdigit()]
    return node_shapes([(int(i), int(t), float(x), float(y), float(z), 0.0, int(p)) for i, t, x, y, z, p in rows])


def node_shapes(rows):
    """(type, position, parent's position or None) of every row, sorted: what a skeleton holds
    whatever its numbering."""
    where = {row[0]: (round(row[2], 4), round(row[3], 4), round(row[4], 4)) for row in rows}
    return sorted((row[1], where[row[0]], where.get(row[6], ())) for row in rows)


def check_numpy_file(host, work, common):
    """A skeleton written by numpy.savetxt, every field in "%.18e" (ids, types and parents
    too), imports as the same nodes and links NEURON reads from it; an id, type or parent with
    a fraction is refused as no whole number."""
    import numpy as np
    rows = np.array([[1, 1, 0, 0, 0, 3, -1], [2, 3, 6, 0, 0, 1, 1], [3, 3, 12, 4, 0, 1, 2], [4, 4, 0, -8, 2, 0.5, 1]])
    path = os.path.join(work, "savetxt.swc")
    np.savetxt(path, rows)
    with open(path) as f:
        if not f.readline().startswith("1.000000000000000000e+00 1.000000000000000000e+00 "):
            fail("numpy.savetxt did not write every field in exponent form")
    out = os.path.join(work, "numpy-out")
    os.makedirs(out, exist_ok=True)
    result = run(host, "--window", SCRIPT_WINDOW, *common, "--out", os.path.join(work, "o8"), "--swc", path,
                 "--export-skeleton", os.path.join(out, "numpy.swc"))
    if result.returncode != 0 or "imported 1 skeleton file(s): 4 node(s) stored" not in result.stdout:
        fail("the file numpy.savetxt wrote was not imported", result)
    ours = node_shapes(swc_rows(os.path.join(out, "numpy00000.swc")))
    expected = node_shapes([tuple(row) for row in rows.tolist()])
    if ours != expected:
        fail("the numpy file's skeleton differs from its rows: %s vs %s" % (ours, expected))
    peer = neuron_swc(path)
    if peer is None:
        print("NEURON is not installed: the numpy file's NEURON check is skipped")
    elif peer != ours:
        fail("NEURON reads the numpy file otherwise: %s vs %s" % (peer, ours))
    fraction = os.path.join(work, "fraction.swc")
    np.savetxt(fraction, np.array([[1, 1, 0, 0, 0, 3, -1], [2, 3, 6, 0, 0, 1, 1.5]]))
    result = run(host, "--window", SCRIPT_WINDOW, *common, "--out", os.path.join(work, "o9"), "--swc", fraction)
    message = 'fraction.swc: line 2: field parent is not a whole number: "1.500000000000000000e+00"'
    if result.returncode != 1 or message not in result.stdout + result.stderr:
        fail("a parent with a fraction was not refused as no whole number", result)
    print("the file numpy.savetxt wrote imports as NEURON reads it%s" % ("" if peer is not None else " (unchecked)"))


def bluish(picture):
    return [(x, y) for y in range(picture.size[1]) for x in range(picture.size[0])
            if (lambda p: p[2] > 100 and p[2] > p[0] + 60 and p[1] > p[0] + 20)(picture.getpixel((x, y)))]


def main():
    host, work = sys.argv[1], sys.argv[2]
    project = synthetic_project(host, work)
    common = ["--open", project, "--frames", "5", "--no-hud"]

    volume_png = os.path.join(work, "volume.png")
    result = run(host, "--window", PICTURE_WINDOW, *common, "--out", os.path.join(work, "o1"), "--snapshot", volume_png)
    if result.returncode != 0:
        fail("the volume-only run failed", result)

    # A tree across the middle (type 2, with two side branches) and a chain (type 3).
    tree = "# OFFSET 0 0 0\n1 2 -30 0 0 3 -1\n"
    for i in range(2, 13):
        tree += "%d 2 %d 0 0 3 %d\n" % (i, -30 + (i - 1) * 5, i - 1)
    tree += "13 2 0 6 0 2 7\n14 2 0 12 0 2 13\n15 2 5 -6 0 2 8\n"
    a = write(os.path.join(work, "tree.swc"), tree)
    b = write(os.path.join(work, "chain.swc"), "".join(
        "%d\t3\t%d\t20\t0\t1\t%d\n" % (i, -10 + i, i - 1 if i > 1 else -1) for i in range(1, 6)))
    out = os.path.join(work, "out")
    os.makedirs(out, exist_ok=True)
    skeleton_png = os.path.join(work, "skeleton.png")
    result = run(host, "--window", PICTURE_WINDOW, *common, "--out", os.path.join(work, "o2"), "--swc", a, "--swc", b, "--snapshot", skeleton_png,
                 "--export-skeleton", os.path.join(out, "tree.swc"), "--export-skeleton", os.path.join(out, "tree.csv"),
                 "--export-skeleton", os.path.join(out, "tree.hoc"))
    if result.returncode != 0:
        fail("the skeleton run failed", result)
    if "imported 2 skeleton file(s): 20 node(s) stored" not in result.stdout:
        fail("the import was not reported", result)
    swc_files = [os.path.join(out, "tree00000.swc"), os.path.join(out, "tree00001.swc")]
    for listed in swc_files + [os.path.join(out, "tree.csv"), os.path.join(out, "tree (1).csv"),
                               os.path.join(out, "tree.hoc")]:
        if "wrote " + listed not in result.stdout or not os.path.isfile(listed):
            fail("%s was not written and listed" % listed, result)

    volume = Image.open(volume_png).convert("RGB")
    skeleton = Image.open(skeleton_png).convert("RGB")
    shown = bluish(skeleton)
    before = bluish(volume)
    print("skeleton-coloured pixels: %d with the skeleton, %d without" % (len(shown), len(before)))
    if len(shown) < 50 or len(before) > 10:
        fail("the skeleton's colour does not show in the snapshot")
    xs = [x for x, _ in shown]
    if max(xs) - min(xs) < 40:
        fail("the skeleton's colour does not follow its path across the view")

    check_trees(swc_files, [15, 5])
    with open(os.path.join(out, "tree (1).csv")) as f:
        rows = list(csv.reader(f))
    if rows[0] != ["id", "type", "x", "y", "z", "radius", "parent_id"] or len(rows) != 6:
        fail("the second CSV file is not the chain: %s" % rows)
    check_neuron(os.path.join(out, "tree.hoc"), swc_files)

    # The HOC file read back gives the same links.
    again = os.path.join(work, "again")
    os.makedirs(again, exist_ok=True)
    result = run(host, "--window", PICTURE_WINDOW, *common, "--out", os.path.join(work, "o3"), "--swc", os.path.join(out, "tree.hoc"),
                 "--export-skeleton", os.path.join(again, "back.swc"))
    if result.returncode != 0:
        fail("the HOC import run failed", result)
    back = sorted(os.path.join(again, name) for name in os.listdir(again) if name.endswith(".swc"))
    if degree_shapes(back) != degree_shapes(swc_files):
        fail("the HOC file read back has other links", result)
    print("the HOC file reads back with the same links")

    # Damaged files are refused, each with the file, the line, the field and its text (a number
    # that runs on into other text is none), and a file of comments alone for holding no row;
    # the store keeps the skeleton read from the HOC file.
    for name, text, message in (
            ("bad.swc", "1 2 0 0 0 1 -1\n2 2 x 0 0 1 1\n", 'bad.swc: line 2: field x is not a number: "x"'),
            ("coordinate.swc", "1 2 0 0 0 1 -1\n2 2 0 0 20.5x0 1 1\n",
             'coordinate.swc: line 2: field z is not a number: "20.5x0"'),
            ("parent.swc", "1 2 0 0 0 1 -1\n2 2 0 0 0 1 16x\n", 'parent.swc: line 2: field parent is not a number: "16x"'),
            ("comments.swc", "# exported by hand\n# no rows yet\n", "comments.swc: no data rows")):
        bad = write(os.path.join(work, name), text)
        result = run(host, "--window", PICTURE_WINDOW, *common, "--out", os.path.join(work, "o4"), "--swc", bad)
        if result.returncode != 1 or message not in result.stdout + result.stderr \
                or "the SWC files were refused" not in result.stderr:
            fail("%s was not refused with its message" % name, result)
    kept = os.path.join(work, "kept")
    os.makedirs(kept, exist_ok=True)
    result = run(host, "--window", PICTURE_WINDOW, *common, "--out", os.path.join(work, "o5"), "--export-skeleton", os.path.join(kept, "k.swc"))
    kept_files = sorted(os.path.join(kept, name) for name in os.listdir(kept) if name.endswith(".swc"))
    if result.returncode != 0 or degree_shapes(kept_files) != degree_shapes(back):
        fail("the refused import changed the stored skeleton", result)
    # HOC files in layouts the reader does not know, written and shipped by NEURON: its cell
    # builder's export (sections made in one line each, their points in a procedure) and a demo
    # cell without 3-D points. Each is refused with its reason, not imported as an empty skeleton.
    for hoc, reason in (cell_builder_file(work), "its 3-D points are not in the layout this reader knows"), \
                       ("/usr/share/nrn/demo/sync/cell.hoc", "it holds no 3-D points"):
        if hoc is None or not os.path.isfile(hoc):
            print("NEURON's files are not installed: the HOC layout check is skipped")
            continue
        result = run(host, "--window", PICTURE_WINDOW, *common, "--out", os.path.join(work, "o7"), "--swc", hoc)
        if result.returncode != 1 or reason not in result.stdout + result.stderr:
            fail("%s was not refused with its reason" % hoc, result)
    print("HOC files of other layouts were refused")
    neuron = write(os.path.join(work, "n.json"), '{"neurons": [{"axon": [{"sampleNumber": 1, "structureIdentifier": 2,'
                   ' "x": 5900, "y": 4000, "z": 6800, "parentNumber": -1}], "soma": {"x": 5900, "y": 4000, "z": 6800}}]}')
    result = run(host, "--window", PICTURE_WINDOW, *common, "--out", os.path.join(work, "o6"), "--neuron-json", neuron, "--component-colors")
    if result.returncode != 0 or not re.search(r"loaded [^\n]*n\.json: 2 node\(s\) in 2 skeleton\(s\)", result.stdout):
        fail("the MouseLight file did not load", result)
    # --component-colors is this run's view: the user's stored colouring is left as it was, so
    # the next run (the snapshot above) colours by type again.
    config = os.path.join(os.environ["LUMIVOX_ROOT"], "config", "Lumivox", "config.xml")
    with open(config) as f:
        if '<bool name="componentColoring" value="False"' not in f.read():
            fail("--component-colors changed the stored setting in %s" % config)
    print("the damaged file was refused and the neuron file loaded")
    check_numpy_file(host, work, common)
    print("skeletons imported, shown and exported")


if __name__ == "__main__":
    main()
