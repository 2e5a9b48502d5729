#include "foundation/memorymanagement/defaultmemoryreserverimpl.h"

#include <cinttypes>
#include <thread>

#include "misc/systeminfo.h"
#include "profiler/profiler.h"
#include "sbframework/sbassert.h"
#include "sbframework/sblog.h"

namespace
{

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(10);

// One site for the whole process, so "Ignore" silences it for the rest of the run.
void ReportImpossibleRequest(uint64_t additionalSpace, uint64_t cacheSize)
{
    LVASSERT(additionalSpace < cacheSize, "Critical error. Trying to allocate more memory than allowed");
}

} // namespace

void DefaultMemoryReserverImpl::Reset(std::function<void()> purge, std::function<void()> freeMemory)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_memoryInUse.store(0);
        Profiler::Instance().SetReservedMemory(0);
    }
    m_purge = std::move(purge);
    m_freeMemory = std::move(freeMemory);
}

DefaultMemoryReserverImpl::Grant DefaultMemoryReserverImpl::TryReserve(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t cacheSize = m_cacheSize.load();
    if (cacheSize != 0 && bytes >= cacheSize)
        return Grant::REFUSED;
    const uint64_t inUse = m_memoryInUse.load();
    // inUse + bytes < cacheSize, written so that it cannot overflow.
    if (inUse >= cacheSize || bytes >= cacheSize - inUse)
        return Grant::WAIT;
    m_memoryInUse.store(inUse + bytes);
    // Reported under the mutex (a plain store), so the profiler's figure is never stale.
    Profiler::Instance().SetReservedMemory(inUse + bytes);
    return Grant::GRANTED;
}

bool DefaultMemoryReserverImpl::Reserve(uint64_t bytes)
{
    // An impossible request is refused before the owner is asked to purge anything for it.
    const uint64_t cacheSize = GetLimit();
    if (cacheSize != 0 && bytes >= cacheSize)
    {
        ReportImpossibleRequest(bytes, cacheSize);
        return false;
    }
    if (m_purge)
        m_purge();
    Grant grant = TryReserve(bytes);
    if (grant == Grant::WAIT)
    {
        const MemoryStatus status = GetMemoryStatus();
        Print(LOG_INFO,
              "Memory budget: waiting to reserve %" PRIu64 " bytes; %" PRIu64 " of %" PRIu64 " bytes in use, %" PRIu64
              " bytes of RAM available",
              bytes, GetUsed(), GetLimit(), status.availablePhysical);
    }
    while (grant == Grant::WAIT)
    {
        if (m_freeMemory)
            m_freeMemory();
        grant = TryReserve(bytes);
        if (grant == Grant::WAIT)
            std::this_thread::sleep_for(POLL_INTERVAL);
    }
    if (grant == Grant::REFUSED)
    {
        // The limit was lowered below the request while it waited.
        ReportImpossibleRequest(bytes, GetLimit());
        return false;
    }
    return true;
}

void DefaultMemoryReserverImpl::SetLimit(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cacheSize.store(bytes);
}

void DefaultMemoryReserverImpl::Release(uint64_t bytes)
{
    bool tooMuch = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint64_t inUse = m_memoryInUse.load();
        // After a Reset, reservations granted before it give back bytes no longer counted.
        tooMuch = bytes > inUse;
        m_memoryInUse.store(tooMuch ? 0 : inUse - bytes);
        Profiler::Instance().SetReservedMemory(m_memoryInUse.load());
    }
    if (tooMuch)
        Print(LOG_WARNING, "Memory budget: %" PRIu64 " bytes released, more than were in use", bytes);
}

uint64_t DefaultMemoryReserverImpl::GetLimit() const
{
    return m_cacheSize.load();
}

uint64_t DefaultMemoryReserverImpl::GetUsed() const
{
    return m_memoryInUse.load();
}
