#pragma once
// SB::CollisionMesh is the framework's query object for one static triangle mesh: it keeps its
// own copy of the vertex positions and triangle indices, builds a collision model over them
// (quantised tree with paired nodes) and answers, in the mesh's own coordinates: where a ray
// first hits the mesh, how many triangles a ray crosses, whether an axis-aligned box touches
// the mesh, whether a sphere touches it. Callers bring their rays, boxes and points into mesh
// space themselves.
//
// Build once; a caller that needs a new shape makes a new collision mesh. A mesh whose build
// failed (or that was never built) answers every query as "nothing there": the ray casts and
// SphereQuery return false, BoxQuery returns true.
//
// Thread safety: ray casts keep all their state per call, so any number of threads may cast
// rays on one built mesh at once. Box and sphere queries share two process-wide caches (one
// for boxes, one for spheres, over all collision meshes): no two box queries and no two
// sphere queries may run at the same time, on any meshes; the engine thread makes them. Build
// must not overlap any query on the same mesh.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

namespace Collision
{
class CollisionModel;
struct RayHit;
struct TriangleSource;
} // namespace Collision

namespace SB
{

class CollisionMesh
{
public:
    CollisionMesh();
    ~CollisionMesh();
    CollisionMesh(const CollisionMesh&) = delete;
    CollisionMesh& operator=(const CollisionMesh&) = delete;

    // Takes the contents of both arrays (they come back empty; nothing is copied): three floats
    // per vertex, three indices per triangle; a remainder of fewer than three is ignored.
    // False for empty arrays, fewer than three indices, or an index that is negative or not
    // below the vertex count (the mesh then answers as unbuilt).
    bool Build(std::vector<float>& vertices, std::vector<int32_t>& triangleIndices);
    // As Build, with the tree taken from the bytes StoreTree gave for the same arrays instead of
    // built: the mesh then answers every query as the built one does. The bytes are untrusted
    // and checked against the arrays; false when they are refused (the mesh then answers as
    // unbuilt, and the caller builds it).
    bool Restore(std::vector<float>& vertices, std::vector<int32_t>& triangleIndices, const uint8_t* tree,
                 size_t treeSize);
    // Appends the built tree's stored form to out; false without a built tree.
    bool StoreTree(std::vector<uint8_t>& out) const;
    // The arrays the mesh was built over (three floats per vertex, three indices per triangle).
    const std::vector<float>& GetVertices() const { return vertices_; }
    const std::vector<int32_t>& GetTriangleIndices() const { return triangleIndices_; }

    // True when the ray hits the mesh, front or back face; distance is then the nearest hit
    // in units of the direction's length (hit point = origin + distance x direction), at most
    // 1.0e16. On false distance is not written.
    bool RayCast(const glm::vec3& origin, const glm::vec3& direction, float& distance) const;
    // As RayCast, and on true also the number of times the whole forward ray crosses the mesh:
    // one per triangle it passes through, and one where it passes through an edge or a vertex
    // that several triangles share (as if the ray were moved aside by an infinitesimal amount),
    // so an odd count means the origin lies inside a closed mesh, a crossing at the origin
    // included. True also when the ray only touches the mesh (count 0 or even). Neither output
    // is written on false.
    bool RayCastWithHitCount(const glm::vec3& origin, const glm::vec3& direction, float& distance,
                             int32_t& hitCount) const;
    // True when no triangle touches the box spanned by the two corners (any order); boundaries
    // count as touching.
    bool BoxQuery(const glm::vec3& corner, const glm::vec3& oppositeCorner) const;
    // True when some triangle comes within radius x sqrt(1.1) of the centre; false for a
    // negative (or NaN) radius. A query on the same
    // mesh whose sphere lies inside the last walked (inflated) sphere repeats that answer
    // without walking.
    bool SphereQuery(const glm::vec3& centre, float radius) const;

    // The ray casts' hit callback: keeps the smallest distance in the float userData points at.
    static void KeepClosestHit(const Collision::RayHit& hit, void* userData);

private:
    // Takes the arrays and checks them as Build describes; false when they are refused.
    bool TakeArrays(std::vector<float>& vertices, std::vector<int32_t>& triangleIndices);
    bool CastRay(const glm::vec3& origin, const glm::vec3& direction, float& distance, int32_t* hitCount) const;

    std::unique_ptr<Collision::CollisionModel> model_;
    std::unique_ptr<Collision::TriangleSource> source_;
    std::vector<float> vertices_;
    std::vector<int32_t> triangleIndices_;
};

} // namespace SB
