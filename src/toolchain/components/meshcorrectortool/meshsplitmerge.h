#pragma once
// The geometry of the mesh corrector: cutting one triangle mesh by a plane into two meshes,
// joining two meshes into one, and naming the new meshes after their source.
//
// SplitMesh and MergeMeshes read only the CPU arrays of their sources and write only the new
// meshes they are given, so they may run on a worker while the sources are left alone by
// everyone else (the mesh corrector refuses other mesh work meanwhile).
//
// Index width of every result: 16-bit only when MeshRecords::IndexWidth allows it, that is when
// the index count is small enough and every vertex of the result can be named by 16 bits; else
// 32-bit. A half with few triangles over many vertices therefore never wraps its indices.
//
// Thread safety: plain functions; the callers keep the meshes apart.

#include <functional>
#include <string>

#include <glm/vec3.hpp>

class SurfaceMesh;

// A cut plane in the mesh set's own coordinates (where the vertices are stored): a point on
// it and a normal of any non-zero length pointing to the positive side.
struct MeshCutPlane
{
    glm::vec3 point{0.0f};
    glm::vec3 normal{0.0f};
};

// Cuts the source into the vertices on the positive side of the plane (d > 0) and the others
// (d <= 0: a vertex on the plane belongs to the negative half). Triangles across the plane
// are cut where their edges cross it; each crossing vertex exists once per side, shared by
// every triangle of that edge, so both halves stay closed along the cut. The halves keep the
// source's floats per vertex (float 3 copied, floats 4 and up interpolated) and winding;
// their boxes span their classified vertices. A plane that misses leaves one half without
// triangles. A source without its CPU arrays (or with an index past its vertices: that
// triangle) contributes nothing.
void SplitMesh(const SurfaceMesh& source, const MeshCutPlane& plane, SurfaceMesh& positive, SurfaceMesh& negative);

// Joins second after first into target: four floats per vertex (the first four of each
// source vertex, whatever the source's layout), second's indices offset by first's vertex
// count, the box of both boxes. The caller builds the triangle query, as for the halves of a
// split. False, target untouched, when a source lacks its CPU arrays.
bool MergeMeshes(SurfaceMesh& target, const SurfaceMesh& first, const SurfaceMesh& second);

// The name of a mesh made from the named one: the last path element's stem, the suffix, then
// the extension from the element's last '.' ("a/b/scan.final.obj", "_p" -> "scan.final_p.obj").
std::string MakeDerivedMeshName(const std::string& name, const std::string& suffix);

// MakeDerivedMeshName, with a number before the extension from 2 up while taken answers true
// ("cell_p.obj", then "cell_p2.obj", "cell_p3.obj"...).
std::string MakeFreeMeshName(const std::string& name, const std::string& suffix,
                             const std::function<bool(const std::string&)>& taken);
