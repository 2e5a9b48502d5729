// The STEP reader module: the CAD kernel reads the file and meshes its shapes. It is a module
// of its own, loaded by the engine on its first STEP import, so that no process that never reads
// STEP loads the kernel's libraries (they were more than half of every engine start's symbol
// binding).
// The engine calls it only in the forked child that reads the file.

#include <string>
#include <vector>

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>

#include "foundation/meshset/stepreaderentry.h"

namespace
{

// Appends the triangles of every triangulated face of the shape; a reversed face has the
// second and third corners of its triangles swapped. False when a triangle names a node the
// face does not have.
bool AppendFaces(const TopoDS_Shape& shape, std::vector<float>& positions)
{
    for (TopExp_Explorer faces(shape, TopAbs_FACE); faces.More(); faces.Next())
    {
        const TopoDS_Face& face = TopoDS::Face(faces.Current());
        TopLoc_Location location;
        const Handle(Poly_Triangulation) triangulation = BRep_Tool::Triangulation(face, location);
        if (triangulation.IsNull())
            continue;
        const gp_Trsf transformation = location.Transformation();
        const bool reversed = face.Orientation() == TopAbs_REVERSED;
        const int nodes = triangulation->NbNodes();
        for (int t = 1; t <= triangulation->NbTriangles(); ++t)
        {
            int corners[3];
            triangulation->Triangle(t).Get(corners[0], corners[1], corners[2]);
            if (reversed)
                std::swap(corners[1], corners[2]);
            for (const int corner : corners)
            {
                if (corner < 1 || corner > nodes)
                    return false;
                const gp_Pnt point = triangulation->Node(corner).Transformed(transformation);
                positions.push_back(float(point.X()));
                positions.push_back(float(point.Y()));
                positions.push_back(float(point.Z()));
            }
        }
    }
    return true;
}

// The triangle corners of the file, or false with the reason.
bool ReadTriangles(const std::string& nativePath, std::vector<float>& positions, std::string& reason)
{
    try
    {
        STEPControl_Reader reader;
        if (reader.ReadFile(nativePath.c_str()) != IFSelect_RetDone)
        {
            reason = "it is not a readable STEP file";
            return false;
        }
        // Each transfer adds its shapes after the earlier ones: only the new ones are meshed,
        // so that a file of several roots holds every shape once.
        int meshed = 0;
        const int roots = reader.NbRootsForTransfer();
        for (int r = 1; r <= roots; ++r)
        {
            reader.TransferRoot(r);
            for (int j = meshed + 1; j <= reader.NbShapes(); ++j)
            {
                const TopoDS_Shape shape = reader.Shape(j);
                BRepMesh_IncrementalMesh mesher(shape, 1.0, false, 0.5, false);
                if (!AppendFaces(shape, positions))
                {
                    reason = "a face names a missing node";
                    return false;
                }
            }
            meshed = reader.NbShapes();
        }
    }
    catch (const Standard_Failure& failure)
    {
        reason = failure.GetMessageString();
        return false;
    }
    catch (const std::exception& error)
    {
        reason = error.what();
        return false;
    }
    if (positions.empty())
    {
        reason = "no triangulation on its shapes";
        return false;
    }
    return true;
}

} // namespace

extern "C" bool LumivoxReadSTEPTriangles(const char* nativePath, std::vector<float>* positions, std::string* reason)
{
    // The kernel's messages would go to the engine's console.
    Message::DefaultMessenger()->ChangePrinters().Clear();
    return ReadTriangles(nativePath, *positions, *reason);
}
