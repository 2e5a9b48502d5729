#!/usr/bin/python3
"""The anchor of autocount_bench: the same blob volume (EDGE^3 16-bit, a Gaussian blob of sigma 2
every 16 voxels on a lattice, 0.04 background, peaks at 0.94 of the range) counted with scipy:
smoothing, the blob mask at the same threshold, the distance field inside it, its local
maxima, and the maxima within RADIUS voxels of each other merged into one centre each
(cKDTree pairs, connected components). Timed at its best of two, single-threaded. Prints
"count_seconds SECONDS" and "blobs N".

usage: autocount_anchor.py EDGE THRESHOLD RADIUS"""
import sys
import timeit

import numpy as np
from scipy import ndimage
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import connected_components
from scipy.spatial import cKDTree


def volume(edge):
    axis = np.arange(edge)
    offset = (axis % 16 - 8).astype(np.float64)
    d2 = offset[:, None, None] ** 2 + offset[None, :, None] ** 2 + offset[None, None, :] ** 2
    return np.rint((0.04 + 0.9 * np.exp(-d2 / 8.0)) * 65535).astype(np.uint16)


def count(data, threshold, radius):
    smooth = ndimage.gaussian_filter(data.astype(np.float32) / 65535.0, 1.0)
    mask = smooth >= threshold
    distance = ndimage.distance_transform_edt(mask)
    peaks = np.argwhere(mask & (distance == ndimage.maximum_filter(distance, size=3)))
    pairs = cKDTree(peaks).query_pairs(radius, output_type="ndarray")
    graph = coo_matrix((np.ones(len(pairs)), (pairs[:, 0], pairs[:, 1])), shape=(len(peaks), len(peaks)))
    clusters, labels = connected_components(graph, directed=False)
    return [peaks[labels == c].mean(axis=0) for c in range(clusters)] if clusters < 100000 else []


def main():
    edge, threshold, radius = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
    data = volume(edge)
    found = []
    seconds = min(timeit.repeat(lambda: found.append(count(data, threshold, radius)), number=1, repeat=2))
    centres = found[-1]
    print("count_seconds %.6f" % seconds)
    print("blobs %d" % len(centres))


main()
