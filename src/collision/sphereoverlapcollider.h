#pragma once
// SphereOverlapCollider lists the triangles of a CollisionModel that touch a sphere (see
// OverlapCollider for what is shared). A triangle touches when one of its vertices lies at a
// squared distance <= r^2 from the centre, or its closest point at < r^2: a sphere of radius
// 0 touches only at a vertex.
//
// Query returns false only when the model is missing or has no triangle source (contact
// clear, list unchanged); otherwise the result is GetContactStatus and cache.touched.

#include "collision/collisiontypes.h"
#include "collision/overlapcollider.h"

namespace Collision
{

class CollisionModel;
struct SphereQueryCache;

class SphereOverlapCollider : public OverlapCollider
{
public:
    // sphereWorld places the sphere, modelWorld the model (row vectors, rigid poses).
    bool Query(SphereQueryCache& cache, const Sphere& sphere, const CollisionModel* model,
               const Matrix4x4* sphereWorld = nullptr, const Matrix4x4* modelWorld = nullptr);

    // The sphere of the last query, in model space, with the squared radius the walk used.
    const glm::vec3& GetCentre() const { return centre_; }
    float GetSquaredRadius() const { return squaredRadius_; }

private:
    template <class Collider, bool kSkip>
    friend struct Detail::VolumeWalker;
    friend class OverlapCollider;

    bool PrepareQuery(SphereQueryCache& cache, const Sphere& sphere, const Matrix4x4* sphereWorld,
                      const Matrix4x4* modelWorld);
    bool NodeOverlaps(const glm::vec3& centre, const glm::vec3& extents) const;
    bool NodeInside(const glm::vec3& centre, const glm::vec3& extents) const;
    bool TriangleTouches(uint32_t triangle) final;

    glm::vec3 centre_{0.0f};
    float squaredRadius_ = 0.0f;
};

} // namespace Collision
