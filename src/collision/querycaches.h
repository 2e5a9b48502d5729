#pragma once
// The caller-owned records that volume colliders fill and, with temporal coherence, answer
// from: the touched list of the last query, which model it belongs to, and the volume it was
// computed for (inflated by the inflation factor). A cache serves one model at a time: a query
// on another model, or on a model rebuilt or destroyed and replaced at the same address since,
// starts afresh (the model is told by its address and its build stamp).
//
// Thread safety: none; a cache serves one query at a time.

#include <cstdint>

#include "collision/collisiontypes.h"
#include "collision/indexlist.h"

namespace Collision
{

class CollisionModel;

struct VolumeQueryCache
{
    IndexList touched;
    const CollisionModel* model = nullptr;
    uint64_t modelStamp = 0;
    float inflationFactor = 1.1f;

    // Whether the cached list was computed on this model in its present build.
    bool BelongsTo(const CollisionModel* candidate) const;
    void Remember(const CollisionModel* candidate);
};

struct SphereQueryCache : VolumeQueryCache
{
    glm::vec3 centre{0.0f};
    float squaredRadius = 0.0f; // inflated
};

struct BoxQueryCache : VolumeQueryCache
{
    Box box; // extents inflated
};

} // namespace Collision
