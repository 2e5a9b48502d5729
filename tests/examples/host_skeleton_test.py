#!/usr/bin/env python3
"""lumivox-host --swc / --export-skeleton / --neuron-json / --component-colors end to end.

A small synthetic volume is converted by the host's own job. Its snapshot without skeletons
is taken first; then two SWC files (a branched tree of type 2 and a chain of type 3) are
imported with --swc and the project is opened, drawn and exported as SWC, CSV and HOC files.
The snapshot must show the skeleton's colour where the volume-only one has none. Independent
tools check the files: networkx that each SWC file is one tree with the node count of one
input skeleton; NEURON (when installed) that it loads our HOC file with, type by type, the
sections, 3-D points and places of NEURON's own import of our SWC export. The HOC file imported
again must give the same links. A damaged file (a field that is no number, or a number running on into other text) and a
file of comments alone are refused with exit status 1 and leave the stored skeleton as it was;
a MouseLight file loads into the opened skeleton. A file numpy.savetxt writes (every field,
integers too, in exponent form) imports as NEURON's Import3d_SWC_read reads it, and so do files
in the layouts other tools write (aligned columns, comments anywhere). A file whose ids are out
of order exports from its root; rows whose parent is no row are named in a warning. Cells of
every soma form, and eighteen generated ones, exported as HOC load into NEURON as NEURON imports
their SWC files, type by type; HOC files in the layouts models are written in import as NEURON
reads them.

usage: host_skeleton_test.py HOST WORKDIR   (run under an X server)
"""

import csv
import os
import re
import subprocess
import sys

from PIL import Image

from hostfixtures import PICTURE_WINDOW, SCRIPT_WINDOW, fail, run, synthetic_project, vendor_samples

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


# What NEURON holds per SWC type after loading a file, by a script run in a process of its own
# (NEURON's state stays apart): for a HOC file, a section's type is the section list of ours it
# is in (named by the default "swcTypes"); for SWC files, NEURON's Import3d_SWC_read and
# Import3d_GUI build the cell and name its sections by type (soma, axon, dend, apic, dend_N).
NEURON_TYPES = r"""
import json, sys
from neuron import h
h.load_file('stdlib.hoc')
h.load_file('import3d.hoc')
names = {'undefined': 0, 'soma': 1, 'axon': 2, 'dendrite': 3, 'apical': 4, 'fork': 5, 'end': 6, 'custom': 7}
imported = {'soma': 1, 'axon': 2, 'dend': 3, 'apic': 4}
def section_type(section):
    if sys.argv[1] == 'hoc':
        for name, number in names.items():
            if hasattr(h, name) and any(s == section for s in getattr(h, name)):
                return number
        return -1
    base = section.name().split('.')[-1].split('[')[0]
    return imported.get(base, int(base[5:]) if base.startswith('dend_') else -1)
cells = []
if sys.argv[1] == 'hoc':
    if h.load_file(sys.argv[2]) != 1:
        sys.exit('NEURON did not load ' + sys.argv[2])
else:
    for path in sys.argv[2:]:
        reader = h.Import3d_SWC_read()
        reader.quiet = 1
        reader.input(path)
        cell = h.Import3d_GUI(reader, 0)
        cell.instantiate(None)
        cells.append(cell)
types = {}
sections = []
area = 0.0
for section in h.allsec():
    area += sum(segment.area() for segment in section)
    kind = types.setdefault(str(section_type(section)), {'sections': 0, 'points': 0, 'positions': set()})
    kind['sections'] += 1
    points = [(round(h.x3d(k, sec=section), 3), round(h.y3d(k, sec=section), 3), round(h.z3d(k, sec=section), 3))
              for k in range(int(h.n3d(sec=section)))]
    kind['points'] += len(points)
    kind['positions'].update(points)
    parent = section.parentseg()
    sections.append({'name': section.name(), 'type': section_type(section), 'points': points,
                     'parent': parent.sec.name() if parent is not None else None,
                     'parent_connection': round(h.parent_connection(sec=section), 3),
                     'orientation': h.section_orientation(sec=section)})
print(json.dumps({'types': {t: dict(v, positions=sorted(v['positions'])) for t, v in types.items()},
                  'sections': sections, 'area': area}))
"""


def neuron_types(kind, *paths):
    """NEURON's sections, points and positions per type of a HOC file or SWC files, or None
    without NEURON."""
    result = subprocess.run(["/usr/bin/python3", "-c", NEURON_TYPES, kind, *paths], capture_output=True, text=True,
                            timeout=120)
    if "No module named 'neuron'" in result.stderr:
        return None
    if result.returncode != 0:
        fail("NEURON did not read %s:\n%s%s" % (paths, result.stdout, result.stderr))
    import json
    return json.loads(result.stdout.strip().splitlines()[-1])


def section_places(sections, compare_soma_positions, compare_positions=True):
    """Every section as NEURON holds it, where it hangs: its type and points, the type and points
    of its parent section, its parent_connection and section_orientation (a soma's points, or all
    points, only counted unless compared)."""
    by_name = {s["name"]: s for s in sections}

    def shape(section):
        if not compare_positions or (section["type"] == 1 and not compare_soma_positions):
            return (section["type"], len(section["points"]))
        return (section["type"], tuple(map(tuple, section["points"])))

    return sorted((shape(s), shape(by_name[s["parent"]]) if s["parent"] else (), s["parent_connection"],
                   s["orientation"]) for s in sections)


def compare_with_neuron(hoc, swc_files, compare_soma_positions=True, compare_positions=True):
    """Our HOC export loaded into NEURON against NEURON's own import of the same SWC files, type
    by type: the sections and the points of each type, and the places of the points (of the
    soma too unless NEURON rebuilds it, as it does a NeuroMorpho.org three-point soma); the
    membrane area; then section by section, its points, its parent section's and its
    parent_connection. Without
    compare_positions (a file finer than the export's six significant digits) points are only
    counted. Returns False without NEURON."""
    loaded = neuron_types("hoc", hoc)
    if loaded is None:
        return False
    ours = loaded["types"]
    # A NEURON of its own for every file: the cells' sections take the same names.
    peer = {}
    peer_places = []
    peer_area = 0.0
    for path in swc_files:
        imported = neuron_types("swc", path)
        peer_area += imported["area"]
        peer_places += section_places(imported["sections"], compare_soma_positions, compare_positions)
        for kind, cell in imported["types"].items():
            total = peer.setdefault(kind, {"sections": 0, "points": 0, "positions": []})
            total["sections"] += cell["sections"]
            total["points"] += cell["points"]
            total["positions"] = sorted(set(map(tuple, total["positions"])) | set(map(tuple, cell["positions"])))
    ours = {kind: dict(cell, positions=sorted(map(tuple, cell["positions"]))) for kind, cell in ours.items()}
    for kind in sorted(set(ours) | set(peer)):
        a, b = ours.get(kind), peer.get(kind)
        if a is None or b is None or (a["sections"], a["points"]) != (b["sections"], b["points"]):
            fail("%s: type %s in NEURON: %s sections and points from our HOC file, %s from NEURON's import of %s"
                 % (hoc, kind, a and (a["sections"], a["points"]), b and (b["sections"], b["points"]), swc_files))
        if compare_positions and (kind != "1" or compare_soma_positions) and a["positions"] != b["positions"]:
            fail("%s: type %s has other points in NEURON than NEURON's import gives: %s vs %s"
                 % (hoc, kind, a["positions"], b["positions"]))
    if abs(loaded["area"] - peer_area) > 1e-6 * max(peer_area, 1.0):
        fail("%s: NEURON reads %.3f um2 of membrane from our HOC file, %.3f from its import of %s"
             % (hoc, loaded["area"], peer_area, swc_files))
    # Section by section, where each hangs: on which parent, at which parent_connection.
    ours_places = section_places(loaded["sections"], compare_soma_positions, compare_positions)
    if ours_places != sorted(peer_places):
        fail("%s: the sections hang elsewhere in NEURON than NEURON's import hangs them:\n%s\nvs NEURON's import:\n%s"
             % (hoc, "\n".join(map(str, sorted(set(ours_places) - set(peer_places)))),
                "\n".join(map(str, sorted(set(peer_places) - set(ours_places))))))
    print("NEURON: %s holds per type the sections and points of NEURON's own import (%s)"
          % (os.path.basename(hoc), ", ".join("type %s: %d/%d" % (k, v["sections"], v["points"])
                                             for k, v in sorted(ours.items()))))
    return True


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


# NEURON's reading of each row of the number table: the x of an SWC file's second row (as
# Import3d_SWC_read reads it), or of a pt3dadd's point (as the interpreter evaluates it), each
# case in a section of its own; "refused" where NEURON reports an error.
NEURON_NUMBERS = r"""
import json, os, sys
from neuron import h
h.load_file('stdlib.hoc')
h.load_file('import3d.hoc')
readings = []
for k, (kind, text) in enumerate(json.loads(sys.argv[1])):
    if kind == 'swc':
        path = os.path.join(sys.argv[2], 'number%d.swc' % k)
        with open(path, 'w') as f:
            f.write('1 1 0 0 0 1 -1\n2 3 %s 0 0 1 1\n' % text)
        reader = h.Import3d_SWC_read()
        reader.quiet = 1
        reader.input(path)
        readings.append(repr(reader.x.x[1]) if reader.id.size() == 2 else 'refused')
    else:
        name = 'number%d' % k
        if h('create %s\n%s { pt3dclear() pt3dadd(%s, 0, 0, 2) }' % (name, name, text)) != 1:
            readings.append('refused')
        else:
            readings.append(repr(h.x3d(0, sec=getattr(h, name))))
print(json.dumps(readings))
"""


def number_table():
    """The rows (kind, text, NEURON's reading, the import's) of skeletonnumbers.txt."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "foundation", "swcmanager",
                        "skeletonnumbers.txt")
    with open(path) as f:
        return [tuple(line.rstrip("\n").split(" | ")) for line in f if line.strip() and not line.startswith("#")]


def check_number_table(host, work, common):
    """Numbers in SWC fields and pt3dadd arguments: NEURON reads each as the table says (which the
    import's own test holds the import to); through the host, a HOC file of every pt3dadd argument
    the import reads gives NEURON's points, and an SWC row whose x is "nan" is refused naming the
    line, the field and its text."""
    import json
    import numpy as np
    rows = number_table()
    folder = os.path.join(work, "numbers")
    os.makedirs(folder, exist_ok=True)
    result = subprocess.run(["/usr/bin/python3", "-c", NEURON_NUMBERS, json.dumps([r[:2] for r in rows]), folder],
                            capture_output=True, text=True, timeout=120)
    if "No module named 'neuron'" in result.stderr:
        print("NEURON is not installed: the number table is not compared")
        return
    readings = json.loads(result.stdout.strip().splitlines()[-1])
    for (kind, text, neuron, _), read in zip(rows, readings):
        same = read == neuron if "refused" in (read, neuron) else \
            np.float32(float(read)) == np.float32(float(neuron)) or (neuron == "nan" and read == "nan")
        if not same:
            fail("NEURON reads the %s number %r as %s, the table says %s" % (kind, text, read, neuron))
    accepted = [(text, float(ours)) for kind, text, _, ours in rows if kind == "hoc" and not ours.startswith("refused")]
    hoc = write(os.path.join(folder, "expressions.hoc"),
                "objref dendrite\ndendrite = new SectionList()\ncreate sections[1]\naccess sections[0]\n"
                "dendrite.append()\nsections[0] {\n"
                + "".join("  pt3dadd(%s, %d, 0, 2)\n" % (text, k) for k, (text, _) in enumerate(accepted)) + "}\n")
    result = run(host, "--window", SCRIPT_WINDOW, *common, "--out", os.path.join(work, "o19"), "--swc", hoc,
                 "--export-skeleton", os.path.join(folder, "expressions.swc"))
    peer = neuron_sections(hoc)
    if result.returncode != 0:
        fail("the HOC file of pt3dadd arithmetic was not imported", result)
    ours = sorted((np.float32(r[3]), np.float32(r[2])) for r in swc_rows(os.path.join(folder, "expressions00000.swc")))
    theirs = sorted((np.float32(y), np.float32(x)) for x, y, _ in peer[0]["points"])
    if ours != theirs:
        fail("the pt3dadd arithmetic imports as other points than NEURON's:\n%s\nvs\n%s" % (ours, theirs))
    bad = write(os.path.join(folder, "nan.swc"), "1 1 0 0 0 1 -1\n2 3 nan 0 0 1 1\n")
    result = run(host, "--window", SCRIPT_WINDOW, *common, "--out", os.path.join(work, "o19"), "--swc", bad)
    if result.returncode != 1 or 'nan.swc: line 2: field x is not a finite number: "nan"' not in result.stdout + result.stderr:
        fail("an SWC row whose x is nan was not refused", result)
    print("the number table reads in NEURON as it says; %d pt3dadd arguments import as NEURON's points, nan is "
          "refused" % len(accepted))


def check_swc_exports(host, work, common):
    """SWC files numbered 1, 2, ... each parent before its children (as NeuroMorpho.org, MouseLight
    and tracing tools write them) export as the file: every row in the file's order, every
    position and radius the file's float; NEURON imports the export as the cell it imports from the file
    (its sections, points, diameters and membrane area). A NeuroMorpho.org cell of a three-point
    soma with neurites past row 10; a NeuroM test cell of positions and radii of every float32
    digit, a child at its parent's place with a radius of its own; MouseLight's AA0001.swc."""
    import numpy as np
    rng = np.random.default_rng(11)
    cng = [(1, 1, 0.0, 0.0, 0.0, 6.5, -1), (2, 1, 0.0, -6.5, 0.0, 6.5, 1), (3, 1, 0.0, 6.5, 0.0, 6.5, 1)]
    for kind, sign in ((3, 1), (2, -1), (4, 1)):
        parent = 1
        for k in range(5):
            cng.append((len(cng) + 1, kind, sign * (8.0 + 5 * k), 2.0 * kind, 0.5 * k, 1.0 - 0.1 * k, parent))
            parent = len(cng)
    neurom = [(1, 1) + tuple(float(v) for v in rng.uniform(-50, 50, 3).astype(np.float32))
              + (float(np.float32(rng.uniform(2, 8))), -1)]
    for k in range(2, 40):
        point = tuple(float(v) for v in rng.uniform(-300, 300, 3).astype(np.float32))
        neurom.append((k, 3 if k < 20 else 2) + point + (float(np.float32(rng.uniform(0.05, 3))), 1 if k == 20 else k - 1))
    last = neurom[-1]
    neurom.append((len(neurom) + 1, 2) + last[2:5] + (float(np.float32(last[5] / 2)), last[0]))
    folder = os.path.join(work, "swc-exports")
    os.makedirs(folder, exist_ok=True)
    files = [write(os.path.join(folder, "cng.swc"), "".join("%d %d %g %g %g %g %d\n" % r for r in cng)),
             write(os.path.join(folder, "neurom.swc"), "".join("%d %d %r %r %r %r %d\n" % r for r in neurom))]
    # AA0001.swc goes back from a branch's tip to an earlier branch point's next child (its row
    # 13 hangs from row 2, after the branch of row 3 that forks at row 4): not depth first, yet
    # its export is the file.
    samples = vendor_samples("swc")
    if samples and os.path.isfile(os.path.join(samples, "AA0001.swc")):
        files.append(os.path.join(samples, "AA0001.swc"))
    else:
        print("SKIP AA0001.swc in the SWC exports: shared/vendor-samples/swc is not beside the repository")
    result = run(host, "--window", SCRIPT_WINDOW, *common, "--out", os.path.join(work, "o20"),
                 *[argument for path in files for argument in ("--swc", path)],
                 "--export-skeleton", os.path.join(folder, "out.swc"))
    if result.returncode != 0:
        fail("the files for the SWC exports were not imported and exported", result)
    compared = 0
    for k, path in enumerate(files):
        exported = os.path.join(folder, "out%05d.swc" % k)
        def as_floats(rows):
            return [(r[0], r[1]) + tuple(np.float32(v) for v in r[2:6]) + (r[6],) for r in rows]

        ours, given = as_floats(swc_rows(exported)), as_floats(swc_rows(path))
        if ours != given:
            fail("the SWC export of %s is not the file:\n%s\nvs\n%s" % (path, ours[:12], given[:12]))
        peer, back = neuron_sections(path), neuron_sections(exported)
        if peer is None:
            continue

        def cell(sections):
            """Each section's points and diameters, and its parent's, whatever the numbering."""
            points = {s["name"]: tuple(tuple(np.float32(c) for c in p + [d]) for p, d in zip(s["points"], s["diam"]))
                      for s in sections}
            return sorted((points[s["name"]], points.get(s["parent"], ())) for s in sections)

        if cell(peer) != cell(back) or abs(sum(s["area"] for s in back) - sum(s["area"] for s in peer)) > 1e-6:
            fail("NEURON imports the SWC export of %s as another cell than the file (%.2f um2 from the export, "
                 "%.2f from the file)" % (path, sum(s["area"] for s in back), sum(s["area"] for s in peer)))
        compared += 1
    print("%d SWC exports are their files, %d imported by NEURON as the files" % (len(files), compared))


def check_extended_swc(host, work, common):
    """Vaa3D's extended SWC (.eswc: the SWC columns, then segment, level, mode, time stamp and a
    feature value) imports as the SWC it is, as NEURON reads it, saying that its further columns
    are not read; a file of another kind is refused in one line, without the usage."""
    folder = os.path.join(work, "eswc")
    os.makedirs(folder, exist_ok=True)
    rows = [(1, 1, 0.0, 0.0, 0.0, 4.0, -1), (2, 3, 8.0, 0.0, 0.0, 1.0, 1), (3, 3, 16.0, 3.0, 0.0, 1.0, 2),
            (4, 2, -8.0, 0.0, 0.0, 0.5, 1)]
    path = write(os.path.join(folder, "neuron.eswc"), "##n,type,x,y,z,radius,parent,seg_id,level,mode,timestamp,"
                 "TFresindex\n" + "".join("%d %d %g %g %g %g %d %d %d 0 1700000000 %d\n" % (r + (k, k % 2, k))
                                          for k, r in enumerate(rows)))
    result = run(host, "--window", SCRIPT_WINDOW, *common, "--out", os.path.join(work, "o22"), "--swc", path,
                 "--export-skeleton", os.path.join(folder, "out.swc"))
    said = "--swc: %s is extended SWC: read as SWC, its columns after the seventh" % path
    if result.returncode != 0 or said not in result.stdout:
        fail("the extended SWC file was not imported as SWC, saying so", result)
    ours = node_shapes(swc_rows(os.path.join(folder, "out00000.swc")))
    peer = neuron_swc(path)
    if ours != node_shapes(rows) or (peer is not None and peer != ours):
        fail("the extended SWC file imports as other nodes than its SWC columns: %s vs %s (NEURON: %s)"
             % (ours, node_shapes(rows), peer))
    other = write(os.path.join(folder, "neuron.txt"), "1 1 0 0 0 1 -1\n")
    result = run(host, "--open", common[1], "--swc", other)
    if result.returncode != 2 or "usage" in result.stdout + result.stderr or len(result.stderr.splitlines()) > 2 \
            or "--swc takes .swc, .eswc or .hoc files, not '%s'" % other not in result.stderr:
        fail("a file of another kind was not refused in one line", result)
    print("extended SWC imports as SWC; another kind is refused in one line")


def check_layouts(host, work, common):
    """SWC files in the layouts other tools write import as NEURON's Import3d_SWC_read reads
    them, node for node (type, position, parent's position): columns aligned with runs of blanks
    and a leading blank, tabs among blanks, comments between rows and indented, a licence header
    with a blank line inside its comment block. A file whose ids are out of order with the soma
    (the root) not the lowest id, as MorphIO's tests have it, exports from its root with every
    edge's direction kept. Rows whose parent is no row, or is the row itself, are stored and named
    in a warning each."""
    rows = [(1, 1, 0.0, 0.0, 0.0, 3.0, -1), (2, 3, 6.0, 0.0, 0.0, 1.0, 1), (3, 3, 12.0, 4.0, 0.0, 1.0, 2),
            (4, 3, 12.0, -4.0, 0.0, 0.5, 2), (5, 2, -6.0, 0.0, 1.5, 0.75, 1), (6, 2, -12.0, 0.0, 3.0, 0.75, 5),
            (7, 10, -6.0, 6.0, 0.0, 0.5, 5)]  # a custom type
    aligned = "".join("%5d %2d %9.3f %9.3f %9.3f %7.3f %5d\n" % row for row in rows)
    # Tabs among blanks, blanks at the end, an eighth field (read by no one).
    mixed = "".join("%d\t%d  %g \t%g %g\t\t%g %d  17 \n" % row for row in rows)
    commented = ("# Copyright the tracing lab\n#\n\n# Licensed under the terms below\n#   ...\n"
                 + "".join(("  # the axon\n" if row[0] == 5 else "") + "%d %d %g %g %g %g %d\n" % row + ("\n" if row[0] == 3 else "")
                           for row in rows))
    out = os.path.join(work, "layouts-out")
    os.makedirs(out, exist_ok=True)
    # The files imported together are three skeletons, exported in the order of the files.
    files = [(name, write(os.path.join(work, name), text))
             for name, text in (("aligned.swc", aligned), ("mixed.swc", mixed), ("commented.swc", commented))]
    imports = [argument for _, path in files for argument in ("--swc", path)]
    result = run(host, "--window", SCRIPT_WINDOW, *common, "--out", os.path.join(work, "o10"), *imports,
                 "--export-skeleton", os.path.join(out, "layouts.swc"))
    if result.returncode != 0 or "imported 3 skeleton file(s): 21 node(s) stored" not in result.stdout:
        fail("the files of other layouts were not imported", result)
    checked = 0
    for k, (name, path) in enumerate(files):
        ours = node_shapes(swc_rows(os.path.join(out, "layouts%05d.swc" % k)))
        if ours != node_shapes(rows):
            fail("%s imports as other nodes than its rows: %s" % (name, ours))
        peer = neuron_swc(path)
        if peer is not None:
            if peer != ours:
                fail("NEURON reads %s otherwise: %s vs %s" % (name, peer, ours))
            checked += 1
    # MorphIO's weird ids: the soma 10 is the root; a dendrite and an axon hang from it.
    weird = [(10, 1, 0, 0, 0, 1, -1), (2, 3, 0, 1, 0, 0.5, 10), (6, 3, 0, 2, 0, 0.5, 2), (4, 3, 1, 3, 0, 0.5, 6),
             (3, 3, -1, 3, 0, 0.5, 6), (1, 2, 0, -1, 0, 0.5, 10), (7, 2, 0, -2, 0, 0.5, 1)]
    path = write(os.path.join(work, "weird.swc"), "".join("%d %d %g %g %g %g %d\n" % row for row in weird))
    result = run(host, "--window", SCRIPT_WINDOW, *common, "--out", os.path.join(work, "o11"), "--swc", path,
                 "--export-skeleton", os.path.join(out, "weird.swc"), "--export-skeleton", os.path.join(out, "weird.csv"))
    if result.returncode != 0:
        fail("the weird-ids file was not imported and exported", result)
    exported = swc_rows(os.path.join(out, "weird00000.swc"))
    with open(os.path.join(out, "weird.csv")) as f:
        table = [(int(r[0]), int(r[1]), float(r[2]), float(r[3]), float(r[4]), float(r[5]), int(r[6]))
                 for r in list(csv.reader(f))[1:]]
    for what, written in (("SWC", exported), ("CSV", table)):
        if written[0][1] != 1 or written[0][6] != -1 or node_shapes(written) != node_shapes(weird):
            fail("the %s export of the weird-ids file does not start at its soma with its edges' directions: %s"
                 % (what, written))
    # Broken parents: stored as given, each named with its line.
    path = write(os.path.join(work, "broken.swc"),
                 "# two faults\n1 1 0 0 0 3 -1\n2 3 6 0 0 1 1\n3 3 12 0 0 1 9\n4 3 18 0 0 1 4\n")
    result = run(host, "--window", SCRIPT_WINDOW, *common, "--out", os.path.join(work, "o12"), "--swc", path)
    told = result.stdout + result.stderr
    for line in ("W: Skeleton import: %s: line 4: the parent 9 of the row 3 is no row of the file; stored as given" % path,
                 "W: Skeleton import: %s: line 5: the row 4 is its own parent; stored as given" % path):
        if line not in told:
            fail("the broken parent was not named: %s" % line, result)
    if result.returncode != 0 or "imported 1 skeleton file(s): 4 node(s) stored" not in result.stdout:
        fail("the file with broken parents was not stored", result)
    print("SWC layouts import as NEURON reads them (%d checked by NEURON), exports start at the root, "
          "broken parents are named" % checked)


def links(rows):
    """The typed points and the links between them, without direction."""
    where = {row[0]: (row[1], round(row[2], 4), round(row[3], 4), round(row[4], 4)) for row in rows}
    return sorted(where.values()), sorted(tuple(sorted((where[r[0]], where[r[6]]))) for r in rows if r[6] in where)


def cell_rows(soma, neurites):
    """SWC rows (id, type, x, y, z, radius, parent) in depth-first order, every single child right
    after its parent (as NEURON's import wants it): the soma rows as given, then each neurite as
    (first parent, [(type, x, y, radius, branch)...]) where branch names the row index in the
    neurite to hang from (None: the row before)."""
    rows = list(soma)
    for parent, points in neurites:
        first = len(rows)
        for k, (kind, x, y, radius, branch) in enumerate(points):
            above = parent if k == 0 else rows[first + (k - 1 if branch is None else branch)][0]
            rows.append((len(rows) + 1, kind, x, y, 0.0, radius, above))
    return rows


def check_hoc_cells(host, work, common):
    """Cells of the kinds NEURON's users load, each imported and exported as HOC, then loaded into
    NEURON against NEURON's own import of the same SWC file, type by type: a one-point soma with a
    branching dendrite and an axon; a soma of three points in a row with neurites at its start,
    middle and end and a dendrite that turns apical; NeuroMorpho.org's three-point soma; a soma
    that forks at its root; a neurite on a soma point between its ends; a soma in the middle of
    the tree; MouseLight's neurites that branch at their first node, on a one-point soma and on a
    soma's end."""
    one = cell_rows([(1, 1, 0.0, 0.0, 0.0, 5.0, -1)], [
        (1, [(3, 8, 0, 1, None), (3, 14, 0, 1, None), (3, 20, 4, 0.8, None), (3, 26, 6, 0.6, None),
             (3, 20, -4, 0.8, 1), (3, 24, -9, 0.5, None)]),
        (1, [(2, -8, 0, 0.5, None), (2, -16, 1, 0.5, None), (2, -24, 2, 0.5, None)]),
        (1, [(3, 0, 9, 1, None)])])
    row = [(1, 1, 0.0, 0.0, 0.0, 4.0, -1), (2, 1, 3.0, 0.0, 0.0, 4.0, 1), (3, 1, 6.0, 0.0, 0.0, 4.0, 2)]
    contour = cell_rows(row, [
        (3, [(3, 10, 0, 1, None), (3, 14, 0, 1, None), (3, 18, 3, 1, None), (4, 22, 3, 1, None), (4, 26, 3, 1, None),
             (3, 18, -3, 1, 1), (3, 22, -6, 1, None)]),
        (2, [(3, 3, 8, 1, None), (3, 3, 14, 1, None)]),
        (1, [(2, -6, 0, 0.5, None), (2, -12, 0, 0.5, None)])])
    neuromorpho = cell_rows([(1, 1, 0.0, 0.0, 0.0, 5.0, -1), (2, 1, 0.0, -5.0, 0.0, 5.0, 1),
                             (3, 1, 0.0, 5.0, 0.0, 5.0, 1)], [
        (1, [(3, 8, 0, 1, None), (3, 16, 2, 1, None), (3, 22, 6, 1, None), (3, 22, -2, 1, 1)]),
        (1, [(2, -8, 0, 1, None), (2, -16, 0, 1, None)])])
    # A soma that forks at its root into two soma points of their own lengths and widths, with a
    # neurite at the fork and one at each end.
    fork = cell_rows([(1, 1, 0.0, 0.0, 0.0, 4.0, -1), (2, 1, 0.0, -3.0, 0.0, 3.0, 1),
                      (3, 1, 0.0, 6.0, 0.0, 2.0, 1)], [
        (1, [(3, 8, 0, 1, None), (3, 14, 2, 1, None)]),
        (2, [(2, 0, -9, 0.5, None), (2, 0, -15, 0.5, None)]),
        (3, [(4, 0, 12, 1, None), (4, 2, 18, 1, None), (4, 6, 22, 1, None), (4, -2, 22, 1, 1)])])
    # A soma of four points with a dendrite on its second, a quarter along it.
    interior = cell_rows([(1, 1, 0.0, 0.0, 0.0, 4.0, -1), (2, 1, 3.0, 0.0, 0.0, 4.0, 1), (3, 1, 6.0, 0.0, 0.0, 4.0, 2),
                          (4, 1, 12.0, 0.0, 0.0, 4.0, 3)], [
        (2, [(3, 3, 8, 1, None), (3, 3, 14, 1, None)]),
        (4, [(3, 18, 0, 1, None), (3, 24, 0, 1, None)])])
    # A soma in the middle of the tree: the file begins with an axon that branches at its root
    # and that the soma hangs from.
    middle = [(1, 2, -20.0, 0.0, 0.0, 0.5, -1), (2, 2, -10.0, 0.0, 0.0, 0.5, 1), (3, 1, 0.0, 0.0, 0.0, 4.0, 2),
              (4, 1, 6.0, 0.0, 0.0, 4.0, 3), (5, 3, 12.0, 0.0, 0.0, 1.0, 4), (6, 3, 20.0, 0.0, 0.0, 1.0, 5),
              (7, 3, 0.0, 8.0, 0.0, 1.0, 3), (8, 3, 0.0, 16.0, 0.0, 1.0, 7), (9, 2, -20.0, 8.0, 0.0, 0.5, 1),
              (10, 2, -20.0, 16.0, 0.0, 0.5, 9)]
    # MouseLight's trees: a one-point soma, neurites that branch at their first node.
    mouselight = cell_rows([(1, 1, 0.0, 0.0, 0.0, 5.0, -1)], [
        (1, [(3, 8, 0, 1, None), (3, 14, 4, 1, None), (3, 20, 6, 1, None), (3, 14, -4, 1, 0), (3, 20, -6, 1, None)]),
        (1, [(3, 0, 8, 1, None), (3, 4, 14, 1, None), (3, -4, 14, 1, 0)]),
        (1, [(2, -8, 0, 0.5, None), (2, -16, 4, 0.5, None), (2, -16, -4, 0.5, 0)])])
    # A neurite that branches at once on the end of a soma of three points in a row.
    row_branch = cell_rows(row, [(3, [(3, 10, 0, 1, None), (3, 16, 4, 1, None), (3, 16, -4, 1, 0),
                                      (3, 22, -6, 1, None)])])
    out = os.path.join(work, "cells-out")
    os.makedirs(out, exist_ok=True)
    hocs = []
    cells = (("one-point", one, True), ("contour", contour, True), ("neuromorpho", neuromorpho, False),
             ("fork", fork, True), ("interior", interior, True), ("middle", middle, True),
             ("mouselight", mouselight, True), ("row-branch", row_branch, True))
    for name, rows, soma_positions in cells:
        path = write(os.path.join(work, name + ".swc"), "".join("%d %d %g %g %g %g %d\n" % r for r in rows))
        hoc = os.path.join(out, name + ".hoc")
        result = run(host, "--window", SCRIPT_WINDOW, *common, "--out", os.path.join(work, "o13"), "--swc", path,
                     "--export-skeleton", hoc)
        if result.returncode != 0:
            fail("the %s cell was not imported and exported" % name, result)
        if not compare_with_neuron(hoc, [path], soma_positions):
            print("NEURON is not installed: the HOC cells are not compared")
            return
        hocs.append(hoc)
    # Read back, the HOC files are the same skeletons: the same typed points and links (a section
    # is a chain from its start, so the soma through its root keeps no direction); but a neurite
    # on a soma point between its ends, which hangs at the soma's middle in NEURON, hangs there
    # read back too, as NEURON reads the file.
    result = run(host, "--window", SCRIPT_WINDOW, *common, "--out", os.path.join(work, "o14"),
                 *[argument for hoc in hocs for argument in ("--swc", hoc)],
                 "--export-skeleton", os.path.join(out, "back.swc"))
    back = sorted(links(swc_rows(os.path.join(out, "back%05d.swc" % k))) for k in range(len(hocs)))
    # (The interior cell's soma runs 12 along x: its middle is its third row's point, 6 along.)
    rehung = {"interior": lambda row: row[:6] + (3,) if row[1] != 1 and row[6] == 2 else row}
    expected = sorted(links([rehung.get(name, lambda row: row)(row) for row in rows]) for name, rows, _ in cells)
    if result.returncode != 0 or [list(map(list, b)) for b in back] != [list(map(list, e)) for e in expected]:
        fail("the cells' HOC files read back as other skeletons: %s\nvs %s" % (back, expected), result)
    print("%d HOC cells load into NEURON as NEURON imports their SWC files, and read back the same" % len(hocs))


# What NEURON makes of a HOC file, or of an SWC file by its import (Import3d_SWC_read and
# Import3d_GUI), by a script in a process of its own: every section's type (for a HOC file, the
# section list of ours it is in), 3-D points, diameters, membrane area, arc lengths, parent,
# parent_connection and section_orientation.
NEURON_SECTIONS = r"""
import json, sys
from neuron import h
h.load_file('stdlib.hoc')
names = {'undefined': 0, 'soma': 1, 'axon': 2, 'dendrite': 3, 'apical': 4, 'fork': 5, 'end': 6, 'custom': 7}
hoc = not sys.argv[1].endswith('.swc')
if hoc and h.load_file(sys.argv[1]) != 1:
    sys.exit('NEURON did not load ' + sys.argv[1])
if not hoc:
    h.load_file('import3d.hoc')
    reader = h.Import3d_SWC_read()
    reader.quiet = 1
    reader.input(sys.argv[1])
    h.Import3d_GUI(reader, 0).instantiate(None)
sections = []
for s in h.allsec():
    kind = next((n for name, n in names.items() if hoc and hasattr(h, name) and any(t == s for t in getattr(h, name))),
                -1)
    n = int(h.n3d(sec=s))
    parent = s.parentseg()
    sections.append({'name': s.name(), 'type': kind,
                     'points': [(h.x3d(k, sec=s), h.y3d(k, sec=s), h.z3d(k, sec=s)) for k in range(n)],
                     'diam': [h.diam3d(k, sec=s) for k in range(n)], 'area': sum(seg.area() for seg in s),
                     'arc': [h.arc3d(k, sec=s) for k in range(n)],
                     'parent': parent.sec.name() if parent is not None else None,
                     'parent_connection': h.parent_connection(sec=s), 'orientation': h.section_orientation(sec=s)})
print(json.dumps(sections))
"""


def neuron_sections(path):
    """Every section NEURON reads from a HOC file, or imports from an SWC file (NEURON_SECTIONS),
    or None without NEURON."""
    result = subprocess.run(["/usr/bin/python3", "-c", NEURON_SECTIONS, path], capture_output=True, text=True,
                            timeout=120)
    if "No module named 'neuron'" in result.stderr:
        return None
    if result.returncode != 0:
        fail("NEURON did not read %s:\n%s%s" % (path, result.stdout, result.stderr))
    import json
    return json.loads(result.stdout.strip().splitlines()[-1])


def neuron_links(path):
    """The typed points and links NEURON's reading of a HOC file gives, as links() names them:
    each section a chain of its points from the end that hangs on its parent (its
    section_orientation), that end on the parent's point nearest its parent_connection along the
    parent; an end that is that very point, as wide as the parent's point there, is the parent's
    (one of another width, a neurite leaving a soma, is a point of its own). None without NEURON."""
    read = neuron_sections(path)
    if read is None:
        return None
    sections = {s["name"]: s for s in read}
    nodes, pairs, placed = [], [], {}

    def place(section):
        if section["name"] in placed:
            return placed[section["name"]]
        points = [(section["type"],) + tuple(round(c, 4) for c in p) for p in section["points"]]
        widths = list(section["diam"])
        if section["orientation"] == 1:
            points.reverse()
            widths.reverse()
        hang = None
        if section["parent"] is not None:
            parent = sections[section["parent"]]
            above = place(parent)
            target = section["parent_connection"] * parent["arc"][-1]
            k = min(range(len(parent["arc"])), key=lambda i: abs(parent["arc"][i] - target))
            at = len(above) - 1 - k if parent["orientation"] == 1 else k
            hang = above[at]
            hang_width = parent["diam"][k]
        mine = []
        for k, point in enumerate(points):
            if k == 0 and hang is not None and hang[1:] == point[1:] and widths[0] == hang_width:
                mine.append(hang)
                continue
            nodes.append(point)
            above = mine[-1] if mine else hang
            if above is not None:
                pairs.append(tuple(sorted((above, point))))
            mine.append(point)
        placed[section["name"]] = mine
        return mine

    for section in sections.values():
        place(section)
    return sorted(nodes), sorted(pairs)


def check_hoc_imports(host, work, common):
    """HOC files in the layouts models are written in, imported and exported as SWC: each gives
    the typed points and links of NEURON's reading of it (where each section hangs on which
    parent, by which end). A stick model with blanks before its sections' indices; NEURON's own
    topology-first order with a child connected by its 1 end, a section's points in two blocks and
    a pt3dstyle(); connects after their child's statements, section statements without braces; the
    stick model with lone CR line ends."""
    lists = "".join("objref %s\n%s = new SectionList()\n" % (n, n) for n in ("soma", "dendrite", "axon"))
    files = {
        "stick": lists + "create sections[4]\naccess sections[0]\nsoma.append()\n"
                 "sections [0] {\n  pt3dadd(0, 0, 0, 10)\n  pt3dadd(10, 0, 0, 10)\n}\n"
                 "access sections[1]\ndendrite.append()\nconnect sections[1](0), sections[0](1)\n"
                 "sections [1] {\n  pt3dadd(10, 0, 0, 2)\n  pt3dadd(30, 5, 0, 2)\n}\n"
                 "access sections[2]\ndendrite.append()\nconnect sections[2](0), sections[1](1)\n"
                 "sections [2] {\n  pt3dadd(30, 5, 0, 1)\n  pt3dadd(50, 10, 0, 1)\n}\n"
                 "access sections[3]\naxon.append()\nconnect sections[3](0), sections[0](0)\n"
                 "sections [3] {\n  pt3dadd(0, 0, 0, 1)\n  pt3dadd(-20, 0, 0, 1)\n}\n",
        "topology": lists + "create sections[4]\nconnect sections[1](0), sections[0](1)\n"
                    "connect sections[2](1), sections[1](1)\nconnect sections[3](0), sections[0](0.5)\n"
                    "access sections[0]\nsoma.append()\nsections[0] {\n  pt3dclear()\n  pt3dstyle(1, 5, 0, 0)\n"
                    "  pt3dadd(0, 0, 0, 8)\n  pt3dadd(5, 0, 0, 8)\n  pt3dadd(10, 0, 0, 8)\n}\n"
                    "access sections[1]\ndendrite.append()\nsections[1] {\n  pt3dadd(10, 0, 0, 2)\n"
                    "  pt3dadd(20, 0, 0, 2)\n}\n"
                    "access sections[2]\ndendrite.append()\nsections[2] {\n  pt3dadd(60, 0, 0, 1)\n"
                    "  pt3dadd(45, 0, 0, 1)\n  pt3dadd(30, 5, 0, 1)\n}\n"
                    "access sections[3]\naxon.append()\nsections[3] {\n  pt3dadd(5, -3, 0, 1)\n"
                    "  pt3dadd(5, -20, 0, 1)\n}\n"
                    "sections[1] {\n  pt3dadd(30, 5, 0, 2)\n}\n",
        "statements": lists + "create sections[3]\nsections[0] soma.append()\nsections[0] pt3dadd(0, 0, 0, 8)\n"
                      "sections[0] pt3dadd(8, 0, 0, 8)\nsections[1] dendrite.append()\n"
                      "sections[1] pt3dadd(8, 0, 0, 2)\nsections[1] pt3dadd(8, 12, 0, 2)\n"
                      "connect sections[1](0), sections[0](1)\nsections[2] axon.append()\n"
                      "sections[2] { pt3dadd(0, 0, 0, 1)\n  pt3dadd(0, -12, 0, 1) }\n"
                      "connect sections[2](0), sections[0](0)\n",
    }
    # The stick model with classic Mac line ends (lone CR), as ModelDB holds some cells.
    files["classic-mac"] = files["stick"].replace("\n", "\r")
    folder = os.path.join(work, "hoc-imports")
    os.makedirs(folder, exist_ok=True)
    for name, text in files.items():
        path = write(os.path.join(folder, name + ".hoc"), text)
        peer = neuron_links(path)
        if peer is None:
            print("NEURON is not installed: the HOC imports are not compared")
            return
        result = run(host, "--window", SCRIPT_WINDOW, *common, "--out", os.path.join(work, "o16"), "--swc", path,
                     "--export-skeleton", os.path.join(folder, name + ".swc"))
        # One skeleton, without a warning, of NEURON's typed points and links.
        ours = links(swc_rows(os.path.join(folder, name + "00000.swc"))) if result.returncode == 0 else None
        if ours is None or "HOC import" in result.stdout + result.stderr \
                or os.path.exists(os.path.join(folder, name + "00001.swc")) \
                or [list(x) for x in ours] != [list(x) for x in peer]:
            fail("%s.hoc is not the skeleton NEURON reads from it: %s vs NEURON's %s" % (name, ours, peer), result)
    print("%d HOC files import as NEURON reads them" % len(files))


def check_hoc_junctions(host, work, common):
    """A trunk 12 um wide with branches 2 um and 6 um wide leaving its end (each begins at the
    trunk's point with its own diameter, as NEURON writes them), imported and exported as HOC and
    SWC: NEURON reads from the HOC export the file's sections, point for point with their
    diameters, and the file's membrane area; the SWC export holds every point with its radius."""
    text = ("objref dendrite\ndendrite = new SectionList()\ncreate sections[4]\n"
            "access sections[0]\ndendrite.append()\nsections[0] {\n  pt3dadd(0, 0, 0, 12)\n"
            "  pt3dadd(20, 0, 0, 12)\n  pt3dadd(40, 0, 0, 12)\n}\n")
    for k, (y, diameter) in enumerate(((30, 2), (-30, 6), (0, 12)), 1):
        text += ("access sections[%d]\ndendrite.append()\nconnect sections[%d](0), sections[0](1)\n"
                 "sections[%d] {\n  pt3dadd(40, 0, 0, %d)\n  pt3dadd(90, %d, 0, %d)\n}\n"
                 % (k, k, k, diameter, y, diameter))
    folder = os.path.join(work, "hoc-junctions")
    os.makedirs(folder, exist_ok=True)
    path = write(os.path.join(folder, "junction.hoc"), text)
    peer = neuron_sections(path)
    if peer is None:
        print("NEURON is not installed: the HOC junctions are not compared")
        return
    result = run(host, "--window", SCRIPT_WINDOW, *common, "--out", os.path.join(work, "o17"), "--swc", path,
                 "--export-skeleton", os.path.join(folder, "out.hoc"), "--export-skeleton",
                 os.path.join(folder, "out.swc"))
    if result.returncode != 0:
        fail("the junction cell was not imported and exported", result)

    def shapes(sections):
        return sorted((s["type"], tuple((round(x, 3), round(y, 3), round(z, 3), round(d, 3))
                                        for (x, y, z), d in zip(s["points"], s["diam"]))) for s in sections)

    ours = neuron_sections(os.path.join(folder, "out.hoc"))
    area, peer_area = sum(s["area"] for s in ours), sum(s["area"] for s in peer)
    if shapes(ours) != shapes(peer) or abs(area - peer_area) > 1e-6 * peer_area:
        fail("NEURON reads other sections from the HOC export (%.1f um2) than from the file (%.1f um2):\n%s\nvs\n%s"
             % (area, peer_area, shapes(ours), shapes(peer)), result)
    points = sorted({(round(x, 3), round(y, 3), round(z, 3), round(d / 2, 3))
                     for s in peer for (x, y, z), d in zip(s["points"], s["diam"])})
    rows = sorted((round(r[2], 3), round(r[3], 3), round(r[4], 3), round(r[5], 3))
                  for r in swc_rows(os.path.join(folder, "out00000.swc")))
    if rows != points:
        fail("the SWC export holds other points and radii than the file: %s vs %s" % (rows, points))
    print("the HOC junctions keep their diameters: NEURON reads %.1f um2 from the export and the file" % area)


def trees(rows):
    """The trees of SWC rows, each renumbered 1, 2, ... in row order: a row whose parent is -1 or
    no row of the file begins one."""
    ids = {row[0] for row in rows}
    tree_of = {}
    found = []
    for row in rows:
        if row[6] in ids and row[6] in tree_of:
            tree_of[row[0]] = tree_of[row[6]]
        else:
            tree_of[row[0]] = len(found)
            found.append([])
        found[tree_of[row[0]]].append(row)
    renumbered = []
    for tree in found:
        number = {row[0]: k + 1 for k, row in enumerate(tree)}
        renumbered.append([(number[r[0]],) + r[1:6] + (number.get(r[6], -1),) for r in tree])
    return renumbered


def check_hoc_somata(host, work, common):
    """Somata that branch (at their root, with a neurite or a soma point as its first child; at a
    soma point with a neurite before its soma child; a soma fork with a neurite) and files of
    several roots (a neurite whose parent is -1, a second soma row, a row whose parent is no row,
    a second tree without a soma), imported together and exported as one HOC file: NEURON holds
    per type the sections and points of its own import of each file, and its membrane area, each
    tree of a file of several roots a cell of its own, as NEURON imports it alone; the export of a
    file of several roots names the trees it keeps apart in a comment line."""
    files = {
        "root-fork-neurite-first": [(1, 1, 0, 0, 0, 4, -1), (2, 3, 10, 0, 0, 1, 1), (3, 3, 20, 0, 0, 1, 2),
                                    (4, 1, 0, 5, 0, 3, 1), (5, 1, 0, 10, 0, 2, 4), (6, 1, 0, -5, 0, 3, 1)],
        "root-fork-soma-first": [(1, 1, 0, 0, 0, 4, -1), (2, 1, 0, 5, 0, 3, 1), (3, 1, 0, 10, 0, 2, 2),
                                 (4, 3, 10, 0, 0, 1, 1), (5, 3, 20, 0, 0, 1, 4), (6, 1, 0, -5, 0, 3, 1),
                                 (7, 1, 0, -9, 0, 3, 6)],
        "soma-child-after-a-neurite": [(1, 1, 0, 0, 0, 4, -1), (2, 3, 10, 0, 0, 1, 1), (3, 3, 20, 0, 0, 1, 2),
                                       (4, 1, 0, 5, 0, 3, 1), (5, 1, 0, 10, 0, 2, 4)],
        "inner-soma-neurite-first": [(1, 1, 0, 0, 0, 4, -1), (2, 1, 0, 5, 0, 4, 1), (3, 3, 10, 5, 0, 1, 2),
                                     (4, 3, 20, 5, 0, 1, 3), (5, 1, 0, 10, 0, 4, 2), (6, 1, 0, 15, 0, 4, 5)],
        "inner-soma-fork": [(1, 1, 0, 0, 0, 4, -1), (2, 1, 0, 5, 0, 4, 1), (3, 1, 0, 10, 0, 4, 2),
                            (4, 1, 5, 10, 0, 3, 2), (5, 3, 0, 20, 0, 1, 3), (6, 3, 10, 10, 0, 1, 4)],
        "inner-fork-with-a-neurite": [(1, 1, 0, 0, 0, 4, -1), (2, 1, 0, 5, 0, 4, 1), (3, 1, 0, 10, 0, 4, 2),
                                      (4, 3, 10, 5, 0, 1, 2), (5, 3, 20, 5, 0, 1, 4), (6, 1, 5, 5, 0, 3, 2)],
        "neurite-between-soma-points": [(1, 1, 0, 0, 0, 4, -1), (2, 1, 0, 5, 0, 4, 1), (3, 2, 5, 5, 0, 1, 2),
                                        (4, 2, 10, 5, 0, 1, 3), (5, 1, 0, 10, 0, 4, 2)],
        "neurite-root": [(1, 1, 0, 0, 0, 5, -1), (2, 3, 10, 0, 0, 1, 1), (3, 3, 20, 0, 0, 1, 2),
                         (4, 2, 0, 30, 0, 1, -1), (5, 2, 0, 40, 0, 1, 4)],
        "second-soma-row": [(1, 1, 0, 0, 0, 4, -1), (2, 1, 6, 0, 0, 4, 1), (3, 1, 12, 0, 0, 4, 2),
                            (4, 3, 20, 0, 0, 1, 3), (5, 3, 30, 0, 0, 1, 4), (6, 1, 0, 30, 0, 3, -1),
                            (7, 1, 0, 36, 0, 3, 6), (8, 2, 0, 50, 0, 1, 7)],
        "parent-no-row": [(1, 1, 0, 0, 0, 5, -1), (2, 3, 10, 0, 0, 1, 1), (3, 3, 20, 0, 0, 1, 2),
                          (5, 2, 0, 30, 0, 1, 4), (6, 2, 0, 40, 0, 1, 5)],
        "second-tree": [(1, 3, 0, 0, 0, 1, -1), (2, 3, 10, 0, 0, 1, 1), (3, 3, 20, 0, 0, 1, 2),
                        (4, 2, 0, 30, 0, 1, -1), (5, 2, 0, 40, 0, 1, 4)],
    }
    folder = os.path.join(work, "hoc-somata")
    os.makedirs(folder, exist_ok=True)
    paths, alone = [], []
    for name, rows in files.items():
        paths.append(write(os.path.join(folder, name + ".swc"), "".join("%d %d %g %g %g %g %d\n" % r for r in rows)))
        for k, tree in enumerate(trees(rows)):
            alone.append(write(os.path.join(folder, "%s-tree%d.swc" % (name, k)),
                               "".join("%d %d %g %g %g %g %d\n" % r for r in tree)))
    hoc = os.path.join(folder, "somata.hoc")
    result = run(host, "--window", SCRIPT_WINDOW, *common, "--out", os.path.join(work, "o21"),
                 *[argument for path in paths for argument in ("--swc", path)], "--export-skeleton", hoc)
    if result.returncode != 0:
        fail("the somata were not imported and exported", result)
    if not compare_with_neuron(hoc, alone):
        print("NEURON is not installed: the somata are not compared")
        return
    # A file of several roots alone: its export names the trees it keeps apart.
    result = run(host, "--window", SCRIPT_WINDOW, *common, "--out", os.path.join(work, "o21"),
                 "--swc", paths[list(files).index("second-soma-row")], "--export-skeleton",
                 os.path.join(folder, "roots.hoc"))
    with open(os.path.join(folder, "roots.hoc")) as f:
        text = f.read()
    if result.returncode != 0 or "// 2 trees, each a cell of its own: sections[2] begins a tree of its own" not in text:
        fail("the HOC export of a file of two roots does not name the tree it keeps apart:\n%s" % text, result)
    print("somata that branch and files of several roots: NEURON reads the HOC export as it imports them")


def check_vendor_tree(host, work, common):
    """SNT's MouseLight tree AA0001.swc (a neurite on the soma branches at its first point into an
    apical and a basal branch), imported and exported as HOC: NEURON holds per type the sections
    and points of its own import of the file, each section hanging where the import hangs it (its
    points counted: the file's positions are finer than the export's six digits)."""
    samples = vendor_samples("swc")
    path = samples and os.path.join(samples, "AA0001.swc")
    if path is None or not os.path.isfile(path):
        print("SKIP AA0001.swc: shared/vendor-samples/swc is not beside the repository")
        return
    hoc = os.path.join(work, "AA0001.hoc")
    result = run(host, "--window", SCRIPT_WINDOW, *common, "--out", os.path.join(work, "o18"), "--swc", path,
                 "--export-skeleton", hoc)
    if result.returncode != 0:
        fail("AA0001.swc was not imported and exported", result)
    if not compare_with_neuron(hoc, [path], compare_positions=False):
        print("NEURON is not installed: AA0001 is not compared")


def random_cell(rng, soma):
    """A cell of the given soma rows and up to three neurites of types 2 to 4 in depth-first
    order, runs of two to four points (a neurite's first of one to four, as MouseLight's fork at
    their first node) that fork once or twice, a type changing now and then after a run's first
    point."""
    rows = list(soma)

    def grow(parent, kind, depth, x, y):
        for step in range(rng.randint(1 if depth == 0 else 2, 4)):
            x += rng.uniform(2, 6)
            y += rng.uniform(-3, 3)
            kind = kind if step == 0 or rng.random() > 0.1 else rng.choice([2, 3, 4])
            rows.append((len(rows) + 1, kind, round(x, 2), round(y, 2), 0.0, 0.5, parent))
            parent = len(rows)
        if depth < 2:
            for side in range(rng.choice([0, 2, 2])):
                grow(parent, kind, depth + 1, x, y + (side * 2 - 1) * 3)

    somas = [row[0] for row in rows]
    for n in range(rng.randint(1, 3)):
        grow(rng.choice(somas), rng.choice([2, 3, 4]), 0, 5.0 * n, 3.0 * n)
    return rows


def check_hoc_sweep(host, work, common):
    """Eighteen generated cells (one-point somas, three-point somas with neurites anywhere on
    them, somas of three points in a row; neurites that fork at their first node), imported together and exported as one HOC file: loaded
    into NEURON, it holds per type the sections and points of NEURON's own imports of the
    eighteen SWC files, and the places of the points (of the somas' only their sections and
    points: NEURON rebuilds a three-point soma)."""
    import random
    rng = random.Random(2026)
    somas = ([(1, 1, 0.0, 0.0, 0.0, 5.0, -1)],
             [(1, 1, 0.0, 0.0, 0.0, 5.0, -1), (2, 1, 0.0, -5.0, 0.0, 5.0, 1), (3, 1, 0.0, 5.0, 0.0, 5.0, 1)],
             [(1, 1, 0.0, 0.0, 0.0, 4.0, -1), (2, 1, 3.0, 0.0, 0.0, 4.0, 1), (3, 1, 6.0, 0.0, 0.0, 4.0, 2)])
    folder = os.path.join(work, "sweep")
    os.makedirs(folder, exist_ok=True)
    files = []
    for k in range(18):
        rows = random_cell(rng, somas[k % 3])
        files.append(write(os.path.join(folder, "cell%02d.swc" % k), "".join("%d %d %g %g %g %g %d\n" % r for r in rows)))
    hoc = os.path.join(folder, "cells.hoc")
    result = run(host, "--window", SCRIPT_WINDOW, *common, "--out", os.path.join(work, "o15"),
                 *[argument for path in files for argument in ("--swc", path)], "--export-skeleton", hoc)
    if result.returncode != 0:
        fail("the generated cells were not imported and exported", result)
    if not compare_with_neuron(hoc, files, compare_soma_positions=False):
        print("NEURON is not installed: the generated cells are not compared")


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
    compare_with_neuron(os.path.join(out, "tree.hoc"), swc_files)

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
    check_number_table(host, work, common)
    check_swc_exports(host, work, common)
    check_extended_swc(host, work, common)
    check_layouts(host, work, common)
    check_hoc_imports(host, work, common)
    check_hoc_junctions(host, work, common)
    check_vendor_tree(host, work, common)
    check_hoc_cells(host, work, common)
    check_hoc_somata(host, work, common)
    check_hoc_sweep(host, work, common)
    print("skeletons imported, shown and exported")


if __name__ == "__main__":
    main()
