#!/usr/bin/env python3
"""Draws the mesh review and mesh selector tools' icons as 128 x 128 RGBA PNG images on a
transparent ground.

Radial menus: "skip" (two chevrons pointing right: go on to the next mesh), "Decorator_ArrowX"
(an arrow crossed out: clear the selection), "mask" (a voxel grid with the filled cells of a
shape: turn the mesh into mask voxels). Tool bar: "meshReviewToolIcon" (a mesh outline with a
check mark), "meshSelectorToolIcon" (a mesh outline under a laser ray).

usage: makemeshtoolicons.py FOLDER
writes FOLDER/<name>.png for each name above
"""
import math

from makeannotationicons import write_icons
from makevolumetoolicons import CLEAR, SIZE, WHITE, ACCENT, segment_distance, uv

RED = (230, 60, 60, 255)
GREEN = (60, 220, 90, 255)
ORANGE = (232, 156, 56, 255)


def on_polyline(u, v, points, width):
    return any(segment_distance(u, v, points[i], points[i + 1]) <= width for i in range(len(points) - 1))


def blob(u, v):
    """The outline of a rounded, lumpy mesh."""
    angle = math.atan2(v, u)
    radius = 0.55 + 0.08 * math.sin(3.0 * angle) + 0.05 * math.cos(5.0 * angle)
    return abs(math.hypot(u, v) - radius) <= 0.06


def skip(u, v):
    for offset in (-0.35, 0.15):
        if on_polyline(u, v, [(offset, 0.5), (offset + 0.35, 0.0), (offset, -0.5)], 0.08):
            return WHITE
    return CLEAR


def arrow_x(u, v):
    if abs(u - v) <= 0.08 and abs(u) <= 0.8 or abs(u + v) <= 0.08 and abs(u) <= 0.8:
        return RED
    if on_polyline(u, v, [(-0.6, -0.6), (0.55, 0.55)], 0.07) or on_polyline(u, v, [(0.2, 0.6), (0.6, 0.6), (0.6, 0.2)], 0.07):
        return WHITE
    return CLEAR


def mask(u, v):
    # An 8 x 8 grid over [-0.8, 0.8]; the cells whose centre lies in a disc are filled.
    if abs(u) > 0.8 or abs(v) > 0.8:
        return CLEAR
    cell = 0.2
    cu = (math.floor((u + 0.8) / cell) + 0.5) * cell - 0.8
    cv = (math.floor((v + 0.8) / cell) + 0.5) * cell - 0.8
    edge = min(abs((u + 0.8) % cell), abs((v + 0.8) % cell), cell - abs((u + 0.8) % cell), cell - abs((v + 0.8) % cell))
    if edge <= 0.015:
        return WHITE
    return ACCENT if math.hypot(cu, cv) <= 0.55 else CLEAR


def mesh_review_tool(u, v):
    if on_polyline(u, v, [(0.05, -0.05), (0.3, -0.35), (0.8, 0.35)], 0.08):
        return GREEN
    return WHITE if blob(u + 0.2, v - 0.1) else CLEAR


def mesh_selector_tool(u, v):
    if on_polyline(u, v, [(0.85, -0.85), (0.05, -0.05)], 0.05):
        return ORANGE
    return WHITE if blob(u + 0.15, v - 0.15) else CLEAR


ICONS = {
    "skip": skip,
    "Decorator_ArrowX": arrow_x,
    "mask": mask,
    "meshReviewToolIcon": mesh_review_tool,
    "meshSelectorToolIcon": mesh_selector_tool,
}


def main():
    write_icons(ICONS, __doc__)


if __name__ == "__main__":
    main()
