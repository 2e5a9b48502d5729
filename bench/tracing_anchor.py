#!/usr/bin/python3
"""The Python anchors of tracing_bench: scipy's cKDTree.query_pairs over N points uniform in a
cube of side 100 with radius R, networkx's astar_path from point 0 to point N/2 over the graph
of those pairs, and a numpy Sholl count of N random edges; each timed at its best of three.
Prints "query_pairs_seconds", "astar_seconds" and "numpy_sholl_seconds".

usage: tracing_anchor.py N R"""
import sys
import timeit

import networkx as nx
import numpy as np
from scipy.spatial import cKDTree


def best(run, repeat=3):
    return min(timeit.repeat(run, number=1, repeat=repeat))


def main():
    n, r = int(sys.argv[1]), float(sys.argv[2])
    points = np.random.default_rng(211).uniform(0.0, 100.0, (n, 3))
    pairs = cKDTree(points).query_pairs(r)
    print("query_pairs_seconds %.6f" % best(lambda: cKDTree(points).query_pairs(r)))
    graph = nx.Graph()
    graph.add_nodes_from(range(n))
    graph.add_weighted_edges_from((a, b, float(np.linalg.norm(points[a] - points[b]))) for a, b in pairs)
    goal = points[n // 2]

    def astar():
        try:
            nx.astar_path(graph, 0, n // 2, heuristic=lambda v, _: float(np.linalg.norm(points[v] - goal)))
        except nx.NetworkXNoPath:
            pass

    print("astar_seconds %.6f" % best(astar, 1))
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
