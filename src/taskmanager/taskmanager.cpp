#include "taskmanager/taskmanager.h"

#include <cassert>
#include <exception>
#include <future>

#include "profiler/profiler.h"
#include "sbframework/sblog.h"

namespace
{

// Runs a work function; a throwing one must not take its worker (and the process) down.
void RunWork(TaskManager::Task& task)
{
    try
    {
        task.m_work(task.m_completion);
    }
    catch (const std::exception& error)
    {
        Print(LOG_ERROR, "A task's work function failed: %s", error.what());
        task.m_completion = nullptr;
    }
    catch (...)
    {
        Print(LOG_ERROR, "A task's work function failed with an unknown exception");
        task.m_completion = nullptr;
    }
}

} // namespace

TaskManager& TaskManager::GetInstance()
{
    static TaskManager instance;
    return instance;
}

unsigned TaskManager::DefaultWorkerCount(unsigned hardwareThreads)
{
    // One hardware thread stays free for the main (render) thread.
    return hardwareThreads > 1 ? hardwareThreads - 1 : 1;
}

TaskManager::TaskManager() : TaskManager(DefaultWorkerCount(std::thread::hardware_concurrency())) {}

TaskManager::TaskManager(unsigned workerCount)
{
    SetWorkerCount(workerCount);
}

TaskManager::~TaskManager()
{
    Stop();
}

void TaskManager::Enqueue(TaskPtr task, bool atFront)
{
    if (!task || !task->m_work)
    {
        Print(LOG_WARNING, "TaskManager: a task without a work function was dropped");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // Checked under the queue mutex, so nothing slips into the queue after Stop emptied it.
        if (!m_stop.load())
        {
            if (atFront)
                m_queue.push_front(std::move(task));
            else
                m_queue.push_back(std::move(task));
            // Workers that are awake take the task anyway; signalling them is a wasted wake-up.
            if (!m_sleepers.empty())
            {
                Sleeper* latest = m_sleepers.back();
                m_sleepers.pop_back();
                latest->signalled = true;
                latest->wake.notify_one();
            }
        }
    }
    // Stopping: the task is destroyed here, unrun, outside the lock.
    task.reset();
}

void TaskManager::WakeSleepersLocked()
{
    for (Sleeper* sleeper : m_sleepers)
        sleeper->wake.notify_one();
}

void TaskManager::AddTask(TaskPtr task)
{
    Enqueue(std::move(task), false);
}

void TaskManager::AddPriorityTask(TaskPtr task)
{
    Enqueue(std::move(task), true);
}

void TaskManager::AddMainThreadTask(std::function<void()> callable)
{
    if (!callable)
    {
        Print(LOG_WARNING, "TaskManager: an empty main-thread task was dropped");
        return;
    }
    std::lock_guard<std::mutex> lock(m_mainThreadMutex);
    m_mainThreadList.push_back(std::move(callable));
}

void TaskManager::Update()
{
    // Each list is taken whole and run without its mutex held, so workers never stall on a
    // slow completion and a step may queue more work (it runs at the next Update).
    std::deque<TaskPtr> finished;
    {
        std::lock_guard<std::mutex> lock(m_finishedMutex);
        finished.swap(m_finished);
    }
    for (TaskPtr& task : finished)
    {
        task->m_completion();
        task.reset();
    }

    std::deque<std::function<void()>> callables;
    {
        std::lock_guard<std::mutex> lock(m_mainThreadMutex);
        callables.swap(m_mainThreadList);
    }
    for (std::function<void()>& callable : callables)
    {
        callable();
        callable = nullptr;
    }
}

void TaskManager::UpdateOne()
{
    TaskPtr task;
    {
        std::lock_guard<std::mutex> lock(m_finishedMutex);
        if (!m_finished.empty())
        {
            task = std::move(m_finished.front());
            m_finished.pop_front();
        }
    }
    if (task)
    {
        task->m_completion();
        task.reset();
    }

    std::function<void()> callable;
    {
        std::lock_guard<std::mutex> lock(m_mainThreadMutex);
        if (!m_mainThreadList.empty())
        {
            callable = std::move(m_mainThreadList.front());
            m_mainThreadList.pop_front();
        }
    }
    if (callable)
        callable();
}

bool TaskManager::IsIdleLocked() const
{
    return m_queue.empty() && m_activeWorkers.load() == 0;
}

void TaskManager::WaitUntilIdle()
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    // Without workers nothing would ever empty the queue.
    m_idle.wait(lock, [this] { return IsIdleLocked() || m_stop.load() || m_workerCount == 0; });
}

void TaskManager::SetWorkerCount(unsigned count)
{
    if (!m_workers.empty())
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        // Waiting for the queue too, not only for busy workers, lets everything queued so far
        // run before the workers change.
        m_idle.wait(lock, [this] { return IsIdleLocked() || m_stop.load(); });
        // The workers leave without taking another task; whatever is queued from now on
        // stays queued for the new workers.
        m_retiring = true;
        WakeSleepersLocked();
    }
    for (Worker& worker : m_workers)
        worker.thread.join();
    m_workers.clear();

    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_retiring = false;
    }
    std::vector<std::future<uint32_t>> ids;
    m_workers.reserve(count);
    for (unsigned i = 0; i < count; ++i)
    {
        std::promise<uint32_t> idPromise;
        ids.push_back(idPromise.get_future());
        m_workers.push_back(Worker{std::thread(
                                       [this, idPromise = std::move(idPromise)]() mutable
                                       {
                                           const uint32_t id = Profiler::CurrentThreadId();
                                           idPromise.set_value(id);
                                           WorkerLoop(id);
                                       }),
                                   0});
    }
    for (unsigned i = 0; i < count; ++i)
        m_workers[i].id = ids[i].get();
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_workerCount = count;
    }
    // Waiters that saw no workers re-check; the new workers take what is queued before they
    // first wait.
    m_idle.notify_all();
}

void TaskManager::Stop()
{
    if (m_workers.empty())
        return;
    std::deque<TaskPtr> discarded;
    std::deque<TaskPtr> discardedFinished;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stop.store(true);
        discarded.swap(m_queue);
        // The flag is set first: a worker finishing now either sees it (under the finished
        // mutex) and drops its task, or has listed the task before this swap.
        std::lock_guard<std::mutex> finishedLock(m_finishedMutex);
        discardedFinished.swap(m_finished);
        // A worker busy with a task sees the flag before it would wait again.
        WakeSleepersLocked();
    }
    m_idle.notify_all();
    // Destroyed now, with no lock held, while the workers finish what they run.
    discarded.clear();
    discardedFinished.clear();
    for (Worker& worker : m_workers)
        worker.thread.join();
    m_workers.clear();
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_workerCount = 0;
        m_stop.store(false);
    }
    m_idle.notify_all();
}

void TaskManager::ClearQueue()
{
    std::deque<TaskPtr> discarded;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        discarded.swap(m_queue);
    }
    m_idle.notify_all();
}

std::vector<uint32_t> TaskManager::GetWorkerThreadIds() const
{
    std::vector<uint32_t> ids;
    ids.reserve(m_workers.size());
    for (const Worker& worker : m_workers)
        ids.push_back(worker.id);
    return ids;
}

void TaskManager::WorkerLoop(uint32_t id)
{
    Profiler& profiler = Profiler::Instance();
    Sleeper sleeper;
    std::unique_lock<std::mutex> lock(m_queueMutex);
    for (;;)
    {
        while (m_queue.empty() && !m_stop.load() && !m_retiring)
        {
            sleeper.signalled = false;
            m_sleepers.push_back(&sleeper);
            sleeper.wake.wait(lock, [&] { return sleeper.signalled || m_stop.load() || m_retiring; });
            // Woken for the flags, the worker is still listed.
            if (!sleeper.signalled)
                std::erase(m_sleepers, &sleeper);
        }
        if (m_stop.load() || m_retiring)
            break;
        TaskPtr task = std::move(m_queue.front());
        m_queue.pop_front();
        m_activeWorkers.fetch_add(1);
        lock.unlock();

        profiler.SetThreadState(id, Profiler::THREAD_WORKING);
        RunWork(*task);
        profiler.SetThreadState(id, Profiler::THREAD_WAITING);
        if (task->m_completion)
        {
            std::lock_guard<std::mutex> finishedLock(m_finishedMutex);
            if (!m_stop.load())
                m_finished.push_back(std::move(task));
        }
        task.reset(); // a task without completion (or discarded) goes here, with no lock held

        // The task is counted as running until its completion is listed, so WaitUntilIdle
        // followed by Update sees every completion.
        lock.lock();
        const int32_t stillActive = m_activeWorkers.fetch_sub(1) - 1;
        assert(stillActive >= 0 && "m_activeWorkers >= 0");
        if (stillActive == 0 && m_queue.empty())
            m_idle.notify_all();
    }
    lock.unlock();
    m_idle.notify_all();
}
