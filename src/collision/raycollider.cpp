/*
 * Answers ray and segment queries against a model by moving the ray into model space, trying the
 * cheap answers, then walking the compact tree with box tests that prune and triangle tests at the
 * leaves. PrepareQuery must run before the walk, because it fills the origin, direction and
 * derived vectors that the box tests read. Each triangle test writes its result into the shared
 * hit_, which the distance check and CountHit then use. Crossings are counted separately and do
 * not alter hit_.
 */
#include "collision/raycollider.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <glm/common.hpp>

#include "collision/collisionmodel.h"
#include "collision/trianglesource.h"
#include "collision/treewalk.h"

namespace Collision
{

namespace
{

// The three separating axes direction x box axis: d is the box centre to the ray (or segment
// middle), f the absolute direction.
bool CrossTestsReject(const glm::vec3& dir, const glm::vec3& f, const glm::vec3& d, const glm::vec3& e)
{
    // A strict comparison keeps boxes that are only touched. For direction (1, 0, 0) the second
    // test shrinks to |d.z| > e.z, so d.z = 3 with e.z = 1 rejects; an axis parallel to the
    // direction gives 0 > 0 and rejects nothing.
    return std::fabs(dir.y * d.z - dir.z * d.y) > e.y * f.z + e.z * f.y ||
           std::fabs(dir.z * d.x - dir.x * d.z) > e.x * f.z + e.z * f.x ||
           std::fabs(dir.x * d.y - dir.y * d.x) > e.x * f.y + e.y * f.x;
}

} // namespace

// Adapter that the tree walk calls back. The mode is a template argument, so the choice between
// the two box tests is made at compile time and not at each node. A ray encloses no volume, hence
// Contains is false and AddAll does nothing.
template <bool kSegment>
struct RayCollider::Walker
{
    RayCollider& collider;
    Detail::Dequantization factors;

    bool Enter(const glm::vec3& centre, const glm::vec3& extents)
    {
        ++collider.boxTests_;
        return kSegment ? collider.SegmentOverlapsBox(centre, extents) : collider.RayOverlapsBox(centre, extents);
    }
    bool Contains(const glm::vec3&, const glm::vec3&) { return false; }
    void Leaf(uint32_t triangle)
    {
        // HitsTriangle has to come first, as it fills the distance that is compared next.
        if (collider.HitsTriangle(triangle) && (!kSegment || collider.BelowMaxDistance(collider.hit_.distance)))
            collider.CountHit(triangle);
        if (collider.countCrossings_)
            collider.CountCrossing(triangle, kSegment);
    }
    bool Stop() { return collider.ContactFound(); }
    template <class Node>
    void AddAll(const Node*)
    {
    }
};

RayCollider::RayCollider() = default;

const char* RayCollider::CheckSettings() const
{
    if (maxDistance_ < 0.0f)
        return "Higher distance bound must be positive!";
    if (TemporalCoherenceEnabled() && !FirstContactEnabled())
        return "Temporal coherence only works with First contact mode!";
    if (SkipPrimitiveTests())
        return "SkipPrimitiveTests not possible for RayCollider ! (not implemented)";
    return nullptr;
}

bool RayCollider::Query(const Ray& ray, const CollisionModel* model, const Matrix4x4* world, uint32_t* cache)
{
    if (!Setup(model))
    {
        // Qualified because the three-argument PrepareQuery declared in this class hides the
        // base's.
        ColliderBase::PrepareQuery();
        return false;
    }
    if (PrepareQuery(ray, world, cache))
        return true;
    if (model->GetCompactTree() != nullptr)
    {
        const bool segment = maxDistance_ != FLT_MAX;
        Detail::ForTreeKind(*model, [&](const auto* root, const Detail::Dequantization& factors) {
            if (segment)
            {
                Walker<true> walker{*this, factors};
                Detail::Walk(root, walker);
            }
            else
            {
                Walker<false> walker{*this, factors};
                Detail::Walk(root, walker);
            }
        });
    }
    // After a miss the caller's index stays as it was. Queries answered early return before this
    // point and leave the cache alone: a successful hint is already the stored index.
    if (cache != nullptr && GetContactStatus())
        *cache = hit_.triangle;
    return true;
}

bool RayCollider::PrepareQuery(const Ray& ray, const Matrix4x4* world, const uint32_t* cache)
{
    ColliderBase::PrepareQuery();
    boxTests_ = 0;
    triangleTests_ = 0;
    intersections_ = 0;
    crossings_ = 0;
    nearestCrossing_ = FLT_MAX;

    if (world == nullptr)
    {
        origin_ = ray.origin;
        direction_ = ray.direction;
    }
    else
    {
        origin_ = TransformPoint(ray.origin, InvertPose(*world));
        // Dotting the direction with the rows of the pose applies the transpose of its 3x3 part,
        // which is the inverse of a rotation. Translation is left out because a direction has no
        // position.
        for (int i = 0; i < 3; ++i)
            direction_[i] = world->m[i][0] * ray.direction.x + world->m[i][1] * ray.direction.y +
                            world->m[i][2] * ray.direction.z;
    }

    if (model_->HasSingleTriangle() && !SkipPrimitiveTests())
    {
        if (HitsTriangle(0) && BelowMaxDistance(hit_.distance))
            CountHit(0);
        if (countCrossings_)
            CountCrossing(0, maxDistance_ != FLT_MAX);
        return true;
    }

    // A hint that misses is no answer, so control falls through to the full walk.
    if (TemporalCoherenceEnabled() && FirstContactEnabled() && cache != nullptr && *cache != kNoCachedTriangle &&
        IsTriangleOfSource(*cache))
    {
        if (HitsTriangle(*cache) && BelowMaxDistance(hit_.distance))
        {
            CountHit(*cache);
            flags_ |= QUERY_TEMPORAL_HIT;
        }
        if (countCrossings_)
            CountCrossing(*cache, maxDistance_ != FLT_MAX);
        if (GetContactStatus())
            return true;
    }

    // absDirection_ depends on the mode: the absolute direction for a ray, the absolute half
    // segment for a segment. With origin x = 0, direction x = 1 and maximum 10, the half segment
    // and the middle are both 5 in x.
    if (maxDistance_ == FLT_MAX)
    {
        absDirection_ = glm::abs(direction_);
    }
    else
    {
        halfSegment_ = direction_ * 0.5f * maxDistance_;
        segmentMiddle_ = origin_ + halfSegment_;
        absDirection_ = glm::abs(halfSegment_);
    }
    return false;
}

bool RayCollider::HitsTriangle(uint32_t triangle)
{
    const float* v[3];
    float scratch[3][3];
    source_->FetchTriangle(v, triangle, scratch);
    ++triangleTests_;
    return RayTriangle(origin_, direction_, v[0], v[1], v[2], culling_, hit_);
}

// For non-negative floats the order of their bit patterns is the order of their values.
bool RayCollider::BelowMaxDistance(float distance) const
{
    // A negative distance has its sign bit set, so as an unsigned number it exceeds every
    // non-negative bound and is refused: -1.0 is 0xBF800000, while a bound of 2.0 is 0x40000000.
    return std::bit_cast<uint32_t>(distance) < std::bit_cast<uint32_t>(maxDistance_);
}

void RayCollider::CountHit(uint32_t triangle)
{
    ++intersections_;
    flags_ |= QUERY_CONTACT;
    hit_.triangle = triangle;
    if (callback_ != nullptr)
        callback_(hit_, userData_);
}

void RayCollider::CountCrossing(uint32_t triangle, bool segment)
{
    const float* v[3];
    float scratch[3][3];
    source_->FetchTriangle(v, triangle, scratch);
    float distance = 0.0f;
    if (!RayCrossesTriangle(origin_, direction_, v[0], v[1], v[2], distance) ||
        (segment && !BelowMaxDistance(distance)))
        return;
    ++crossings_;
    nearestCrossing_ = std::min(nearestCrossing_, distance);
}

bool RayCollider::RayOverlapsBox(const glm::vec3& centre, const glm::vec3& e) const
{
    const glm::vec3 d = origin_ - centre;
    // Rejects when the origin lies outside the slab and the ray does not head back towards it.
    // With centre 0, extent 1 and origin 3, direction 1 or 0 rejects, while -1 goes on to the
    // cross tests.
    for (int axis = 0; axis < 3; ++axis)
        if (std::fabs(d[axis]) > e[axis] && d[axis] * direction_[axis] >= 0.0f)
            return false;
    return !CrossTestsReject(direction_, absDirection_, d, e);
}

bool RayCollider::SegmentOverlapsBox(const glm::vec3& centre, const glm::vec3& e) const
{
    const glm::vec3 d = segmentMiddle_ - centre;
    const glm::vec3& h = halfSegment_;
    const glm::vec3& f = absDirection_;
    // Half lengths add up per axis: a middle at 5 with half segment 5 reaches 10, so a box at 12
    // with extent 1 is rejected, as 7 > 6.
    for (int axis = 0; axis < 3; ++axis)
        if (std::fabs(d[axis]) > e[axis] + f[axis])
            return false;
    return !CrossTestsReject(h, f, d, e);
}

} // namespace Collision
