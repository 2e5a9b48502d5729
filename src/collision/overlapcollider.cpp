#include "collision/overlapcollider.h"

#include "collision/collisionmodel.h"
#include "collision/indexlist.h"

namespace Collision
{

void OverlapCollider::PrepareQuery()
{
    ColliderBase::PrepareQuery();
    boxTests_ = 0;
    triangleTests_ = 0;
}

void OverlapCollider::Touch(uint32_t triangle)
{
    flags_ |= QUERY_CONTACT;
    touched_->Add(triangle);
}

bool OverlapCollider::AnswerFromSingleTriangleOrHint()
{
    if (model_->HasSingleTriangle() && !SkipPrimitiveTests())
    {
        touched_->Reset();
        if (TriangleTouches(0))
            Touch(0);
        return true;
    }
    if (!TemporalCoherenceEnabled() || !FirstContactEnabled() || touched_->Count() == 0)
        return false;
    // The list may come from another model: its first entry is only a hint.
    const uint32_t previous = (*touched_)[0];
    touched_->Reset();
    if (IsTriangleOfSource(previous) && TriangleTouches(previous))
    {
        Touch(previous);
        flags_ |= QUERY_TEMPORAL_HIT;
    }
    return GetContactStatus();
}

} // namespace Collision
