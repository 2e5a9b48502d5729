#pragma once
// The process-wide profiler's figures: the state of every worker thread, the named thread
// pools, and the memory budget's limit and bytes in use. Task pools and the memory budget
// report here; the profiler window (when there is one) reads it.
//
// Thread safety: every member may be called from any thread at any time.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include <atomic>

class Profiler
{
public:
    enum ThreadState : uint8_t
    {
        THREAD_WAITING = 0,
        THREAD_WORKING = 1,
        THREAD_THROTTLED = 2,
    };

    struct ThreadPool
    {
        std::string name;
        std::vector<uint32_t> threadIds;
    };

    // The process-wide profiler, created on first use; safe from any thread.
    static Profiler& Instance();

    // Records the state of a thread, adding the thread when its id is new.
    void SetThreadState(uint32_t threadId, uint8_t state);
    // Records a named pool; each of its threads starts in THREAD_WAITING.
    void RegisterThreadPool(const std::string& name, const std::vector<uint32_t>& threadIds);
    void SetReservedMemory(uint64_t bytes) { m_reservedMemory.store(bytes, std::memory_order_relaxed); }
    void SetMemoryLimit(uint64_t bytes) { m_memoryLimit.store(bytes, std::memory_order_relaxed); }

    uint64_t GetReservedMemory() const { return m_reservedMemory.load(std::memory_order_relaxed); }
    uint64_t GetMemoryLimit() const { return m_memoryLimit.load(std::memory_order_relaxed); }
    // The state last recorded for the thread, or THREAD_WAITING for an unknown thread.
    uint8_t GetThreadState(uint32_t threadId) const;
    std::map<uint32_t, uint8_t> GetThreadStates() const;
    std::vector<ThreadPool> GetThreadPools() const;

    // A small number that identifies the calling thread in the tables above.
    static uint32_t CurrentThreadId();

private:
    Profiler() = default;

    mutable std::mutex m_mutex;
    std::map<uint32_t, uint8_t> m_threadStates;
    std::vector<ThreadPool> m_threadPools;
    std::atomic<uint64_t> m_reservedMemory{0};
    std::atomic<uint64_t> m_memoryLimit{0};
};
