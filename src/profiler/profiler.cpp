#include "profiler/profiler.h"

#include <sys/syscall.h>
#include <unistd.h>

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
    m_threadPools.push_back(ThreadPool{name, threadIds});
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
    return m_threadPools;
}

uint32_t Profiler::CurrentThreadId()
{
    // The kernel's thread id: unique among live threads and readable in debuggers and /proc.
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}
