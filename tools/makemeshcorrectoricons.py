#!/usr/bin/env python3
"""Draws the mesh corrector's icons as 128 x 128 RGBA PNG images on a transparent ground.

Radial menu: "splitMesh" (a blob cut in two by a dashed line), "mergeMesh" (two blobs joined
by a bridge); its "erase" is the eraser drawn with the measuring tools' icons. Tool bar:
"meshCorrectorToolIcon" (a blob with a plane through it).

usage: makemeshcorrectoricons.py FOLDER
writes FOLDER/<name>.png for each name above
"""
import math

from makeannotationicons import write_icons
from makevolumetoolicons import CLEAR, WHITE

MESH = (120, 190, 255, 255)
OTHER = (255, 170, 80, 255)


def blob(u, v, cx, cy, r):
    """Inside a slightly wobbly disc: the look of a cell's surface."""
    angle = math.atan2(v - cy, u - cx)
    return math.hypot(u - cx, v - cy) <= r * (1.0 + 0.08 * math.sin(3.0 * angle))


def split_mesh(u, v):
    # The cut runs along u = 0 as a dashed line; the halves move apart.
    if abs(u) <= 0.04 and int((v + 2.0) * 6.0) % 2 == 0:
        return WHITE
    if u < -0.08 and blob(u + 0.1, v, 0.0, 0.0, 0.6):
        return MESH
    if u > 0.08 and blob(u - 0.1, v, 0.0, 0.0, 0.6):
        return OTHER
    return CLEAR


def merge_mesh(u, v):
    if abs(v) <= 0.12 and abs(u) <= 0.4:
        return WHITE
    if blob(u, v, -0.45, 0.0, 0.4):
        return MESH
    if blob(u, v, 0.45, 0.0, 0.4):
        return OTHER
    return CLEAR


def mesh_corrector_tool(u, v):
    # A tilted plane's edge across a blob.
    if abs(v - 0.3 * u) <= 0.05 and abs(u) <= 0.85:
        return WHITE
    if blob(u, v, 0.0, 0.0, 0.6):
        return MESH if v > 0.3 * u else OTHER
    return CLEAR


ICONS = {
    "splitMesh": split_mesh,
    "mergeMesh": merge_mesh,
    "meshCorrectorToolIcon": mesh_corrector_tool,
}


def main():
    write_icons(ICONS, __doc__)


if __name__ == "__main__":
    main()
