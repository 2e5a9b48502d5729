#pragma once
// BoxOverlapCollider lists the triangles of a CollisionModel that touch an axis-aligned box
// (see OverlapCollider for what is shared); touching at a face, an edge or a corner counts.
//
// Query returns false only when the model is missing or has no triangle source (contact
// clear, list unchanged); otherwise the result is GetContactStatus and cache.touched.

#include "collision/collisiontypes.h"
#include "collision/overlapcollider.h"

namespace Collision
{

class CollisionModel;
struct BoxQueryCache;

class BoxOverlapCollider : public OverlapCollider
{
public:
    bool Query(BoxQueryCache& cache, const Box& box, const CollisionModel* model);

private:
    template <class Collider, bool kSkip>
    friend struct Detail::VolumeWalker;
    friend class OverlapCollider;

    bool PrepareQuery(BoxQueryCache& cache, const Box& box);
    bool NodeOverlaps(const glm::vec3& centre, const glm::vec3& extents) const;
    bool NodeInside(const glm::vec3& centre, const glm::vec3& extents) const;
    bool TriangleTouches(uint32_t triangle) final;

    Box box_;               // the query box, inflated when temporal coherence inflated it
    glm::vec3 min_{0.0f};   // corners of the box as passed in
    glm::vec3 max_{0.0f};
    glm::vec3 vertices_[3]; // the triangle under test
};

} // namespace Collision
