/*
 * Ties a cached list to a model's address and build stamp together; after Remember(nullptr) no
 * model matches until another is remembered.
 */
#include "collision/querycaches.h"

#include "collision/collisionmodel.h"

namespace Collision
{

bool VolumeQueryCache::BelongsTo(const CollisionModel* candidate) const
{
    return candidate != nullptr && model == candidate && modelStamp == candidate->GetBuildStamp();
}

void VolumeQueryCache::Remember(const CollisionModel* candidate)
{
    model = candidate;
    modelStamp = candidate != nullptr ? candidate->GetBuildStamp() : 0;
}

} // namespace Collision
