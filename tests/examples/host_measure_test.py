#!/usr/bin/env python3
"""lumivox-host --open P.lvg --scale-bar --vr-script with the shipped examples/vr/measure.txt (its
".steps" file beside it picks the measuring tool, finishes the polyline and switches to angles).

A 64 x 64 x 64 synthetic volume converted by the host's job. The script clicks a polyline of
three points and an angle of three points (the second its vertex), all in one level plane; the
host prints one distance measurement of three points and one angle. The tips keep the
controller's orientation, so each tip is its hand's position moved by one fixed offset, and in
the level plane the room, the scene and the project's voxels differ by rotation, translation
and one uniform scale: the segments' ratio and the angle are those of the hand positions in
the script. Opened again without a script, the project still holds both, and the
picture shows them.

usage: host_measure_test.py HOST EXAMPLES WORKDIR   (run under an X server)
"""

import math
import os
import re
import sys

from hostfixtures import SCRIPT_WINDOW, copy_script, fail, run, synthetic_project


def clicked_positions(script):
    """The right hand's positions at each trigger press of the script."""
    position, clicks = None, []
    with open(script) as source:
        for line in source:
            words = line.split()
            if len(words) >= 4 and words[0] == "right" and words[1] not in ("press", "release"):
                position = tuple(float(w) for w in words[1:4])
            elif words[:3] == ["right", "press", "4"]:
                clicks.append(position)
    return clicks


def angle(a, vertex, c):
    u = [p - q for p, q in zip(a, vertex)]
    v = [p - q for p, q in zip(c, vertex)]
    cosine = sum(x * y for x, y in zip(u, v)) / (math.hypot(*u) * math.hypot(*v))
    return math.degrees(math.acos(max(-1.0, min(1.0, cosine))))


def measurements(output):
    distances = [(int(points), [float(s) for s in segments.split()], float(length))
                 for points, segments, length in
                 re.findall(r"distance measurement \d+: (\d+) points, segments ([\d. ]+), length ([\d.]+)", output)]
    angles = [float(a) for a in re.findall(r"angle measurement \d+: ([\d.]+) degrees", output)]
    return distances, angles


def main():
    host, examples, work = sys.argv[1], sys.argv[2], sys.argv[3]
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")
    project = synthetic_project(host, work, "64x64x64", "cube")
    script = copy_script(examples, work, "measure")
    a, b, c, first, vertex, second = clicked_positions(script)

    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--scale-bar", "--vr-script", script)
    if result.returncode != 0:
        fail("the measuring script did not run", result)
    if "right hand holds MeasuringTool" not in result.stdout:
        fail("the steps beside the script did not give the right hand the measuring tool", result)
    distances, angles = measurements(result.stdout)
    if len(distances) != 1 or distances[0][0] != 3 or len(angles) != 1:
        fail("not one three-point distance and one angle: %s %s" % (distances, angles), result)
    _, segments, length = distances[0]
    expected = math.dist(a, b) / math.dist(b, c)
    if abs(segments[0] / segments[1] - expected) > 0.02 * expected or abs(sum(segments) - length) > 1e-3 * length:
        fail("the segments %s are not in the ratio %.3f of the clicks" % (segments, expected), result)
    if abs(angles[0] - angle(first, vertex, second)) > 0.5:
        fail("the angle %.2f is not the clicks' %.2f" % (angles[0], angle(first, vertex, second)), result)
    if not os.path.getsize(os.path.join(work, "measure.png")):
        fail("no picture", result)

    picture = os.path.join(work, "reopened.png")
    again = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--scale-bar", "--snapshot",
                picture)
    if again.returncode != 0 or measurements(again.stdout) != (distances, angles):
        fail("the reopened project does not hold the measurements", again)
    if not os.path.getsize(picture):
        fail("no picture of the reopened project", again)
    print("a polyline of %s (%.4f) and an angle of %.2f degrees, kept when reopened" % (segments, length, angles[0]))


if __name__ == "__main__":
    main()
