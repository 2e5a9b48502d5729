/*
 * Holds the state a query starts from: old result flags are dropped while settings stay, and the
 * model's source is borrowed for checking cached triangle indices.
 */
#include "collision/colliderbase.h"

#include "collision/collisionmodel.h"
#include "collision/trianglesource.h"

namespace Collision
{

ColliderBase::ColliderBase() = default;
ColliderBase::~ColliderBase() = default;

const char* ColliderBase::CheckSettings() const
{
    return nullptr;
}

void ColliderBase::PrepareQuery()
{
    flags_ &= ~(QUERY_CONTACT | QUERY_TEMPORAL_HIT);
}

bool ColliderBase::Setup(const CollisionModel* model)
{
    model_ = model;
    source_ = nullptr;
    if (model == nullptr)
        return false;
    source_ = model->GetTriangleSource();
    return source_ != nullptr;
}

bool ColliderBase::IsTriangleOfSource(uint32_t triangle) const
{
    // The sign is tested before the cast, because a count of -1 would become 4294967295 and admit
    // almost any index.
    return source_ != nullptr && source_->triangleCount > 0 && triangle < uint32_t(source_->triangleCount);
}

} // namespace Collision
