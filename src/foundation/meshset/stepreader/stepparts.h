#pragma once
// How the STEP reader meshes a transferred shape, for the reader process and the benchmark's
// kernel anchor alike: part by part (every solid, then every face in no solid: a shell or a
// face alone), each with a linear deflection of its own, in proportion to its size (1 mm, or a
// thousandth of the diagonal of its bounding box where that is more, StepAnswer's constants),
// and the angular deflection of 0.5 rad, which keeps the small curved faces of a large part
// round. With 1 mm for every part, a sphere 200 m across took 317 s, 8.9 GB and a million
// triangles: time and memory followed the file's units, not its detail.
//
// Header only, with the CAD kernel's headers: included by programs that link the kernel, never
// by the engine.
//
// Thread safety: plain functions; the kernel's shapes belong to the caller's thread.

#include <algorithm>
#include <cmath>
#include <vector>

#include <BRepBndLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <Bnd_Box.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Shape.hxx>

#include "foundation/meshset/stepanswer.h"

namespace MeshImporters::StepParts
{

// The parts of the shape the mesher meshes one by one.
inline std::vector<TopoDS_Shape> Parts(const TopoDS_Shape& shape)
{
    std::vector<TopoDS_Shape> parts;
    for (TopExp_Explorer solids(shape, TopAbs_SOLID); solids.More(); solids.Next())
        parts.push_back(solids.Current());
    for (TopExp_Explorer faces(shape, TopAbs_FACE, TopAbs_SOLID); faces.More(); faces.Next())
        parts.push_back(faces.Current());
    return parts;
}

// Meshes one part with its own deflection.
inline void MeshPart(const TopoDS_Shape& part)
{
    using namespace MeshImporters::StepAnswer;
    Bnd_Box box;
    BRepBndLib::Add(part, box);
    double deflection = LINEAR_DEFLECTION;
    if (!box.IsVoid())
        deflection = std::max(deflection, std::sqrt(box.SquareExtent()) * RELATIVE_DEFLECTION);
    const BRepMesh_IncrementalMesh mesher(part, deflection, false, ANGULAR_DEFLECTION, false);
}

} // namespace MeshImporters::StepParts
