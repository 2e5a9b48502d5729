"""The README's pictures are what the host draws today.

Runs scripts/readme-pictures.sh into a folder of its own and compares each picture it makes
with the one committed under docs/pictures/: the same size, and hardly a pixel that differs by
more than a faint shade (software GL on another machine may round an edge differently). A change
that moves what a picture shows commits the picture made again with it
(bash scripts/readme-pictures.sh).

usage: readme_pictures_test.py SOURCE_DIR BUILD_DIR WORK_DIR
"""
import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

# A pixel differs where a channel moved by more than this many levels of 255 ...
SHADE = 32
# ... and a picture differs where more than this share of its pixels do (a moved label or a
# turned volume moves one to two in a hundred; the same drawing on another machine none).
SHARE = 0.002


def differing_share(committed, made):
    a = np.asarray(Image.open(committed).convert("RGB"), dtype=np.int16)
    b = np.asarray(Image.open(made).convert("RGB"), dtype=np.int16)
    if a.shape != b.shape:
        return None
    return float((np.abs(a - b).max(axis=2) > SHADE).mean())


def main():
    source, build, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = dict(os.environ, LUMIVOX_PICTURES_DIR=work, LUMIVOX_BUILD_DIR=build)
    run = subprocess.run(["bash", os.path.join(source, "scripts", "readme-pictures.sh")], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        print(run.stdout)
        print("readme-pictures.sh failed with status %d" % run.returncode)
        return 1
    made = sorted(name for name in os.listdir(work) if name.endswith(".png"))
    committed_dir = os.path.join(source, "docs", "pictures")
    failures = []
    for name in made:
        committed = os.path.join(committed_dir, name)
        if not os.path.exists(committed):
            failures.append("%s: made, but no such picture is committed" % name)
            continue
        share = differing_share(committed, os.path.join(work, name))
        if share is None:
            failures.append("%s: made at another size than the committed one" % name)
        elif share > SHARE:
            failures.append("%s: %.2f %% of its pixels differ from the committed picture" % (name, share * 100))
        else:
            print("%s: as committed (%.3f %% of pixels differ)" % (name, share * 100))
    if not made:
        failures.append("the script made no pictures")
    for failure in failures:
        print(failure)
    if failures:
        print("make the pictures again and commit them: bash scripts/readme-pictures.sh")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
