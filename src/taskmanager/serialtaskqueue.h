#pragma once
// SerialTaskQueue: one worker thread that runs its callables strictly one after another, in
// the order they were added (a project file's input and output, for instance). The worker
// reports Working to the profiler while a callable runs and Waiting otherwise. The queue runs
// from construction until Stop; after Stop, added callables are destroyed unrun.
//
// Thread safety: AddTask and WaitUntilIdle may be called from any thread; Stop from any
// thread, the worker included (then it only stops the queue and returns, and the worker is
// joined by a later Stop or the destructor). The destructor must not run on the worker.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class SerialTaskQueue
{
public:
    // Starts the worker at once.
    SerialTaskQueue();
    // Stop, then releases everything. REQUIRES: not called on the worker.
    ~SerialTaskQueue();
    SerialTaskQueue(const SerialTaskQueue&) = delete;
    SerialTaskQueue& operator=(const SerialTaskQueue&) = delete;

    // Appends the callable and wakes the worker. Once stopped, the callable is destroyed
    // unrun; an empty callable is dropped with a warning.
    void AddTask(std::function<void()> task);
    // Blocks until the queue is empty and the worker is not running a callable, or the
    // queue is stopped.
    void WaitUntilIdle();
    // Discards what waits and stops the worker (joining it unless called on it).
    void Stop();
    // The worker's profiler thread id; empty once the worker has been joined.
    std::vector<uint32_t> GetWorkerThreadIds() const;

private:
    void WorkerLoop();

    std::atomic<bool> m_stop{false};
    // The worker is running a callable; changed under m_queueMutex.
    std::atomic<bool> m_busy{false};
    std::deque<std::function<void()>> m_queue; // guarded by m_queueMutex
    std::thread m_worker;
    // Written once by the constructor under m_queueMutex, before the worker takes anything.
    std::thread::id m_workerThread;
    uint32_t m_workerId = 0;
    std::mutex m_queueMutex;
    std::condition_variable m_workAvailable;
    std::condition_variable m_idle;
};
