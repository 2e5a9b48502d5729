#!/usr/bin/python3
"""The cKDTree anchor of kdtree_bench: scipy's cKDTree over the benchmark's points (N points
of a fixed generator, uniform in a cube of side 100), built and queried with radius R around
the first Q points, each timed at its best of three, single-threaded. Prints
"build_seconds SECONDS" and "queries_per_second RATE".

usage: kdtree_anchor.py N Q R"""
import sys
import timeit

import numpy as np
from scipy.spatial import cKDTree


def best(run):
    return min(timeit.repeat(run, number=1, repeat=3))


def main():
    n, q, r = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    points = np.random.default_rng(107).uniform(0.0, 100.0, (n, 3))
    build = best(lambda: cKDTree(points, balanced_tree=False, compact_nodes=False))
    tree = cKDTree(points)
    queries = best(lambda: tree.query_ball_point(points[:q], r, workers=1))
    print("build_seconds %.6f" % build)
    print("queries_per_second %.1f" % (q / queries))


main()
