#!/usr/bin/env python3
"""The region-of-interest tool benchmark's anchor: numpy's (a > L) & (a < U) over an EDGE^3
16-bit array of random values, the same range the engine's threshold mask uses. Prints
"voxels_per_second V".

usage: roitool_anchor.py EDGE LOW HIGH
"""
import sys
import time

import numpy as np


def main():
    edge, low, high = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
    rng = np.random.default_rng(5)
    array = rng.integers(0, 65535, size=(edge, edge, edge), dtype=np.uint16)
    runs = 0
    start = time.perf_counter()
    while runs < 3 or time.perf_counter() - start < 1.0:
        mask = ((array > low) & (array < high)).astype(np.uint8)
        runs += 1
    elapsed = time.perf_counter() - start
    assert mask.shape == array.shape
    print("voxels_per_second %g" % (runs * array.size / elapsed))


if __name__ == "__main__":
    main()
