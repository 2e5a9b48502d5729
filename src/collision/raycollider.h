#pragma once
// RayCollider finds the triangles of a CollisionModel hit by a ray or a segment and reports
// every hit to a callback. Ray mode (the default maximum distance, the largest finite float)
// reports every hit at distance >= 0 along the unbounded ray; segment mode (any other
// maximum distance) only hits at a distance strictly below it, the segment running from the
// origin to origin + direction x maximum distance. Distances are in units of the direction's
// length.
//
// Query returns false only when the model is missing or has no triangle source; otherwise the
// outcome is GetContactStatus, the counters and what the callback received. With first
// contact the walk stops at the first hit in tree order (positive sides first), which need not
// be the nearest. With temporal coherence (which needs first contact) the caller's cache, one
// triangle index (0xFFFFFFFF for none), is tried before the walk and updated after a hit; an
// index that is not a triangle of the model is ignored.
//
// Thread safety: a collider serves one thread at a time; any number of colliders may query one
// built model at once. The callback runs on the querying thread, inside the walk. A query
// allocates nothing.

#include <cfloat>
#include <cstdint>

#include "collision/colliderbase.h"
#include "collision/collisiontypes.h"
#include "collision/triangletests.h"

namespace Collision
{

class RayCollider : public ColliderBase
{
public:
    using HitCallback = void (*)(const RayHit& hit, void* userData);
    static constexpr uint32_t kNoCachedTriangle = 0xFFFFFFFFu;

    RayCollider();

    // "Higher distance bound must be positive!", "Temporal coherence only works with First
    // contact mode!", "SkipPrimitiveTests not possible for RayCollider ! (not implemented)",
    // the first that applies, or null.
    const char* CheckSettings() const override;

    // REQUIRES: model (and its source) outlive the call. world, when given, is the model's
    // pose (row vectors); cache, when given, is the caller's temporal-coherence triangle.
    bool Query(const Ray& ray, const CollisionModel* model, const Matrix4x4* world = nullptr,
               uint32_t* cache = nullptr);

    void SetCulling(bool on) { culling_ = on; }
    bool GetCulling() const { return culling_; }
    // FLT_MAX selects ray mode; any other value, segment mode. REQUIRES: >= 0.
    void SetMaxDistance(float distance) { maxDistance_ = distance; }
    float GetMaxDistance() const { return maxDistance_; }
    void SetHitCallback(HitCallback callback) { callback_ = callback; }
    HitCallback GetHitCallback() const { return callback_; }
    void SetUserData(void* userData) { userData_ = userData; }
    void* GetUserData() const { return userData_; }
    // With crossing counting on, every triangle the walk reaches also runs RayCrossesTriangle
    // (both faces, whatever the culling), so a ray through a shared edge or vertex of a closed
    // mesh counts one crossing there; GetCrossings and GetNearestCrossing tell the outcome. In
    // segment mode only crossings below the maximum distance count. With first contact the
    // count covers only the triangles reached before the walk stopped.
    void SetCountCrossings(bool on) { countCrossings_ = on; }
    bool GetCountCrossings() const { return countCrossings_; }

    uint32_t GetBoxTests() const { return boxTests_; }
    uint32_t GetTriangleTests() const { return triangleTests_; }
    uint32_t GetIntersections() const { return intersections_; }
    uint32_t GetCrossings() const { return crossings_; }
    // The distance of the nearest crossing counted; FLT_MAX when none was.
    float GetNearestCrossing() const { return nearestCrossing_; }
    // The last hit counted (its triangle) and the last triangle tested (distance, u, v).
    const RayHit& GetCurrentHit() const { return hit_; }

private:
    template <bool kSegment>
    struct Walker;

    // Clears results, brings the ray into model space and answers from the single triangle
    // or the cache when it can; true when the query is answered.
    bool PrepareQuery(const Ray& ray, const Matrix4x4* world, const uint32_t* cache);
    bool HitsTriangle(uint32_t triangle);
    bool BelowMaxDistance(float distance) const;
    void CountHit(uint32_t triangle);
    void CountCrossing(uint32_t triangle, bool segment);
    bool RayOverlapsBox(const glm::vec3& centre, const glm::vec3& extents) const;
    bool SegmentOverlapsBox(const glm::vec3& centre, const glm::vec3& extents) const;

    glm::vec3 origin_{0.0f};
    glm::vec3 direction_{0.0f};
    glm::vec3 absDirection_{0.0f};
    glm::vec3 halfSegment_{0.0f};
    glm::vec3 segmentMiddle_{0.0f};
    RayHit hit_;
    HitCallback callback_ = nullptr;
    void* userData_ = nullptr;
    uint32_t boxTests_ = 0;
    uint32_t triangleTests_ = 0;
    uint32_t intersections_ = 0;
    uint32_t crossings_ = 0;
    float nearestCrossing_ = FLT_MAX;
    float maxDistance_ = FLT_MAX;
    bool culling_ = true;
    bool countCrossings_ = false;
};

} // namespace Collision
