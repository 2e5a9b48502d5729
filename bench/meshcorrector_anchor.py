#!/usr/bin/python3
"""The anchor of meshcorrector_bench: VTK's vtkClipPolyData cutting the benchmark's mesh by
the same plane, single-threaded at its best of three. Prints "NAME TRIANGLES_PER_SECOND".

usage: meshcorrector_anchor.py MESH
MESH: int32 vertex count, int32 index count, then float32 x y z per vertex, then uint32
indices, then six float32: plane point and normal."""
import os
import sys
import time

os.environ.setdefault('OMP_NUM_THREADS', '1')

import numpy as np
import vtk
from vtk.util import numpy_support


def main():
    data = open(sys.argv[1], 'rb').read()
    vertices, indices = np.frombuffer(data, np.int32, 2)
    offset = 8
    points = np.frombuffer(data, np.float32, vertices * 3, offset).reshape(-1, 3)
    offset += vertices * 12
    triangles = np.frombuffer(data, np.uint32, indices, offset).reshape(-1, 3)
    offset += indices * 4
    plane_values = np.frombuffer(data, np.float32, 6, offset)
    vtk.vtkSMPTools.Initialize(1)
    mesh = vtk.vtkPolyData()
    vtk_points = vtk.vtkPoints()
    vtk_points.SetData(numpy_support.numpy_to_vtk(points.copy(), deep=True))
    mesh.SetPoints(vtk_points)
    cells = np.hstack([np.full((len(triangles), 1), 3, np.int64), triangles.astype(np.int64)]).ravel()
    polys = vtk.vtkCellArray()
    polys.SetCells(len(triangles), numpy_support.numpy_to_vtkIdTypeArray(cells, deep=True))
    mesh.SetPolys(polys)
    plane = vtk.vtkPlane()
    plane.SetOrigin(*map(float, plane_values[:3]))
    plane.SetNormal(*map(float, plane_values[3:]))
    clip = vtk.vtkClipPolyData()
    clip.SetInputData(mesh)
    clip.SetClipFunction(plane)
    clip.GenerateClippedOutputOn()
    best = None
    for _ in range(3):
        clip.Modified()
        start = time.perf_counter()
        clip.Update()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    print('vtkClipPolyData_triangles_per_s', len(triangles) / best)


if __name__ == '__main__':
    main()
