#!/usr/bin/python3
"""The Python anchors of swctool_bench, on the files the benchmark wrote:

  IMAGE  512 x 512 bytes: the structure estimate vectorised in numpy (fourth-power weighted
         centre, per-ring histograms, the median level of each ring among the values 1 to 254,
         the radius of the disk with the same weighted second moment); prints
         "numpy_estimate_seconds", "numpy_centre_x", "numpy_centre_y", "numpy_radius".
  POINTS one "x y z" line per helper node, R the link radius, A and B the picks: the graph of
         scipy's cKDTree.query_pairs within R, networkx's astar_path from A to B; prints
         "query_pairs_seconds" (the tree built and its pairs found), "astar_seconds" and
         "astar_length".
Each time is the best of three.

usage: swctool_anchor.py IMAGE POINTS R A B"""
import sys
import timeit

import networkx as nx
import numpy as np
from scipy.spatial import cKDTree


def best(run, repeat=3):
    return min(timeit.repeat(run, number=1, repeat=repeat))


def estimate(image):
    h, w = image.shape
    weights = image.astype(np.float64) ** 4
    total = weights.sum()
    if total == 0:
        return w // 2, h // 2, 5.0
    jj, ii = np.mgrid[0:h, 0:w]
    cx = int((weights * ii).sum() / total)
    cy = int((weights * jj).sum() / total)
    rings = np.sqrt(((ii - cx) ** 2 + (jj - cy) ** 2).astype(np.float32)).astype(np.int64)
    count = max(w, h)
    inside = rings < count
    hist = np.zeros((count, 256), np.int64)
    np.add.at(hist, (rings[inside], image[inside]), 1)
    n = hist.sum(axis=1)
    running = np.cumsum(hist[:, 1:255], axis=1)  # running sums h(1) .. h(L), L = 1 .. 254
    half = (n // 2)[:, None]
    above = running[:, 1:] > half  # L = 2 .. 254
    has = above.any(axis=1)
    level = np.where(has, above.argmax(axis=1) + 2, 0).astype(np.float64)
    r = np.arange(count, dtype=np.float64)
    keep = (r >= 1) & (n // np.maximum(r, 1).astype(np.int64) >= 2)
    g = np.where(keep, level ** 4, 0.0)
    weight = (r * g).sum()
    radius = np.sqrt(2.0 * (r ** 3 * g).sum() / weight) if weight > 0 else float("nan")
    return cx, cy, radius


def main():
    image_path, points_path, radius, a, b = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), \
        int(sys.argv[5])
    image = np.fromfile(image_path, np.uint8).reshape(512, 512)
    cx, cy, n = estimate(image)
    print("numpy_estimate_seconds %.6f" % best(lambda: estimate(image)))
    print("numpy_centre_x %d" % cx)
    print("numpy_centre_y %d" % cy)
    print("numpy_radius %.6f" % n)

    points = np.loadtxt(points_path)
    print("query_pairs_seconds %.6f" % best(lambda: cKDTree(points).query_pairs(radius)))
    graph = nx.Graph()
    graph.add_nodes_from(range(len(points)))
    graph.add_weighted_edges_from((i, j, float(np.linalg.norm(points[i] - points[j])))
                                  for i, j in cKDTree(points).query_pairs(radius))

    def heuristic(u, v):
        return float(np.linalg.norm(points[u] - points[v]))

    path = nx.astar_path(graph, a, b, heuristic=heuristic, weight="weight")
    length = sum(graph[u][v]["weight"] for u, v in zip(path, path[1:]))
    print("astar_seconds %.6f" % best(lambda: nx.astar_path(graph, a, b, heuristic=heuristic, weight="weight")))
    print("astar_length %.6f" % length)


if __name__ == "__main__":
    main()
