#!/usr/bin/python3
"""VTK's vtkClipPolyData on a triangle mesh: prints the surface areas of the part on the
positive side of the plane and of the rest, "positive negative".

usage: clip_reference.py MESH
MESH: lines "v x y z", "f a b c" (indices from 0) and one "p px py pz nx ny nz"."""
import sys

import vtk


def main():
    points = vtk.vtkPoints()
    cells = vtk.vtkCellArray()
    plane = vtk.vtkPlane()
    with open(sys.argv[1]) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if parts[0] == 'v':
                points.InsertNextPoint(*map(float, parts[1:4]))
            elif parts[0] == 'f':
                cells.InsertNextCell(3)
                for index in parts[1:4]:
                    cells.InsertCellPoint(int(index))
            elif parts[0] == 'p':
                values = list(map(float, parts[1:7]))
                plane.SetOrigin(*values[:3])
                plane.SetNormal(*values[3:])
    mesh = vtk.vtkPolyData()
    mesh.SetPoints(points)
    mesh.SetPolys(cells)
    clip = vtk.vtkClipPolyData()
    clip.SetInputData(mesh)
    clip.SetClipFunction(plane)
    clip.SetValue(0.0)
    clip.GenerateClippedOutputOn()
    clip.Update()
    areas = []
    for output in (clip.GetOutput(), clip.GetClippedOutput()):
        triangles = vtk.vtkTriangleFilter()
        triangles.SetInputData(output)
        triangles.Update()
        mass = vtk.vtkMassProperties()
        mass.SetInputData(triangles.GetOutput())
        mass.Update()
        areas.append(mass.GetSurfaceArea())
    print('%.9f %.9f' % tuple(areas))


if __name__ == '__main__':
    main()
