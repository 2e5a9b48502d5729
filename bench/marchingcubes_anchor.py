#!/usr/bin/python3
"""The anchors of marchingcubes_bench: VTK's vtkMarchingCubes and vtkFlyingEdges3D and
scikit-image's marching_cubes on the benchmark's field (EDGE^3 voxels, balls of radius 36 at
48 + 80 i on each axis, inside at value 1, level 0.5), each timed single-threaded at its best
of three. Prints "NAME CUBES_PER_SECOND" lines (cubes: (EDGE - 1)^3).

usage: marchingcubes_anchor.py EDGE"""
import os
import sys
import time

os.environ.setdefault('OMP_NUM_THREADS', '1')

import numpy as np
import vtk
from vtk.util import numpy_support
from skimage import measure


def field(edge):
    z, y, x = np.indices((edge, edge, edge), dtype=np.float32) + 0.5
    inside = np.zeros((edge, edge, edge), bool)
    for cz in range(48, edge, 80):
        for cy in range(48, edge, 80):
            for cx in range(48, edge, 80):
                inside |= (x - cx) ** 2 + (y - cy) ** 2 + (z - cz) ** 2 <= 36.0 ** 2
    return inside.astype(np.float32)


def best(run):
    times = []
    for _ in range(3):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    edge = int(sys.argv[1])
    data = field(edge)
    cubes = float(edge - 1) ** 3
    vtk.vtkSMPTools.Initialize(1)
    image = vtk.vtkImageData()
    image.SetDimensions(edge, edge, edge)
    image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(data.ravel(), deep=True))
    for name, cls in (('vtkMarchingCubes', vtk.vtkMarchingCubes), ('vtkFlyingEdges3D', vtk.vtkFlyingEdges3D)):
        f = cls()
        f.SetInputData(image)
        f.SetValue(0, 0.5)
        f.ComputeNormalsOff()
        f.ComputeGradientsOff()
        f.ComputeScalarsOff()

        def run(f=f):
            f.Modified()
            f.Update()
        print(name, cubes / best(run))
    print('skimage', cubes / best(lambda: measure.marching_cubes(data, level=0.5, method='lorensen')))


if __name__ == '__main__':
    main()
