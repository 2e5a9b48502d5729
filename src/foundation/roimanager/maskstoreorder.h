#pragma once
// The order of a region manager's stores of region masks ("roiMask::<id>"). SaveRoiMask stores
// a mask on the manager's pool, or on the engine thread while a task runs, and a region's mask
// is deleted on the engine thread: two of these may reach the store out of order, and an older
// mask written last would silently replace the newer one. Each takes a number when it is asked
// for (TakeMaskStoreNumber); StoreMaskInOrder does its write (or delete) only when no later one
// for the same key of the same manager was done already, under one process-wide lock, so the
// store always ends with the last one asked for.
//
// Thread safety: both functions may be called from any thread.

#include <cstdint>
#include <string>

class Raster;
namespace ProjectIO
{
class DBAccessor;
}

namespace RegionMasks
{

uint64_t TakeMaskStoreNumber();
// Stores the raster under the full key, or deletes the key when raster is null. The caller
// scopes the key (DBAccessor::ScopedKey) when it asks for the store, on the thread that may
// switch the experiment: a save still on the pool when another experiment is selected goes to
// the experiment it was asked for. True when done or superseded by a later store; false when
// the store failed.
bool StoreMaskInOrder(const void* manager, ProjectIO::DBAccessor& accessor, const std::string& key,
                      const Raster* raster, uint64_t number);

} // namespace RegionMasks
