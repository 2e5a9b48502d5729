#!/usr/bin/env python3
"""lumivox-host --vr-script with the shipped ray caster and DVID slice examples on a 96 x 96 x 48
synthetic volume.

examples/vr/ray-caster.txt with its steps: the ray caster tool on the right hand places a site
above the volume's centre, the radial menu's "Save Active Site" saves it and the panel's
"export" writes the saved sites' CSV under Documents/RayCaster: the host names one saved site
and the CSV, which holds the header and one row for site 1.

examples/vr/dvid-slice.txt with --dvid-link against the tests' DVID-like server on 127.0.0.1:
the DVID slice tool lays a 64 x 64 slice that is visible and locked, the volume gets one cut
beside it; the picture differs from the one of a run without the trigger click. A second run
without --dvid-link finds the source in the project's store and lays the slice again.

usage: host_volumetools_test.py HOST EXAMPLES DVIDSERVER WORKDIR   (run under an X server)
"""

import os
import re
import subprocess
import sys

from PIL import Image, ImageChops

from hostfixtures import SCRIPT_WINDOW, fail, limit, run, synthetic_project


def local_script(shipped, work, drop_trigger=False):
    """The shipped script with its pictures written into work (optionally without the
    trigger click)."""
    script = os.path.join(work, os.path.basename(shipped))
    with open(shipped) as source, open(script, "w") as target:
        for line in source:
            if line.startswith("snapshot "):
                name = line.split()[1]
                if drop_trigger:
                    name = "no-click-" + name
                line = "snapshot %s\n" % os.path.join(work, name)
            if drop_trigger and line.startswith(("right press 4", "right release 4")):
                continue
            target.write(line)
    return script


def ray_caster(host, examples, work, project):
    script = local_script(os.path.join(examples, "ray-caster.txt"), work)
    result = run(host, "--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--vr-script", script,
                 "--tool-steps", os.path.join(examples, "ray-caster.steps"))
    if result.returncode != 0:
        fail("the ray caster script did not run", result)
    if 'right radial right "Save Active Site"' not in result.stdout:
        fail("the radial menu did not offer saving the site", result)
    if "ray caster: 1 saved site(s)" not in result.stdout:
        fail("no site was saved", result)
    exported = re.search(r"ray caster export: (\S+\.csv)$", result.stdout, re.MULTILINE)
    if exported is None:
        fail("the sites were not exported", result)
    path = exported.group(1)
    if os.path.basename(os.path.dirname(path)) != "RayCaster":
        fail("the CSV is not in the RayCaster folder: %s" % path, result)
    with open(path, encoding="latin-1") as csv:
        lines = [line for line in csv.read().splitlines() if line.strip()]
    if len(lines) != 2 or not lines[0].startswith("Filename, Site Number") or lines[1].split(", ")[1] != "1":
        fail("the CSV does not hold one site: %s" % lines, result)
    print("ray caster: one site saved and exported to %s" % path)


def dvid_slice(host, examples, server, work, project):
    steps = os.path.join(examples, "dvid-slice.steps")
    common = ["--mode", "manual", "--window", SCRIPT_WINDOW, "--open", project, "--setting", "sliceSizeR=64", "--tool-steps", steps]
    script = local_script(os.path.join(examples, "dvid-slice.txt"), work)
    result = run(host, *common, "--dvid-link", server, "abc123", "gray", "--vr-script", script)
    if result.returncode != 0:
        fail("the DVID slice script did not run", result)
    if "instance gray: linked" not in result.stdout:
        fail("the project was not linked", result)
    if not re.search(r"DVID slice: 64 x 64 at .*, visible, locked", result.stdout):
        fail("no visible, locked 64 x 64 slice", result)
    if "cut planes: 1 in use" not in result.stdout:
        fail("the volume was not cut beside the slice", result)
    plain = local_script(os.path.join(examples, "dvid-slice.txt"), work, drop_trigger=True)
    result = run(host, *common, "--vr-script", plain)
    if result.returncode != 0:
        fail("the second run failed", result)
    if not re.search(r"DVID slice: 0 x 0 at .*, hidden, unlocked", result.stdout):
        fail("the stored source was not found again", result)
    with_slice = Image.open(os.path.join(work, "dvid-slice.png")).convert("RGB")
    without = Image.open(os.path.join(work, "no-click-dvid-slice.png")).convert("RGB")
    changed = sum(1 for value in ImageChops.difference(with_slice, without).convert("L").getdata() if value > 24)
    if changed < 500:
        fail("the slice does not show in the picture (%d pixels changed)" % changed, result)
    print("DVID slice: laid, cut beside, %d pixels changed; the source stays in the project" % changed)


def main():
    host, examples, server_program, work = sys.argv[1:5]
    project = synthetic_project(host, work)
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")
    ray_caster(host, examples, work, project)
    server = subprocess.Popen([server_program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        dvid_slice(host, examples, server.stdout.readline().strip(), work, project)
    finally:
        server.stdin.close()
        server.wait(timeout=limit(30))


if __name__ == "__main__":
    main()
