#pragma once
// OverlapCollider is the base of the volume colliders (SphereOverlapCollider,
// BoxOverlapCollider): they list the triangles of a CollisionModel that touch a volume into
// the touched list of a caller-owned cache. Whole subtrees lying inside the volume are listed
// without triangle tests; with QUERY_SKIP_PRIMITIVE_TESTS every triangle the walk reaches
// counts as touched. With QUERY_FIRST_CONTACT the list holds at most one triangle.
//
// Temporal coherence: with first contact, the first entry of the cache's list is tried before
// walking (ignored when it is not a triangle of the model); without first contact, a volume
// inside the last walked (inflated) volume on the same model returns the cached list
// unchanged, and every other query walks with the volume inflated by the cache's factor.
//
// Thread safety: a collider and a cache each serve one query at a time; concurrent queries on
// one model need separate colliders and separate caches.

#include <cstdint>

#include "collision/colliderbase.h"

namespace Collision
{

class IndexList;
struct VolumeQueryCache;

namespace Detail
{
template <class Collider, bool kSkip>
struct VolumeWalker;
}

class OverlapCollider : public ColliderBase
{
public:
    uint32_t GetBoxTests() const { return boxTests_; }
    uint32_t GetTriangleTests() const { return triangleTests_; }

protected:
    template <class Collider, bool kSkip>
    friend struct Detail::VolumeWalker;

    void PrepareQuery() override;
    // Borrows the cache's touched list for this query.
    void UseCache(VolumeQueryCache& cache);
    // Empties the touched list. The list no longer holds the result of the volume the cache
    // records, so the cache forgets its model: a later query cannot answer from it.
    void ResetTouched();
    void Touch(uint32_t triangle);
    // The early answers both volume colliders share: a model of one triangle is tested
    // directly; with temporal coherence and first contact the first entry of the touched list
    // is tried. True when the query is answered.
    bool AnswerFromSingleTriangleOrHint();
    virtual bool TriangleTouches(uint32_t triangle) = 0;

    VolumeQueryCache* cache_ = nullptr;
    IndexList* touched_ = nullptr;
    uint32_t boxTests_ = 0;
    uint32_t triangleTests_ = 0;
};

} // namespace Collision
