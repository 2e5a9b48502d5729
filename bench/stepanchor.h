#pragma once
// The STEP import's anchor: the CAD kernel's own read, transfer of every root, the mesher run
// part by part with the importer's settings (stepparts.h) and a walk over the faces'
// triangles gathering their corners. Run in the benchmark's process (meshimport_bench) and as a program of its own
// (meshimport_stepanchor), which times a first file with the kernel's start.

#include <filesystem>
#include <vector>

#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Reader.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>

#include "foundation/meshset/stepreader/stepparts.h"

namespace Bench
{

// The corners of the file's triangles; false when the kernel did not read it.
inline bool KernelReadAndMesh(const std::filesystem::path& file, std::vector<float>& corners)
{
    STEPControl_Reader reader;
    if (reader.ReadFile(file.c_str()) != IFSelect_RetDone)
        return false;
    reader.TransferRoots();
    for (int s = 1; s <= reader.NbShapes(); ++s)
    {
        const TopoDS_Shape shape = reader.Shape(s);
        for (const TopoDS_Shape& part : MeshImporters::StepParts::Parts(shape))
            MeshImporters::StepParts::MeshPart(part);
        for (TopExp_Explorer faces(shape, TopAbs_FACE); faces.More(); faces.Next())
        {
            TopLoc_Location location;
            const Handle(Poly_Triangulation) mesh = BRep_Tool::Triangulation(TopoDS::Face(faces.Current()), location);
            if (mesh.IsNull())
                continue;
            for (int t = 1; t <= mesh->NbTriangles(); ++t)
            {
                int a, b, c;
                mesh->Triangle(t).Get(a, b, c);
                for (const int corner : {a, b, c})
                {
                    const gp_Pnt point = mesh->Node(corner).Transformed(location.Transformation());
                    corners.insert(corners.end(), {float(point.X()), float(point.Y()), float(point.Z())});
                }
            }
        }
    }
    return true;
}

} // namespace Bench
