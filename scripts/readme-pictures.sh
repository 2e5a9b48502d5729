#!/usr/bin/env bash
# Makes the README's pictures again from the example host, so that they show what the host
# draws today: the main job, then each command of the README's tour on sample inputs written
# here (the synthetic stack, a DICOM series, a label stack, a textured box, a neuron, a helix),
# each run on a fresh copy of the sample project. Every picture is scaled to 480 pixels wide
# into docs/pictures/ (with Pillow when python3-pil is installed, else ImageMagick's convert);
# LUMIVOX_PICTURES_DIR names another folder (the test that compares them with the committed
# ones writes them there). Needs a built host (bash scripts/run.sh builds it; LUMIVOX_BUILD_DIR
# names another build folder). Without a display it runs under a virtual X server.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${LUMIVOX_BUILD_DIR:-build}
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
host="$build_dir/examples/host/lumivox-host"
if [ ! -x "$host" ]; then
  echo "readme-pictures: no host at $host: build it first (bash scripts/run.sh)" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$0" "$@"
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
if installed python3-pil; then
  scaler=pil
elif command -v convert >/dev/null 2>&1; then
  scaler=convert
else
  echo "readme-pictures: neither python3-pil nor ImageMagick's convert is installed" >&2
  exit 1
fi

pictures=${LUMIVOX_PICTURES_DIR:-$root/docs/pictures}
mkdir -p "$pictures"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The host's settings, library and caches stay in the work folder, not the user's.
export LUMIVOX_ROOT="$work/root"

# shrink SOURCE NAME: docs/pictures/NAME.png, 480 pixels wide, 8 bits a channel.
shrink() {
  local target="$pictures/$2.png"
  if [ "$scaler" = pil ]; then
    /usr/bin/python3 - "$1" "$target" <<'EOF'
import sys
from PIL import Image

picture = Image.open(sys.argv[1])
if picture.mode in ("I", "I;16", "I;16B", "I;16L"):
    # The host's slice pictures are 16-bit grey stretched over the plane's range.
    picture = picture.convert("I").point(lambda value: value * (1 / 256)).convert("L")
else:
    picture = picture.convert("RGB")
height = round(picture.height * 480 / picture.width)
picture.resize((480, height), Image.LANCZOS).save(sys.argv[2], optimize=True)
EOF
  else
    convert "$1" -resize 480x -depth 8 -strip "$target"
  fi
  echo "readme-pictures: wrote $target"
}

# host ARGUMENTS...: one host run; its output is shown only when it fails.
host() {
  echo "+ lumivox-host $*"
  if ! "$host" "$@" > "$work/host.log" 2>&1; then
    cat "$work/host.log" >&2
    echo "readme-pictures: the host failed" >&2
    exit 1
  fi
}

# fresh NAME: a copy of the sample project of its own, so that one command's changes (an
# imported mesh, a skeleton, a mask) do not show in another's picture; the command runs with
# a settings and library folder of its own too, since the library keeps one project a name
# and would open the first copy of "cells" for every later one.
fresh() {
  mkdir -p "$work/$1"
  cp -r "$work/lumivox/cells" "$work/$1/"
  export LUMIVOX_ROOT="$work/root-$1"
  project="$work/$1/cells/cells.lvg"
}

# The main job, as scripts/run.sh runs it.
host --convert --out "$work/job" --frames 20 --snapshot "$work/main-job.png"
shrink "$work/main-job.png" main-job

mkdir -p "$work/scans"
cp "$work/job/synthetic.tif" "$work/scans/cells.tif"
/usr/bin/python3 - "$root" "$work/scans" <<'EOF'
import math
import os
import sys

import numpy as np
import tifffile

root, out = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(root, "tests", "foundation", "voxels"))
sys.path.insert(0, os.path.join(root, "tests", "foundation", "meshset"))
import dicomfixtures  # noqa: E402
import meshfixtures  # noqa: E402
from pathlib import Path  # noqa: E402

# A CT-like series: a body of soft tissue with two denser balls, 0.5 x 0.5 x 2 mm voxels.
series = os.path.join(out, "ct")
os.makedirs(series)
z, y, x = np.mgrid[0:48, 0:160, 0:160].astype(np.float32)
body = ((x - 80) / 70) ** 2 + ((y - 80) / 55) ** 2 < 1
ball1 = (x - 60) ** 2 + (y - 70) ** 2 + ((z - 24) * 4) ** 2 < 18 ** 2
ball2 = (x - 105) ** 2 + (y - 90) ** 2 + ((z - 20) * 4) ** 2 < 12 ** 2
volume = np.where(body, 1040, 0) + np.where(ball1, 600, 0) + np.where(ball2, 1200, 0)
volume = (volume + (np.sin(x / 5) * np.cos(y / 7) * 30) * body).astype(np.uint16)
for k in range(volume.shape[0]):
    ds = dicomfixtures.dataset(160, 160, 16, 16, False, number=k + 1, location=2.0 * k, spacing=(0.5, 0.5))
    ds.Modality = "CT"
    dicomfixtures.save(ds, os.path.join(series, "slice%03d.dcm" % k), volume[k].tobytes())

# Two labelled balls in the sample volume's voxels (256 x 256 x 128).
z, y, x = np.mgrid[0:128, 0:256, 0:256]
labels = np.zeros((128, 256, 256), np.uint8)
labels[(x - 90) ** 2 + (y - 110) ** 2 + (z - 64) ** 2 < 40 ** 2] = 1
labels[(x - 170) ** 2 + (y - 150) ** 2 + (z - 60) ** 2 < 30 ** 2] = 2
tifffile.imwrite(os.path.join(out, "labels.tif"), labels)

meshfixtures.write_textured_box(Path(out), (48.0, 48.0, 24.0), (208.0, 208.0, 104.0))

# A neuron: a soma, three dendrites that fork once and an axon, in voxels from the volume's
# centre (the skeletons' frame).
rows = [(1, 1, 0.0, 0.0, 0.0, 8.0, -1)]
def branch(parent, start, angle, lift, length, kind, fork):
    node = parent
    px, py, pz = start
    for step in range(1, length + 1):
        px += 4 * math.cos(angle)
        py += 4 * math.sin(angle)
        pz += lift
        rows.append((len(rows) + 1, kind, px, py, pz, max(1.0, 3.0 - step * 0.1), node))
        node = len(rows)
        if step == fork:
            branch(node, (px, py, pz), angle + 0.6, -lift, length - step, kind, 0)
            angle -= 0.4
for k, angle in enumerate((0.3, 2.4, 4.2)):
    branch(1, (0.0, 0.0, 0.0), angle, 0.5 - 0.4 * k, 18, 3, 8)
branch(1, (0.0, 0.0, 0.0), 5.3, 0.0, 26, 2, 0)
with open(os.path.join(out, "neuron.swc"), "w") as swc:
    swc.write("# a sample neuron\n")
    for row in rows:
        swc.write("%d %d %.2f %.2f %.2f %.2f %d\n" % row)

# An alpha helix of 24 alanines (N, CA, C, O, CB each) about the volume's centre.
lines = []
serial = 0
for residue in range(24):
    turn = math.radians(100 * residue)
    for name, element, radius, phase, rise in ((" N  ", "N", 1.55, -0.45, -0.9), (" CA ", "C", 2.3, 0.0, 0.0),
                                               (" C  ", "C", 1.65, 0.45, 0.9), (" O  ", "O", 2.4, 0.6, 1.6),
                                               (" CB ", "C", 3.3, 0.1, -0.2)):
        serial += 1
        angle = turn + phase
        lines.append("%-6s%5d %s %3s %1s%4d    %8.3f%8.3f%8.3f%6.2f%6.2f          %2s  " % (
            "ATOM", serial, name, "ALA", "A", residue + 1, radius * math.cos(angle),
            radius * math.sin(angle), 1.5 * (residue - 12) + rise, 1.0, 20.0, element))
with open(os.path.join(out, "helix.pdb"), "w") as pdb:
    pdb.write("\n".join(lines + ["END"]) + "\n")
EOF
cd "$work/scans"

# 1. Convert a stack.
host --convert "$work/scans/cells.tif" --out "$work/lumivox"
shrink "$(ls "$work"/lumivox/cells-z*-finest.png)" convert
# 2. Open and look.
fresh look
host --open "$project" --view 35 30 1.8 --snapshot "$work/look.png"
shrink "$work/look.png" look
# 3. DICOM.
host --convert "$work/scans/ct" --out "$work/dicom"
shrink "$(ls "$work"/dicom/ct-z*-finest.png)" dicom
# 4. Mesh a mask.
fresh mask
host --open "$project" --mask labels.tif --mesh-mask --snapshot "$work/mask.png"
shrink "$work/mask.png" mesh-mask
# 5. Import a mesh.
fresh mesh
host --open "$project" --import-mesh textured_box.obj --snapshot "$work/mesh.png"
shrink "$work/mesh.png" import-mesh
# 6. Count cells.
fresh count
host --open "$project" --count --snapshot "$work/count.png"
shrink "$work/count.png" count
# 7. Import a neuron.
fresh neuron
host --open "$project" --swc neuron.swc --component-colors --snapshot "$work/neuron.png"
shrink "$work/neuron.png" neuron
# 8. Show a structure: no picture, since the helix does not show in the sample's snapshot; the
# run still checks that the file is read and the command works.
fresh structure
host --open "$project" --structure helix.pdb --snapshot "$work/structure.png"
# 9. Record a video.
fresh video
host --open "$project" --keyframe-demo --record-video "$work/turn.mp4" --video-height 480 --frames 30 --snapshot "$work/video.png"
shrink "$work/video.png" video
