/*
 * Keeps the thread and pool tables that workers report to, and supplies the arithmetic behind the
 * button rows and memory graphs. One mutex guards both tables, and readers receive copies, so they
 * can go through them without holding the lock. GraphHistory takes no lock of its own.
 */
#include "profiler/profiler.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>

Profiler& Profiler::Instance()
{
    static Profiler instance;
    return instance;
}

void Profiler::SetThreadState(uint32_t threadId, uint8_t state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threadStates[threadId] = state;
}

void Profiler::RegisterThreadPool(const std::string& name, const std::vector<uint32_t>& threadIds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threadPools[name] = threadIds;
    for (uint32_t id : threadIds)
        m_threadStates[id] = THREAD_WAITING;
}

uint8_t Profiler::GetThreadState(uint32_t threadId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_threadStates.find(threadId);
    return it == m_threadStates.end() ? uint8_t(THREAD_WAITING) : it->second;
}

std::map<uint32_t, uint8_t> Profiler::GetThreadStates() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threadStates;
}

std::vector<Profiler::ThreadPool> Profiler::GetThreadPools() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ThreadPool> pools;
    for (const auto& [name, ids] : m_threadPools)
        pools.push_back(ThreadPool{name, ids});
    return pools;
}

uint32_t Profiler::CurrentThreadId()
{
    // The kernel's thread id: unique among live threads and readable in debuggers and /proc.
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

const char* Profiler::ThreadStateName(uint8_t state)
{
    switch (state)
    {
    case THREAD_WORKING:
        return "Working";
    case THREAD_THROTTLED:
        return "Throttled";
    // Any value outside the enum also reads as waiting.
    default:
        return "Waiting";
    }
}

bool Profiler::EndsButtonRow(int i, int count)
{
    // With count 10 there are 3 columns, so threads 2, 5 and 8 end rows. The clamps keep a zero or
    // negative count at one column, avoiding a modulo by zero.
    const int columns = std::max(1, int(std::floor(std::sqrt(double(std::max(count, 0))))));
    return i % columns == columns - 1;
}

bool Profiler::GraphHistory::Sample(double time, const std::array<float, SERIES_COUNT>& current)
{
    // The first call only starts the clock: time then equals nextSample, so no sample is taken.
    if (nextSample == 0.0)
        nextSample = time;
    if (!(time > nextSample))
        return false;
    for (int series = 0; series < SERIES_COUNT; ++series)
        values[size_t(series)][size_t(writeIndex)] = current[size_t(series)];
    // Advancing by the fixed step, not from time, lets later calls catch up after a slow frame.
    nextSample += SAMPLE_SECONDS;
    // Once the ring is full this index marks the oldest value; after 399 it returns to 0.
    writeIndex = (writeIndex + 1) % HISTORY;
    return true;
}
