#include "sbframework/framestats.h"

#include <time.h>

namespace SB
{

namespace
{
// Constant-initialised, so it is zero before any code runs and usable from any static
// initialiser.
constinit FrameStats g_frameStats;
} // namespace

FrameStats& FrameStats::GetInstance()
{
    return g_frameStats;
}

void FrameStats::AddDrawCall()
{
    m_drawCalls.store(m_drawCalls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void FrameStats::AddTriangles(int32_t count)
{
    m_primitives.store(m_primitives.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
}

void FrameStats::EndFrame(float elapsedSeconds)
{
    ++m_frames;
    m_seconds += elapsedSeconds;
    if (m_seconds > 1.0f)
    {
        m_framesPerSecond.store(float(m_frames) / m_seconds, std::memory_order_relaxed);
        m_frames = 0;
        m_seconds = 0.0f;
    }
    m_lastDrawCalls.store(m_drawCalls.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_lastPrimitives.store(m_primitives.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_drawCalls.store(0, std::memory_order_relaxed);
    m_primitives.store(0, std::memory_order_relaxed);
}

} // namespace SB

namespace
{
// Seconds and nanoseconds are kept apart, so the conversion is exact for any uptime.
timespec MonotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}
} // namespace

uint64_t GetTimeMicroseconds()
{
    const timespec now = MonotonicNow();
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

uint64_t GetTimeMilliseconds()
{
    const timespec now = MonotonicNow();
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}
