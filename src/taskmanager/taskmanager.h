#pragma once
// TaskManager: a pool of worker threads. Tasks are queued from any thread and run on a
// worker; a task's work function may leave a completion step, which runs later on the main
// thread when the main loop calls Update once per frame. GetInstance is the program-wide
// pool; owners that want their work kept apart build private ones and may label them in the
// profiler with GetWorkerThreadIds. Each worker reports Working to the profiler while a task
// runs and Waiting otherwise.
//
// Thread safety:
// - AddTask, AddPriorityTask, AddMainThreadTask, ClearQueue and WaitUntilIdle may be called
//   from any thread, workers included.
// - Update and UpdateOne run completion steps and main-thread callables on the calling thread
//   (the main thread); call them from one thread at a time.
// - SetWorkerCount, Stop, GetWorkerThreadIds and the destructor belong to the owner: one
//   thread at a time, never a worker of this manager (joining a worker from itself fails
//   with the standard resource-deadlock error).
// Work functions must not throw; one that does is logged as an error and its completion is
// dropped.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TaskManager
{
public:
    using CompletionFunction = std::function<void()>;
    // Runs on a worker; may set the completion function it is given, which then runs on the
    // main thread.
    using WorkFunction = std::function<void(CompletionFunction&)>;

    // One unit of work, owned by the manager from the moment it is handed over. The manager
    // destroys it after its completion ran, after its work ran when no completion was set, or
    // unrun when it is discarded.
    struct Task
    {
        explicit Task(WorkFunction work) : m_work(std::move(work)) {}
        WorkFunction m_work;
        CompletionFunction m_completion;
    };
    using TaskPtr = std::unique_ptr<Task>;

    // The program-wide manager, built on first use (thread-safe), destroyed at exit.
    static TaskManager& GetInstance();

    // Starts one worker less than the hardware threads, at least one.
    TaskManager();
    // Starts workerCount workers (none: queued tasks wait for SetWorkerCount).
    explicit TaskManager(unsigned workerCount);
    // Stop, then releases everything; main-thread callables still listed are dropped unrun.
    virtual ~TaskManager();
    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    // Workers the constructor starts on a machine with `hardwareThreads` threads (0 when
    // unknown).
    static unsigned DefaultWorkerCount(unsigned hardwareThreads);

    // Queues the task at the back and wakes one worker. While Stop runs, the task is
    // destroyed unrun. A null task or one without a work function is dropped with a warning.
    void AddTask(TaskPtr task);
    // As AddTask, but at the front: the next task a worker takes.
    void AddPriorityTask(TaskPtr task);
    // Lists a callable for the next Update on the main thread; wakes no worker. An empty
    // callable is dropped with a warning.
    void AddMainThreadTask(std::function<void()> callable);

    // Main thread, once per frame: runs the completion step of every finished task in the
    // order they finished, then every main-thread callable in the order they were added.
    // Work that finishes or is listed meanwhile waits for the next call.
    virtual void Update();
    // As Update, for at most one finished task and at most one main-thread callable.
    void UpdateOne();

    // Blocks until the queue is empty and no worker runs a task (the completions of all
    // finished tasks are then listed for Update), or the manager is stopping, or it has no
    // workers to run what is queued.
    void WaitUntilIdle();
    // Replaces the workers by `count` new ones. Waits first until the pool is idle; nothing
    // queued or finished is lost: tasks queued meanwhile run on the new workers.
    // REQUIRES: owner thread, not a worker of this manager.
    void SetWorkerCount(unsigned count);
    // Discards every queued task and every uncompleted finished task, stops and joins the
    // workers. Without workers it does nothing (queued tasks then wait for SetWorkerCount).
    // The main-thread list is kept. REQUIRES: owner thread, not a worker of this manager.
    void Stop();
    // Discards every task still in the queue.
    void ClearQueue();
    // The workers' profiler thread ids, in worker order.
    std::vector<uint32_t> GetWorkerThreadIds() const;

private:
    struct Worker
    {
        std::thread thread;
        uint32_t id = 0;
    };

    void Enqueue(TaskPtr task, bool atFront);
    void WorkerLoop(uint32_t id);
    bool IsIdleLocked() const;
    // REQUIRES: m_queueMutex held. Wakes every waiting worker to look at the stop and retire
    // flags.
    void WakeSleepersLocked();

    std::mutex m_finishedMutex;
    std::mutex m_mainThreadMutex;
    std::deque<TaskPtr> m_finished;                     // guarded by m_finishedMutex
    std::deque<std::function<void()>> m_mainThreadList; // guarded by m_mainThreadMutex
    // Set while Stop runs: adding destroys tasks and workers leave.
    std::atomic<bool> m_stop{false};
    // Workers running a work function; changed under m_queueMutex.
    std::atomic<int32_t> m_activeWorkers{0};
    std::deque<TaskPtr> m_queue; // guarded by m_queueMutex
    std::vector<Worker> m_workers;
    // Guarded by m_queueMutex: SetWorkerCount asks the current workers to leave without
    // taking more tasks; the number of workers that will take tasks; and how many sleep.
    bool m_retiring = false;
    size_t m_workerCount = 0;
    // A worker waiting for work, on its own stack; signalled (and taken off the list) under
    // m_queueMutex only, so that no signal reaches one that has left.
    struct Sleeper
    {
        std::condition_variable wake;
        bool signalled = false;
    };
    // Guarded by m_queueMutex: the workers waiting for work, the one that went to sleep last
    // at the back. A new task wakes that one: it ran the last task, so its caches and its
    // allocator arena still hold what a similar task uses next, where the longest-idle
    // worker (the order the system wakes waiters in) starts cold, often on a processor that
    // has to be woken first.
    std::vector<Sleeper*> m_sleepers;
    std::mutex m_queueMutex;
    std::condition_variable m_idle;
};
