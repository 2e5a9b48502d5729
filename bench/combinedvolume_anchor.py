#!/usr/bin/env python3
"""The combined-volume benchmark's anchor: scipy.ndimage.affine_transform (order 0) of two
EDGE^3 16-bit arrays, the second turned a quarter turn about z, onto the first PLANES planes of
the grid that covers both (the same grid the engine samples). Prints "voxels_per_second V".

usage: combinedvolume_anchor.py EDGE PLANES
"""
import sys
import time

import numpy as np
import scipy.ndimage as ndimage


def main():
    edge, planes = int(sys.argv[1]), int(sys.argv[2])
    rng = np.random.default_rng(3)
    arrays = [rng.integers(0, 65535, size=(edge, edge, edge), dtype=np.uint16) for _ in range(2)]
    # Output (z, y, x) -> input (z, y, x): the identity, and the quarter turn about z
    # (x' = y, y' = edge - 1 - x in voxel centres).
    turn = np.array([[1.0, 0.0, 0.0], [0.0, 0.0, -1.0], [0.0, 1.0, 0.0]])
    transforms = [(np.eye(3), np.zeros(3)), (turn, np.array([0.0, edge - 1.0, 0.0]))]
    shape = (planes, edge, edge)
    runs = 0
    start = time.perf_counter()
    while runs < 3 or time.perf_counter() - start < 1.0:
        for array, (matrix, offset) in zip(arrays, transforms):
            ndimage.affine_transform(array, matrix, offset=offset, output_shape=shape, order=0,
                                     mode="grid-constant", cval=0)
        runs += 1
    seconds = time.perf_counter() - start
    print("voxels_per_second %.1f" % (runs * planes * edge * edge / seconds))


if __name__ == "__main__":
    main()
