#!/usr/bin/env python3
"""lumivox-host --trace-points / --trace / --sholl / --onion / --traces / --frame and the
exports end to end.

A small synthetic volume is converted by the host's own job. A wavy line of candidate points
and a far point are traced from point 0 to 10 to 20: the printed length must equal the sum of
networkx's weighted shortest paths over the same radius graph (also for the points written by
pandas with a byte-order mark, as "utf-8-sig" writes them), the snapshot must differ from the
volume-only one where the trace is drawn, and the Sholl CSV must have its PNG (1024 x 1024)
beside it. Onion series and point traces are imported before the window opens and exported
again: the files must give back the same rows. Refused files end with exit status 1.

usage: host_tracing_test.py HOST WORKDIR   (run under an X server)
"""

import csv
import glob
import json
import math
import os
import re
import sys

from PIL import Image, ImageChops

from hostfixtures import PICTURE_WINDOW, fail, run, synthetic_project


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


def networkx_length(points, radius, legs):
    import networkx as nx
    graph = nx.Graph()
    graph.add_nodes_from(range(len(points)))
    for i, p in enumerate(points):
        for j in range(i + 1, len(points)):
            d = math.dist(p, points[j])
            if d <= radius:
                graph.add_edge(i, j, weight=d)
    return sum(nx.shortest_path_length(graph, a, b, weight="weight") for a, b in legs)


def main():
    host, work = sys.argv[1], sys.argv[2]
    project = synthetic_project(host, work)
    common = ["--open", project, "--frames", "5", "--no-hud"]

    volume_png = os.path.join(work, "volume.png")
    result = run(host, "--window", PICTURE_WINDOW, *common, "--snapshot", volume_png)
    if result.returncode != 0:
        fail("the volume-only run failed", result)

    points = [(-40 + i * 4.0, 12 * math.sin(i * 0.4), 0.0) for i in range(21)] + [(30.0, -30.0, 0.0)]
    candidates = write(os.path.join(work, "points.csv"), "".join("%f,%f,%f\n" % p for p in points))
    trace_png = os.path.join(work, "trace.png")
    result = run(host, "--window", PICTURE_WINDOW, *common, "--trace-points", candidates, "--trace-radius", "8", "--trace", "0,10,20",
                 "--sholl", "0", "5", "--snapshot", trace_png)
    if result.returncode != 0:
        fail("the tracing run failed", result)
    found = re.search(r"trace: (\d+) points, length ([0-9.]+)", result.stdout)
    if not found:
        fail("the trace was not reported", result)
    expected = networkx_length(points, 8.0, [(0, 10), (10, 20)])
    if int(found.group(1)) != 21 or not math.isclose(float(found.group(2)), expected, abs_tol=2e-3):
        fail("trace %s points, length %s; networkx: 21 points, %.3f" % (found.group(1), found.group(2), expected),
             result)
    print("trace: 21 points, length %s (networkx %.3f)" % (found.group(2), expected))

    # The same points as pandas writes them with a byte-order mark first ("utf-8-sig"), read back
    # by pandas as the same points: the same trace.
    import numpy
    import pandas
    marked = os.path.join(work, "points-utf-8-sig.csv")
    pandas.DataFrame(points).to_csv(marked, header=False, index=False, encoding="utf-8-sig")
    if not numpy.allclose(pandas.read_csv(marked, header=None, encoding="utf-8-sig").values, points):
        fail("pandas does not read back the points of %s" % marked)
    traced = run(host, "--open", project, "--frames", "1", "--no-hud", "--trace-points", marked, "--trace-radius", "8",
                 "--trace", "0,10,20")
    again = re.search(r"trace: (\d+) points, length ([0-9.]+)", traced.stdout)
    if (traced.returncode != 0 or not again or int(again.group(1)) != 21 or
            not math.isclose(float(again.group(2)), expected, abs_tol=2e-3)):
        fail("the points written by pandas as utf-8-sig trace %s; networkx: 21 points, %.3f" %
             (again.groups() if again else None, expected), traced)
    print("points written by pandas as utf-8-sig: the same trace")

    sholl = re.search(r"sholl: .* wrote (\S+\.csv)", result.stdout)
    if not sholl:
        fail("the Sholl analysis was not reported", result)
    rows = open(sholl.group(1), newline="").read().split("\r\n")
    if not rows[0].startswith("# Dendrite Length: ") or not rows[2].startswith("Sphere Number, Radius ("):
        fail("the Sholl file reads %r" % rows[:3])
    png = sholl.group(1)[:-4] + ".png"
    if not os.path.isfile(png) or Image.open(png).size != (1024, 1024):
        fail("no 1024 x 1024 snapshot beside %s" % sholl.group(1), result)
    print("sholl: %d shell rows, picture %s" % (len([r for r in rows[3:] if r]), os.path.basename(png)))

    changed = ImageChops.difference(Image.open(volume_png).convert("RGB"), Image.open(trace_png).convert("RGB"))
    moved = sum(1 for p in changed.getdata() if max(p) > 40)
    if moved < 30:
        fail("the snapshot shows no trace (%d changed pixels)" % moved)
    print("snapshot: %d pixels show the trace" % moved)

    # Onion series and point traces: imported before the window, exported from it.
    onion = write(os.path.join(work, "onion.csv"),
                  "SERIES,COLOR,FRAME,X,Y,Z\n1,Red,0,1.000000,2.000000,3.000000\n"
                  "2,Blue,0,-4.500000,0.000000,6.250000\n")
    traces = os.path.join(work, "traces.json")
    with open(traces, "w") as f:
        json.dump({"traceList": {"Green": [{"frame": 0, "x": 1.5, "y": -2, "z": 0.25}]}}, f)
    onion_out = os.path.join(work, "onion-out.csv")
    traces_out = os.path.join(work, "traces-out.csv")
    result = run(host, "--window", PICTURE_WINDOW, *common, "--onion", onion, "--traces", traces, "--frame", "0",
                 "--export-onion", onion_out, "--export-traces", traces_out)
    if result.returncode != 0 or "showing frame 0: 2 onion series" not in result.stdout:
        fail("the series run failed", result)
    if open(onion_out).read() != open(onion).read():
        fail("the onion export differs: %r" % open(onion_out).read())
    rows = list(csv.reader(open(traces_out)))
    if rows != [["series", "frame", "x", "y", "z"], ["Green", "0", "1.500000", "-2.000000", "0.250000"]]:
        fail("the trace export reads %r" % rows)
    print("onion and trace files: round trip equal")

    for option, name, text in (("--onion", "bad.csv", "1,Red,0,1,2\n"),
                               ("--traces", "bad.json", '{"traceList":{"Red":[{"frame":"a"}]}}')):
        bad = write(os.path.join(work, name), text)
        result = run(host, "--window", PICTURE_WINDOW, *common, option, bad)
        if result.returncode != 1 or "was refused" not in result.stderr:
            fail("%s %s was not refused with exit status 1" % (option, name), result)
    print("refused files: exit status 1")


if __name__ == "__main__":
    main()
