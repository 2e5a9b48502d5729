#pragma once
// The policy behind a memory budget: how a request of bytes is granted, and what is given
// back. DefaultMemoryReserverImpl is the RAM budget every MemoryReserver builds;
// ReservationBackedReserver lets a reservation act as a budget of its own. Instances are
// shared (MemoryReserver copies and every reservation taken from them hold one).
//
// Thread safety: Reserve, Release and the getters may be called from any thread; Reset and
// SetLimit as each implementation says.

#include <cstdint>
#include <functional>

class IMemoryReserverImpl
{
public:
    virtual ~IMemoryReserverImpl() = default;

    // Forgets the bytes in use and installs the owner's callbacks: `purge` runs at the start
    // of every request, `freeMemory` once per cycle while a request waits.
    virtual void Reset(std::function<void()> purge, std::function<void()> freeMemory) = 0;
    // Grants `bytes` as a whole, blocking until the budget allows it. Returns false, without
    // granting anything, for a request that this budget can never grant.
    virtual bool Reserve(uint64_t bytes) = 0;
    virtual void SetLimit(uint64_t bytes) = 0;
    // Gives back bytes granted earlier.
    virtual void Release(uint64_t bytes) = 0;
    virtual uint64_t GetLimit() const = 0;
    virtual uint64_t GetUsed() const = 0;
};
