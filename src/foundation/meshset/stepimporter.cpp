// The STEP importer: every shape the file's roots transfer, triangulated face by face, as one
// mesh of unshared triangle corners. Only this file includes the CAD kernel's headers.

#include <cstdint>
#include <string>
#include <vector>

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>

#include "foundation/meshset/meshimporters.h"
#include "foundation/meshset/surfacemesh.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace MeshImporters
{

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

} // namespace

bool ReadSTEPMeshes(SurfaceMesh& scratch, const std::filesystem::path& path, ProjectIO::DBAccessor& db)
{
    std::vector<float> positions;
    try
    {
        STEPControl_Reader reader;
        if (reader.ReadFile(SB::FileSystem::GetNativePathString(path).c_str()) != IFSelect_RetDone)
        {
            Print(LOG_WARNING, "Failed loading the stp file.");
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
                    Print(LOG_WARNING, "STEP file %s: a face names a missing node", path.string().c_str());
                    return false;
                }
            }
            meshed = reader.NbShapes();
        }
    }
    catch (const Standard_Failure& failure)
    {
        Print(LOG_WARNING, "STEP file %s is not read: %s", path.string().c_str(), failure.GetMessageString());
        return false;
    }
    if (positions.empty())
    {
        Print(LOG_WARNING, "No triangulation on the shape");
        return false;
    }
    MeshStreams streams;
    streams.indices.resize(positions.size() / 3);
    for (size_t i = 0; i < streams.indices.size(); ++i)
        streams.indices[i] = uint32_t(i);
    streams.positions = std::move(positions);
    return StoreStreams(scratch, db, streams);
}

} // namespace MeshImporters
