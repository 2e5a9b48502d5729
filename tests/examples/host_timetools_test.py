#!/usr/bin/env python3
"""lumivox-host --open P --pause --vr-script with the shipped examples/vr/trace.txt (its ".steps"
file beside it gives the right hand the point tracer).

A small time series (an Imaris file of four time points written by tests/support/make_ims.py)
is converted by the host. The script places a red point, turns the touchpad one notch to the
next frame, places the next point further along x, and once more: the host prints the red
trace with one point at each of the frames 0, 1 and 2, their x rising as the hand moved, and
shows frame 3 of 4 at the end. Opened again, the project still holds the trace (exported as
CSV). The shipped examples/vr/onion.txt (with --onion-numbers) starts an onion series, dials the next frame and drags
the series' point there: one series with two points.

usage: host_timetools_test.py HOST EXAMPLES MAKE_IMS WORKDIR   (run under an X server)
"""

import os
import re
import shutil
import subprocess
import sys

from hostfixtures import SCRIPT_WINDOW, copy_script, fail, run


def main():
    host, examples, make_ims, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")
    source = os.path.join(work, "series.ims")
    subprocess.run(["/usr/bin/python3", make_ims, source, "series", "u1"], check=True)
    job = os.path.join(work, "job")
    result = run(host, "--convert", source, "--out", job)
    if result.returncode != 0:
        fail("the time series was not converted", result)
    project = os.path.join(job, "series", "series.lvg")

    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--pause", "--vr-script",
                 copy_script(examples, work, "trace"))
    if result.returncode != 0:
        fail("the tracing script did not run", result)
    if "4 frame(s)" not in result.stdout or "right hand holds PointTracerTool" not in result.stdout:
        fail("no time series of 4 frames, or the steps did not give the right hand the point tracer", result)
    found = re.search(r"point trace Red: (\d+) point\(s\): (.*)", result.stdout)
    if found is None:
        fail("no red trace", result)
    points = [(int(f), float(x)) for f, x in re.findall(r"frame (\d+) \(([-0-9.]+),", found.group(2))]
    if [f for f, _ in points] != [0, 1, 2]:
        fail("the red trace's frames are %s, not 0, 1, 2" % [f for f, _ in points], result)
    if not points[0][1] < points[1][1] < points[2][1]:
        fail("the points do not follow the hand along x: %s" % points, result)
    if "time frame shown: 3 of 4" not in result.stdout:
        fail("the wheel did not leave the series at its third frame", result)
    if not os.path.getsize(os.path.join(work, "trace.png")):
        fail("no picture", result)

    exported = os.path.join(work, "traces.csv")
    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--export-traces", exported)
    if result.returncode != 0 or not os.path.isfile(exported):
        fail("the reopened project's traces were not exported", result)
    with open(exported) as table:
        red = [line for line in table if line.startswith("Red")]
    if len(red) != 3:
        fail("the reopened project holds %d red point(s), not 3" % len(red), result)

    # The onion tracker: a series started and dragged on frame 1, then picked up again on frame 2.
    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--pause", "--onion-numbers",
                 "--vr-script", copy_script(examples, work, "onion"))
    if result.returncode != 0 or "right hand holds OnionTrackerTool" not in result.stdout:
        fail("the onion script did not run with the onion tracker", result)
    if "onion series: 1 (2 point(s))" not in result.stdout or "time frame shown: 2 of 4" not in result.stdout:
        fail("not one series with a point on each of frames 1 and 2", result)
    print("traced %s through frames 0 to 2; reopened with %d red points; one onion series over two frames"
          % (points, len(red)))


if __name__ == "__main__":
    main()
