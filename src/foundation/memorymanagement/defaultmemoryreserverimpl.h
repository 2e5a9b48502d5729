#pragma once
// The RAM budget: a limit ("cache size") and the bytes its users have declared in use. A
// request is granted while in use + request stays strictly below the limit; otherwise it
// waits, calling the owner's free-memory callback and polling every 10 ms, until releases
// (or a higher limit) make room. Requests are not queued: waiting requests compete each
// cycle. A limit of 0 means the owner has not set one yet, and every request waits for it.
// A request of the limit or more can never be granted: it raises an assertion and is refused
// at once (also when the limit drops that low while it waits).
//
// Thread safety: Reserve, Release, SetLimit and the getters may be called from any thread;
// the callbacks run with no lock held, so they may release reservations. Reset installs the
// callbacks and must not run while a request is in progress.

#include <atomic>
#include <mutex>

#include "foundation/memorymanagement/imemoryreserverimpl.h"

class DefaultMemoryReserverImpl : public IMemoryReserverImpl
{
public:
    void Reset(std::function<void()> purge, std::function<void()> freeMemory) override;
    bool Reserve(uint64_t bytes) override;
    void SetLimit(uint64_t bytes) override;
    void Release(uint64_t bytes) override;
    uint64_t GetLimit() const override;
    uint64_t GetUsed() const override;

private:
    enum class Grant
    {
        GRANTED,
        WAIT,
        REFUSED,
    };
    // Adds the request to the bytes in use when it fits.
    Grant TryReserve(uint64_t bytes);

    mutable std::mutex m_mutex;
    // The limit and the bytes in use: written under m_mutex, atomic so that the checks and
    // readers that need no consistent pair can read them without it.
    std::atomic<uint64_t> m_cacheSize{0};
    std::atomic<uint64_t> m_memoryInUse{0};
    std::function<void()> m_purge;
    std::function<void()> m_freeMemory;
};
