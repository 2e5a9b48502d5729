#!/usr/bin/python3
"""The Python anchors of tracing_bench: scipy's cKDTree.query_pairs with radius R over the
benchmark's points (CLOUD: n x 3 doubles in the machine's order, written by the benchmark),
networkx's astar_path from point START to point GOAL over the graph of those pairs, and a numpy
Sholl count of n random edges; each timed at its best of three. Prints "query_pairs_seconds",
"astar_seconds", "astar_points" (the path's length, 0 without one) and "numpy_sholl_seconds";
with "pairs" after GOAL, only "query_pairs_seconds".

usage: tracing_anchor.py CLOUD R START GOAL [pairs]"""
import sys
import timeit

import networkx as nx
import numpy as np
from scipy.spatial import cKDTree


def best(run, repeat=3):
    return min(timeit.repeat(run, number=1, repeat=repeat))


def main():
    points = np.fromfile(sys.argv[1], dtype=np.float64).reshape(-1, 3)
    r, start, goal_index = float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    n = len(points)
    pairs = cKDTree(points).query_pairs(r)
    print("query_pairs_seconds %.6f" % best(lambda: cKDTree(points).query_pairs(r)))
    if sys.argv[5:] == ["pairs"]:
        return
    graph = nx.Graph()
    graph.add_nodes_from(range(n))
    graph.add_weighted_edges_from((a, b, float(np.linalg.norm(points[a] - points[b]))) for a, b in pairs)
    goal = points[goal_index]
    found = []

    def astar():
        try:
            found[:] = nx.astar_path(graph, start, goal_index,
                                     heuristic=lambda v, _: float(np.linalg.norm(points[v] - goal)))
        except nx.NetworkXNoPath:
            found[:] = []

    print("astar_seconds %.6f" % best(astar, 1))
    print("astar_points %d" % len(found))
    edges = np.random.default_rng(5).normal(0.0, 3.0, (n, 6)).astype(np.float32)

    def sholl():
        a = np.ceil(np.linalg.norm(edges[:, :3], axis=1))
        b = np.ceil(np.linalg.norm(edges[:, 3:], axis=1))
        lo, hi = np.maximum(np.minimum(a, b), 1).astype(int), np.maximum(a, b).astype(int)
        keep = hi > lo
        change = np.zeros(int(hi.max()) + 2, dtype=np.int64)
        np.add.at(change, lo[keep], 1)
        np.add.at(change, hi[keep], -1)
        return np.cumsum(change)

    print("numpy_sholl_seconds %.6f" % best(sholl))


main()
