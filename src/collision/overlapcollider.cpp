/*
 * Groundwork shared by the volume queries: counters are zeroed, the caller's cache is bound, and a
 * single triangle or a remembered one may settle the query before a walk. UseCache must run before
 * anything that touches the list, as the pointers it sets are dereferenced unchecked.
 */
#include "collision/overlapcollider.h"

#include "collision/collisionmodel.h"
#include "collision/indexlist.h"
#include "collision/querycaches.h"

namespace Collision
{

void OverlapCollider::PrepareQuery()
{
    ColliderBase::PrepareQuery();
    boxTests_ = 0;
    triangleTests_ = 0;
}

void OverlapCollider::UseCache(VolumeQueryCache& cache)
{
    cache_ = &cache;
    touched_ = &cache.touched;
}

void OverlapCollider::ResetTouched()
{
    touched_->Reset();
    cache_->Remember(nullptr);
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
        ResetTouched();
        if (TriangleTouches(0))
            Touch(0);
        // A miss is a complete answer too, since no other triangle exists.
        return true;
    }
    if (!TemporalCoherenceEnabled() || !FirstContactEnabled() || touched_->Count() == 0)
        return false;
    // The list may come from another model: its first entry is only a hint.
    const uint32_t previous = (*touched_)[0];
    // The hint is copied out first because this empties the list; a failed hint leaves it empty
    // for the walk.
    ResetTouched();
    if (IsTriangleOfSource(previous) && TriangleTouches(previous))
    {
        Touch(previous);
        flags_ |= QUERY_TEMPORAL_HIT;
    }
    return GetContactStatus();
}

} // namespace Collision
