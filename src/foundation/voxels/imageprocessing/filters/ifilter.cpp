/*
 * Fallbacks for filters that only run through Process; reaching one trips its assertion
 * unconditionally.
 */
#include "foundation/voxels/imageprocessing/filters/ifilter.h"

#include "sbframework/sbassert.h"

void IFilter::StartAsync()
{
    LVASSERT(false, "No async implemented");
}

bool IFilter::IsAsyncFinished()
{
    LVASSERT(false, "No asyc implemented");
    // Never turns true, so a loop polling this base version would not end.
    return false;
}

void IFilter::FinishAsync()
{
    LVASSERT(false, "No async implemented");
}
