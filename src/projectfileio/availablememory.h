#pragma once
// ProjectIO::AvailableMemoryGauge: the available physical memory, measured at most every few
// milliseconds. A project's budget asks for it before every reservation, and the system's
// figures take several file reads; a figure a few milliseconds old follows the machine just as
// well.
//
// Thread safety: Get may be called from any thread.

#include <atomic>
#include <cstdint>

#include "misc/systeminfo.h"
#include "sbframework/framestats.h"

namespace ProjectIO
{

class AvailableMemoryGauge
{
public:
    uint64_t Get()
    {
        const uint64_t now = GetTimeMilliseconds();
        const uint64_t measuredAt = m_measuredAt.load();
        if (measuredAt != 0 && now - measuredAt < RefreshMilliseconds)
            return m_available.load();
        const uint64_t available = GetMemoryStatus().availablePhysical;
        m_available.store(available);
        m_measuredAt.store(now == 0 ? 1 : now);
        return available;
    }

private:
    static constexpr uint64_t RefreshMilliseconds = 20;
    std::atomic<uint64_t> m_available{0};
    std::atomic<uint64_t> m_measuredAt{0}; // GetTimeMilliseconds, 0 before the first
};

} // namespace ProjectIO
