#pragma once
// MemoryReserver: one RAM budget for large in-memory data (decoded blocks, caches,
// rasters). Code about to hold a large buffer first takes a MemoryReservation of its size
// with Reserve, which blocks while the budget is exhausted and calls the owner's callbacks so
// that it frees something. The budget counts what its users declare; it neither measures nor
// allocates memory. Copies share one budget. Nothing can be reserved until the owner sets a
// limit; a request of the whole limit or more is refused at once (see
// DefaultMemoryReserverImpl).
//
// Thread safety: every member may be called from any thread; the callbacks run on the
// requesting thread with no lock of the budget held.

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/memorymanagement/memoryreservation.h"

class IMemoryReserverImpl;

class MemoryReserver
{
public:
    // `purge` runs at the start of every request; `freeMemory` once per 10 ms cycle while a
    // request waits. Either may be empty.
    MemoryReserver(std::function<void()> purge, std::function<void()> freeMemory);

    // A reservation of `bytes` on this budget; blocks until granted. Empty (size 0) when the
    // request is the limit or more.
    MemoryReservation Reserve(uint64_t bytes) const;
    // Sets the limit and reports it to the profiler. Lowering it takes back nothing granted.
    void SetLimit(uint64_t bytes);
    uint64_t GetLimit() const;
    uint64_t GetUsed() const;

private:
    std::shared_ptr<IMemoryReserverImpl> m_impl;
};
