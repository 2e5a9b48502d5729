/*
 * Collects a model's triangles that touch a box, first trying to answer from the cache and walking
 * the tree only when that fails. Query prepares the state, then WalkVolume drives the node and
 * triangle tests. These read box_, min_ and max_, so preparation must come first.
 */
#include "collision/boxoverlapcollider.h"

#include <cmath>

#include "collision/querycaches.h"
#include "collision/treewalk.h"
#include "collision/triangletests.h"

namespace Collision
{

bool BoxOverlapCollider::Query(BoxQueryCache& cache, const Box& box, const CollisionModel* model)
{
    if (!Setup(model))
    {
        OverlapCollider::PrepareQuery();
        return false;
    }
    if (PrepareQuery(cache, box))
        return true;
    Detail::WalkVolume(*this, *model);
    return true;
}

bool BoxOverlapCollider::PrepareQuery(BoxQueryCache& cache, const Box& box)
{
    OverlapCollider::PrepareQuery();
    box_ = box;
    UseCache(cache);

    if (AnswerFromSingleTriangleOrHint())
        return true;
    // A cached list is reused only if its box encloses the new one on all three axes: on one axis,
    // cached centre 0, extent 2 (-2 to 2) holds centre 0.5, extent 1 (-0.5 to 1.5).
    if (TemporalCoherenceEnabled() && !FirstContactEnabled())
    {
        const Box& cached = cache.box;
        bool inside = cache.BelongsTo(model_);
        for (int axis = 0; axis < 3 && inside; ++axis)
            inside = cached.centre[axis] - cached.extents[axis] <= box.centre[axis] - box.extents[axis] &&
                     cached.centre[axis] + cached.extents[axis] >= box.centre[axis] + box.extents[axis];
        if (inside)
        {
            if (touched_->Count() != 0)
                flags_ |= QUERY_CONTACT | QUERY_TEMPORAL_HIT;
            return true;
        }
        ResetTouched();
        cache.Remember(model_);
        // Inflate before storing, so the cache records the very box the walk collects for.
        box_.extents *= cache.inflationFactor;
        cache.box = box_;
    }
    else if (!TemporalCoherenceEnabled())
    {
        ResetTouched();
    }
    // Taken from the uninflated box, unlike box_.
    min_ = box.centre - box.extents;
    max_ = box.centre + box.extents;
    return false;
}

bool BoxOverlapCollider::NodeOverlaps(const glm::vec3& centre, const glm::vec3& extents) const
{
    // Strict comparison keeps touching boxes: distance 3 against extents 1 + 2 overlaps.
    for (int axis = 0; axis < 3; ++axis)
        if (std::fabs(box_.centre[axis] - centre[axis]) > extents[axis] + box_.extents[axis])
            return false;
    return true;
}

bool BoxOverlapCollider::NodeInside(const glm::vec3& centre, const glm::vec3& extents) const
{
    // The negated form makes a NaN bound count as not inside.
    for (int axis = 0; axis < 3; ++axis)
        if (!(min_[axis] <= centre[axis] - extents[axis] && centre[axis] + extents[axis] <= max_[axis]))
            return false;
    return true;
}

bool BoxOverlapCollider::TriangleTouches(uint32_t triangle)
{
    const float* v[3];
    float scratch[3][3];
    source_->FetchTriangle(v, triangle, scratch);
    ++triangleTests_;
    for (int k = 0; k < 3; ++k)
        vertices_[k] = glm::vec3(v[k][0], v[k][1], v[k][2]);
    return TriangleBoxOverlap(box_, &vertices_[0].x, &vertices_[1].x, &vertices_[2].x);
}

} // namespace Collision
