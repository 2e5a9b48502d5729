#!/usr/bin/python3
"""Compares a mesh marched by the engine with scikit-image's and VTK's marching cubes on the
same voxel field.

usage: marchingcubespeers.py FIELD X Y Z MESH
FIELD: X*Y*Z bytes, x fastest, non-zero inside. MESH: uint64 vertex count, uint64 triangle
count, float32 x, y, z per vertex, uint64 three indices per triangle; positions in voxel units
with voxel centres at +0.5. Prints the figures; exit status 1 when the meshes differ."""
import struct
import sys

import numpy as np
from skimage import measure
import vtk
from vtk.util import numpy_support


def measures(vertices, triangles):
    a, b, c = vertices[triangles[:, 0]], vertices[triangles[:, 1]], vertices[triangles[:, 2]]
    area = 0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1).sum()
    volume = np.einsum('ij,ij->i', a, np.cross(b, c)).sum() / 6.0
    return area, volume


def keyset(vertices):
    return set(map(tuple, np.round(vertices * 2.0).astype(np.int64)))


def main():
    field_path, x, y, z, mesh_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    field = np.fromfile(field_path, dtype=np.uint8).reshape(z, y, x)
    # A zero layer all round closes the surfaces as the engine's missing neighbours do.
    padded = np.pad((field != 0).astype(np.float32), 1)
    with open(mesh_path, 'rb') as f:
        nv, nt = struct.unpack('<QQ', f.read(16))
        ours = np.frombuffer(f.read(12 * nv), dtype=np.float32).reshape(nv, 3).astype(np.float64)
        our_tris = np.frombuffer(f.read(24 * nt), dtype=np.uint64).reshape(nt, 3).astype(np.int64)

    verts, faces, _, _ = measure.marching_cubes(padded, level=0.5, method='lorensen')
    # skimage indexes (z, y, x) from the padded corner; ours are x, y, z with centres at +0.5.
    sk = verts[:, ::-1] - 1.0 + 0.5

    image = vtk.vtkImageData()
    image.SetDimensions(x + 2, y + 2, z + 2)
    image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(padded.ravel(), deep=True))
    mc = vtk.vtkMarchingCubes()
    mc.SetInputData(image)
    mc.SetValue(0, 0.5)
    mc.ComputeNormalsOff()
    mc.Update()
    poly = mc.GetOutput()
    vt = numpy_support.vtk_to_numpy(poly.GetPoints().GetData()).astype(np.float64) - 1.0 + 0.5
    vtk_tris = numpy_support.vtk_to_numpy(poly.GetPolys().GetData()).reshape(-1, 4)[:, 1:]

    ok = True
    for name, v, t in (('skimage', sk, faces), ('vtk', vt, vtk_tris)):
        same = keyset(v) == keyset(ours)
        a0, v0 = measures(ours, our_tris)
        a1, v1 = measures(v, t)
        print(f'{name}: vertices {len(keyset(v))} vs {len(ours)} (same set: {same}), triangles {len(t)} vs {nt}, '
              f'area {a1:.2f} vs {a0:.2f}, volume {abs(v1):.2f} vs {abs(v0):.2f}')
        ok = ok and same and len(t) == nt and abs(a1 - a0) <= 0.01 * a1 and abs(abs(v1) - abs(v0)) <= 0.01 * abs(v1)
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
