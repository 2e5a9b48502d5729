#include "taskmanager/serialtaskqueue.h"

#include <exception>
#include <future>

#include "profiler/profiler.h"
#include "sbframework/sblog.h"

SerialTaskQueue::SerialTaskQueue()
{
    std::promise<uint32_t> idPromise;
    std::future<uint32_t> id = idPromise.get_future();
    {
        // The worker waits for this mutex before it runs anything, so m_workerThread is set
        // before any callable could ask for it.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_worker = std::thread(
            [this, idPromise = std::move(idPromise)]() mutable
            {
                idPromise.set_value(Profiler::CurrentThreadId());
                WorkerLoop();
            });
        m_workerThread = m_worker.get_id();
    }
    m_workerId = id.get();
}

SerialTaskQueue::~SerialTaskQueue()
{
    Stop();
}

void SerialTaskQueue::AddTask(std::function<void()> task)
{
    if (!task)
    {
        Print(LOG_WARNING, "SerialTaskQueue: an empty task was dropped");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (!m_stop.load())
            m_queue.push_back(std::move(task));
    }
    if (task)
        return; // stopped: destroyed here, unrun
    m_workAvailable.notify_one();
}

void SerialTaskQueue::WaitUntilIdle()
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    m_idle.wait(lock, [this] { return (m_queue.empty() && !m_busy.load()) || m_stop.load(); });
}

void SerialTaskQueue::Stop()
{
    const bool onWorker = std::this_thread::get_id() == m_workerThread;
    if (!onWorker && !m_worker.joinable())
        return;
    std::deque<std::function<void()>> discarded;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stop.store(true);
        discarded.swap(m_queue);
    }
    m_workAvailable.notify_all();
    m_idle.notify_all();
    discarded.clear(); // destroyed now, with no lock held
    if (onWorker)
        return; // the worker leaves once its callable returns
    m_worker.join();
    // The stop flag stays set: with no worker left, anything added later would never run.
}

std::vector<uint32_t> SerialTaskQueue::GetWorkerThreadIds() const
{
    if (!m_worker.joinable())
        return {};
    return {m_workerId};
}

void SerialTaskQueue::WorkerLoop()
{
    Profiler& profiler = Profiler::Instance();
    const uint32_t id = Profiler::CurrentThreadId();
    std::unique_lock<std::mutex> lock(m_queueMutex);
    for (;;)
    {
        m_workAvailable.wait(lock, [this] { return !m_queue.empty() || m_stop.load(); });
        if (m_stop.load())
            break;
        std::function<void()> task = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy.store(true);
        lock.unlock();

        profiler.SetThreadState(id, Profiler::THREAD_WORKING);
        try
        {
            task();
        }
        catch (const std::exception& error)
        {
            Print(LOG_ERROR, "A serial task failed: %s", error.what());
        }
        catch (...)
        {
            Print(LOG_ERROR, "A serial task failed with an unknown exception");
        }
        task = nullptr; // released before the queue counts as idle
        profiler.SetThreadState(id, Profiler::THREAD_WAITING);

        lock.lock();
        m_busy.store(false);
        if (m_queue.empty())
            m_idle.notify_all();
    }
    lock.unlock();
    m_idle.notify_all();
}
