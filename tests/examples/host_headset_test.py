#!/usr/bin/env python3
"""lumivox-host --headset: the start screen asked for a headset.

Without a runtime the start screen's prompt is printed ("No oculus detected", "No HMD
detected", also for a headset runtime whose SHA-256 is not the trusted one) and the engine
runs on the desktop. With the test runtimes (the headset runtime found through LIBOVR_DLL_DIR
and trusted by its SHA-256, the OpenVR runtime named by --openvr-library) the display state is
the headset's and the snapshot of the window shows the mirrored eyes side by side: the
volume's bright filaments and blobs in both halves.

usage: host_headset_test.py HOST WORKDIR HEADSET_RUNTIME OPENVR_RUNTIME   (run under an X server)
"""

import hashlib
import os
import sys

from PIL import Image

from hostfixtures import PICTURE_WINDOW, fail, run, synthetic_project


def bright_pixels(path):
    """Bright grey pixels in the left and right halves, above the start screen's strip."""
    image = Image.open(path).convert("RGB")
    width, height = image.size
    pixels = image.load()
    counts = [0, 0]
    for y in range(0, int(0.88 * height), 2):
        for x in range(0, width, 2):
            r, g, b = pixels[x, y]
            if min(r, g, b) > 80 and max(r, g, b) - min(r, g, b) < 40:
                counts[0 if x < width // 2 else 1] += 1
    return counts


def main():
    host, work, headset_runtime, openvr_runtime = sys.argv[1:5]
    project = synthetic_project(host, work)
    os.environ["LUMIVOX_ROOT"] = os.path.join(work, "root")
    os.environ.pop("LIBOVR_DLL_DIR", None)
    with open(headset_runtime, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()

    refusals = [
        ("no headset runtime", {}, ["--headset", "oculus"], "No oculus detected"),
        ("an untrusted headset runtime", {"LIBOVR_DLL_DIR": os.path.dirname(headset_runtime)},
         ["--headset", "oculus", "--oculus-sha256", "0" * 64], "No oculus detected"),
        ("no OpenVR runtime", {}, ["--headset", "openvr", "--openvr-library", os.path.join(work, "none.so")],
         "No HMD detected"),
    ]
    for what, environment, arguments, prompt in refusals:
        os.environ.update(environment)
        result = run(host, "--window", PICTURE_WINDOW, *arguments, "--no-hud", "--frames", "3")
        for name in environment:
            os.environ.pop(name)
        if result.returncode != 0 or "headset: display state 1 (choosing a headset): " + prompt not in result.stdout:
            fail(what + ": no prompt, or not on the desktop", result)

    headsets = [
        ("oculus", {"LIBOVR_DLL_DIR": os.path.dirname(headset_runtime)}, ["--oculus-sha256", digest],
         "display state 2 (Oculus headset)"),
        ("openvr", {}, ["--openvr-library", openvr_runtime], "display state 3 (OpenVR headset)"),
    ]
    for name, environment, arguments, state in headsets:
        snapshot = os.path.join(work, name + ".png")
        os.environ.update(environment)
        result = run(host, "--window", PICTURE_WINDOW, "--open", project, "--headset", name, *arguments, "--split-eye", "--no-hud",
                     "--frames", "12", "--snapshot", snapshot)
        for variable in environment:
            os.environ.pop(variable)
        if result.returncode != 0 or "headset: " + state not in result.stdout:
            fail(name + ": the headset did not start", result)
        left, right = bright_pixels(snapshot)
        if left < 100 or right < 100:
            fail("%s: the volume is not in both eye halves (%d and %d bright pixels)" % (name, left, right), result)
        print("%s: the volume in both eye halves (%d and %d bright pixels)" % (name, left, right))
    print("the start screen fell back without runtimes and mirrored both eyes with the test runtimes")


if __name__ == "__main__":
    main()
