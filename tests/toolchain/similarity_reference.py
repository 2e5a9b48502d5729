#!/usr/bin/python3
"""The reference similarity fit for the transformation tool's tests, computed with numpy in
double precision: centroids, the ratio of the RMS radii as the scale, the SVD of the centred
cross-covariance with the reflection's sign corrected.

usage: similarity_reference.py PAIRS_FILE
PAIRS_FILE holds one pair a line: x y z x' y' z'. Prints the 4 x 4 matrix row by row.
"""
import sys

import numpy as np

data = np.loadtxt(sys.argv[1], ndmin=2)
p, q = data[:, :3], data[:, 3:6]
cp, cq = p.mean(axis=0), q.mean(axis=0)
pc, qc = p - cp, q - cq
s = np.sqrt((qc ** 2).sum() / len(p)) / np.sqrt((pc ** 2).sum() / len(p))
h = qc.T @ (s * pc)
u, _, vt = np.linalg.svd(h)
d = np.diag([1.0, 1.0, np.sign(np.linalg.det(u @ vt))])
r = u @ d @ vt
x = np.eye(4)
x[:3, :3] = s * r
x[:3, 3] = cq - s * r @ cp
for row in x:
    print(" ".join("%.9g" % v for v in row))
