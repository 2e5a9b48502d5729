#!/usr/bin/python3
"""Compares a mesh marched by the engine with scikit-image's and VTK's marching cubes on the
same voxel field.

usage: marchingcubespeers.py FIELD X Y Z MESH
       marchingcubespeers.py --simplified ORIGINAL SIMPLIFIED
FIELD: X*Y*Z bytes, x fastest, non-zero inside. MESH: uint64 vertex count, uint64 triangle
count, float32 x, y, z per vertex, uint64 three indices per triangle; positions in voxel units
with voxel centres at +0.5. Prints the figures; exit status 1 when the meshes differ.
With --simplified: VTK's quadric decimation reduces the original to the simplified mesh's
triangle count; the simplified mesh's mean and Hausdorff distances to the original must be
at most 1.5 times VTK's (or a hundredth of a voxel)."""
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


def read_mesh(path):
    with open(path, 'rb') as f:
        nv, nt = struct.unpack('<QQ', f.read(16))
        vertices = np.frombuffer(f.read(12 * nv), dtype=np.float32).reshape(nv, 3).astype(np.float64)
        triangles = np.frombuffer(f.read(24 * nt), dtype=np.uint64).reshape(nt, 3).astype(np.int64)
    return vertices, triangles


def to_poly(vertices, triangles):
    points = vtk.vtkPoints()
    points.SetData(numpy_support.numpy_to_vtk(vertices, deep=True))
    cells = np.hstack([np.full((len(triangles), 1), 3, np.int64), triangles]).ravel()
    polys = vtk.vtkCellArray()
    polys.SetCells(len(triangles), numpy_support.numpy_to_vtkIdTypeArray(cells, deep=True))
    poly = vtk.vtkPolyData()
    poly.SetPoints(points)
    poly.SetPolys(polys)
    return poly


def distances(a, b):
    """Mean (both ways) and Hausdorff distance between two meshes' point sets."""
    f = vtk.vtkHausdorffDistancePointSetFilter()
    f.SetInputData(0, a)
    f.SetInputData(1, b)
    f.SetTargetDistanceMethodToPointToCell()
    f.Update()
    d0 = numpy_support.vtk_to_numpy(f.GetOutput(0).GetPointData().GetArray('Distance'))
    d1 = numpy_support.vtk_to_numpy(f.GetOutput(1).GetPointData().GetArray('Distance'))
    return (d0.mean() + d1.mean()) / 2.0, f.GetHausdorffDistance()


def simplified(original_path, simplified_path):
    ov, ot = read_mesh(original_path)
    sv, st = read_mesh(simplified_path)
    original = to_poly(ov, ot)
    decimate = vtk.vtkQuadricDecimation()
    decimate.SetInputData(original)
    decimate.SetTargetReduction(1.0 - len(st) / len(ot))
    decimate.Update()
    theirs = decimate.GetOutput()
    ours_mean, ours_max = distances(original, to_poly(sv, st))
    their_mean, their_max = distances(original, theirs)
    print(f'ours: {len(st)} triangles, mean {ours_mean:.4g}, Hausdorff {ours_max:.4g}; '
          f'vtkQuadricDecimation: {theirs.GetNumberOfPolys()} triangles, mean {their_mean:.4g}, '
          f'Hausdorff {their_max:.4g}')
    # A hundredth of a voxel counts as no distance: marching-cubes surfaces are mostly flat
    # patches that both simplifiers reduce without moving the surface.
    floor = 0.01
    return 0 if ours_mean <= max(1.5 * their_mean, floor) and ours_max <= max(1.5 * their_max, floor) else 1


def main():
    if sys.argv[1] == '--simplified':
        return simplified(sys.argv[2], sys.argv[3])
    field_path, x, y, z, mesh_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    field = np.fromfile(field_path, dtype=np.uint8).reshape(z, y, x)
    # A zero layer all round closes the surfaces as the engine's missing neighbours do.
    padded = np.pad((field != 0).astype(np.float32), 1)
    ours, our_tris = read_mesh(mesh_path)
    nt = len(our_tris)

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
