#include "sbframework/sbscene/collisionmesh.h"

#include <algorithm>
#include <limits>

#include <glm/common.hpp>

#include "collision/boxoverlapcollider.h"
#include "collision/collisionmodel.h"
#include "collision/querycaches.h"
#include "collision/raycollider.h"
#include "collision/sphereoverlapcollider.h"
#include "collision/trianglesource.h"

namespace SB
{

namespace
{

// The nearest distance a ray cast starts from; a farther hit is reported as this.
constexpr float kFarDistance = 1.0e16f;

// Shared by every collision mesh; created on first use (thread-safe), released at exit.
Collision::SphereQueryCache& SphereCache()
{
    static Collision::SphereQueryCache cache;
    return cache;
}

Collision::BoxQueryCache& BoxCache()
{
    static Collision::BoxQueryCache cache;
    return cache;
}

} // namespace

CollisionMesh::CollisionMesh() = default;
CollisionMesh::~CollisionMesh() = default;

bool CollisionMesh::TakeArrays(std::vector<float>& vertices, std::vector<int32_t>& triangleIndices)
{
    model_.reset();
    source_.reset();
    vertices_.clear();
    triangleIndices_.clear();
    vertices_.swap(vertices);
    triangleIndices_.swap(triangleIndices);

    model_ = std::make_unique<Collision::CollisionModel>();
    source_ = std::make_unique<Collision::TriangleSource>();

    const size_t vertexCount = vertices_.size() / 3;
    const size_t triangleCount = triangleIndices_.size() / 3;
    constexpr auto kMaxCount = size_t(std::numeric_limits<int32_t>::max());
    if (vertexCount > kMaxCount || triangleCount > kMaxCount / 2)
        return false;
    // Meshes come from imported files: an index outside the vertex array would make every
    // query read outside it, so such a mesh is refused.
    const int32_t* indices = triangleIndices_.data();
    const size_t used = triangleCount * 3;
    if (std::any_of(indices, indices + used,
                    [&](int32_t index) { return index < 0 || size_t(index) >= vertexCount; }))
        return false;

    source_->vertexCount = int32_t(vertexCount);
    source_->triangleCount = int32_t(triangleCount);
    source_->triangleStride = 3 * sizeof(int32_t);
    source_->vertexStride = 3 * sizeof(float);
    // Validated above: every index is non-negative, so the int32 array reads as uint32.
    source_->SetArrays(reinterpret_cast<const uint32_t*>(triangleIndices_.data()), vertices_.data());
    return true;
}

bool CollisionMesh::Build(std::vector<float>& vertices, std::vector<int32_t>& triangleIndices)
{
    if (!TakeArrays(vertices, triangleIndices))
        return false;
    Collision::CollisionModelCreateInfo info;
    info.source = source_.get();
    return model_->Build(info);
}

bool CollisionMesh::Restore(std::vector<float>& vertices, std::vector<int32_t>& triangleIndices, const uint8_t* tree,
                            size_t treeSize)
{
    if (!TakeArrays(vertices, triangleIndices))
        return false;
    Collision::CollisionModelCreateInfo info;
    info.source = source_.get();
    return model_->Restore(info, tree, treeSize);
}

bool CollisionMesh::StoreTree(std::vector<uint8_t>& out) const
{
    return model_ != nullptr && model_->Store(out);
}

void CollisionMesh::KeepClosestHit(const Collision::RayHit& hit, void* userData)
{
    float& closest = *static_cast<float*>(userData);
    if (hit.distance < closest)
        closest = hit.distance;
}

bool CollisionMesh::CastRay(const glm::vec3& origin, const glm::vec3& direction, float& distance,
                            int32_t* hitCount) const
{
    // The collider and the running nearest distance belong to this call alone, so casts on
    // one mesh may run on several threads at once.
    Collision::RayCollider collider;
    collider.SetCulling(false);
    collider.SetFirstContact(false);
    collider.SetTemporalCoherence(false);
    float closest = kFarDistance;
    collider.SetHitCallback(&CollisionMesh::KeepClosestHit);
    collider.SetUserData(&closest);
    // The count tells inside from outside by its parity, so it comes from the crossing rule that
    // counts a ray through a shared edge or vertex once, not from the (inclusive) hits.
    collider.SetCountCrossings(hitCount != nullptr);
    if (!collider.Query(Collision::Ray{origin, direction}, model_.get()))
        return false;
    const bool contact = collider.GetContactStatus();
    const uint32_t crossings = collider.GetCrossings();
    if (!contact && crossings == 0)
        return false;
    if (hitCount == nullptr && !contact)
        return false;
    distance = contact ? closest : std::min(collider.GetNearestCrossing(), kFarDistance);
    if (hitCount != nullptr)
        *hitCount = int32_t(crossings);
    return true;
}

bool CollisionMesh::RayCast(const glm::vec3& origin, const glm::vec3& direction, float& distance) const
{
    return CastRay(origin, direction, distance, nullptr);
}

bool CollisionMesh::RayCastWithHitCount(const glm::vec3& origin, const glm::vec3& direction, float& distance,
                                        int32_t& hitCount) const
{
    return CastRay(origin, direction, distance, &hitCount);
}

bool CollisionMesh::BoxQuery(const glm::vec3& corner, const glm::vec3& oppositeCorner) const
{
    const glm::vec3 hi = glm::max(corner, oppositeCorner);
    const glm::vec3 lo = glm::min(corner, oppositeCorner);
    Collision::Box box;
    box.centre = (hi + lo) * 0.5f;
    box.extents = (hi - lo) * 0.5f;
    Collision::BoxOverlapCollider collider;
    collider.SetFirstContact(true);
    collider.SetTemporalCoherence(false);
    collider.Query(BoxCache(), box, model_.get());
    return !collider.GetContactStatus();
}

bool CollisionMesh::SphereQuery(const glm::vec3& centre, float radius) const
{
    // A negative radius is no sphere; it would also widen the cached sphere's window.
    if (!(radius >= 0.0f))
        return false;
    Collision::SphereOverlapCollider collider;
    collider.SetTemporalCoherence(true);
    collider.SetFirstContact(false);
    collider.Query(SphereCache(), Collision::Sphere{centre, radius}, model_.get());
    return collider.GetContactStatus();
}

} // namespace SB
