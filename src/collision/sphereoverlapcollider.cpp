/*
 * Collects the triangles of a model that a sphere touches. A query moves the sphere into model
 * space, so the tree walk needs no transforms, and skips the walk when an earlier result still
 * serves. Otherwise the walk calls back the two node tests, to drop a box or take it whole, and
 * the triangle test at leaves; all three read the centre and squared radius set beforehand.
 */
#include "collision/sphereoverlapcollider.h"

#include <cmath>

#include <glm/geometric.hpp>

#include "collision/querycaches.h"
#include "collision/treewalk.h"
#include "collision/triangletests.h"

namespace Collision
{

bool SphereOverlapCollider::Query(SphereQueryCache& cache, const Sphere& sphere, const CollisionModel* model,
                                  const Matrix4x4* sphereWorld, const Matrix4x4* modelWorld)
{
    if (!Setup(model))
    {
        OverlapCollider::PrepareQuery();
        return false;
    }
    if (PrepareQuery(cache, sphere, sphereWorld, modelWorld))
        return true;
    Detail::WalkVolume(*this, *model);
    return true;
}

// True means the query is already answered and the walk must not run.
bool SphereOverlapCollider::PrepareQuery(SphereQueryCache& cache, const Sphere& sphere,
                                         const Matrix4x4* sphereWorld, const Matrix4x4* modelWorld)
{
    OverlapCollider::PrepareQuery();
    squaredRadius_ = sphere.radius * sphere.radius;
    centre_ = sphere.centre;
    if (sphereWorld != nullptr)
        centre_ = TransformPoint(centre_, *sphereWorld);
    if (modelWorld != nullptr)
        centre_ = TransformPoint(centre_, InvertPose(*modelWorld));
    UseCache(cache);

    if (AnswerFromSingleTriangleOrHint())
        return true;
    if (TemporalCoherenceEnabled() && !FirstContactEnabled())
    {
        const float reach = std::sqrt(cache.squaredRadius) - sphere.radius;
        const glm::vec3 offset = cache.centre - centre_;
        // The old list serves when the cached sphere encloses the new one: the centres lie closer
        // than the difference of the radii. A negative reach must fail first, since squaring would
        // hide its sign.
        if (cache.BelongsTo(model_) && reach > 0.0f && glm::dot(offset, offset) < reach * reach)
        {
            if (touched_->Count() != 0)
                flags_ |= QUERY_CONTACT | QUERY_TEMPORAL_HIT;
            return true;
        }
        ResetTouched();
        cache.Remember(model_);
        // The factor scales the squared radius: radius 2 with factor 1.21 gives 4.84, so the walk
        // uses 2.2 and the centre may then move by less than 0.2. The list can therefore hold
        // triangles just outside the requested sphere.
        squaredRadius_ *= cache.inflationFactor;
        cache.centre = centre_;
        cache.squaredRadius = squaredRadius_;
    }
    else if (!TemporalCoherenceEnabled())
    {
        ResetTouched();
    }
    return false;
}

// Arvo's test: the squared distance from the centre to the box, axis by axis.
bool SphereOverlapCollider::NodeOverlaps(const glm::vec3& centre, const glm::vec3& extents) const
{
    float d = 0.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float lo = centre[axis] - extents[axis];
        const float hi = centre[axis] + extents[axis];
        if (centre_[axis] < lo)
        {
            const float s = centre_[axis] - lo;
            d += s * s;
            // The sum only grows, so later axes cannot bring the box back in reach.
            if (d > squaredRadius_)
                return false;
        }
        else if (centre_[axis] > hi)
        {
            const float s = centre_[axis] - hi;
            d += s * s;
            if (d > squaredRadius_)
                return false;
        }
    }
    return d <= squaredRadius_;
}

// All eight corners strictly inside the sphere.
bool SphereOverlapCollider::NodeInside(const glm::vec3& centre, const glm::vec3& extents) const
{
    for (int corner = 0; corner < 8; ++corner)
    {
        glm::vec3 p;
        // Bit n of corner picks the side on axis n: corner 5 is high x, low y, high z. A sphere is
        // convex, so eight inner corners prove the whole box inside.
        for (int axis = 0; axis < 3; ++axis)
            p[axis] = (corner >> axis) & 1 ? centre[axis] + extents[axis] : centre[axis] - extents[axis];
        const glm::vec3 d = p - centre_;
        if (!(glm::dot(d, d) < squaredRadius_))
            return false;
    }
    return true;
}

bool SphereOverlapCollider::TriangleTouches(uint32_t triangle)
{
    const float* v[3];
    float scratch[3][3];
    source_->FetchTriangle(v, triangle, scratch);
    ++triangleTests_;
    return SphereTriangleOverlap(centre_, squaredRadius_, v[0], v[1], v[2]);
}

} // namespace Collision
