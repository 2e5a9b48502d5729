#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <stdexcept>

#include "profiler/profiler.h"
#include "taskmanager/taskmanager.h"
#include "testsupport.h"
#include "watchdog.h"

using Task = TaskManager::Task;
using namespace std::chrono_literals;

namespace
{

TaskManager::TaskPtr MakeTask(TaskManager::WorkFunction work)
{
    return std::make_unique<Task>(std::move(work));
}

// A task that does nothing but records its work and, on the main thread, its completion.
TaskManager::TaskPtr RecordingTask(std::vector<std::string>& mainThreadLog, std::string name)
{
    return MakeTask([&mainThreadLog, name](TaskManager::CompletionFunction& done)
                    { done = [&mainThreadLog, name] { mainThreadLog.push_back(name); }; });
}

// Opened by the test; a task waiting on it holds its worker (for at most the watchdog's time).
class Gate
{
public:
    Gate() : m_future(m_promise.get_future().share()) {}
    void Open() { m_promise.set_value(); }
    void Wait() const { m_future.wait(); }

private:
    std::promise<void> m_promise;
    std::shared_future<void> m_future;
};

// Spins (yielding) until the condition holds; the watchdog bounds it.
template <typename Condition> void WaitFor(Condition condition)
{
    while (!condition())
        std::this_thread::yield();
}

class TaskManagerTest : public ::testing::Test
{
protected:
    LvTest::Watchdog m_watchdog{60s};
};

} // namespace

TEST_F(TaskManagerTest, PriorityTaskRunsBeforeEveryWaitingTask)
{
    TaskManager manager;
    manager.SetWorkerCount(1);
    Gate gate;
    std::atomic<bool> holding{false};
    manager.AddTask(MakeTask(
        [&](TaskManager::CompletionFunction&)
        {
            holding = true;
            gate.Wait();
        }));
    WaitFor([&] { return holding.load(); });

    std::vector<int> order; // written by the one worker only
    for (int i = 0; i < 10; ++i)
        manager.AddTask(MakeTask([&order, i](TaskManager::CompletionFunction&) { order.push_back(i); }));
    manager.AddPriorityTask(MakeTask([&order](TaskManager::CompletionFunction&) { order.push_back(-1); }));
    gate.Open();
    manager.WaitUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(TaskManagerTest, CompletionsRunInFinishOrderBeforeMainThreadCallables)
{
    TaskManager manager;
    manager.SetWorkerCount(1); // one worker: B finishes before A
    std::vector<std::string> log;
    manager.AddMainThreadTask([&log] { log.push_back("main 1"); });
    manager.AddTask(RecordingTask(log, "B"));
    manager.AddTask(RecordingTask(log, "A"));
    manager.AddMainThreadTask([&log] { log.push_back("main 2"); });
    manager.WaitUntilIdle();
    EXPECT_TRUE(log.empty()); // nothing runs on the main thread before Update
    manager.Update();
    EXPECT_EQ(log, (std::vector<std::string>{"B", "A", "main 1", "main 2"}));
    manager.Update();
    EXPECT_EQ(log.size(), 4u);
}

// A task after a pause goes to the worker that ran the last one (warm caches and allocator
// arena), while tasks queued together still wake a worker each: four tasks that wait for one
// another finish only when four workers run them side by side.
TEST_F(TaskManagerTest, ALoneTaskWakesTheLatestIdleWorkerAndABurstWakesOneWorkerEach)
{
    constexpr int WORKERS = 4;
    TaskManager manager;
    manager.SetWorkerCount(WORKERS);
    for (int round = 0; round < 3; ++round)
    {
        std::atomic<int> arrived{0};
        for (int i = 0; i < WORKERS; ++i)
            manager.AddTask(MakeTask(
                [&arrived](TaskManager::CompletionFunction&)
                {
                    ++arrived;
                    WaitFor([&arrived] { return arrived.load() >= WORKERS; });
                }));
        manager.WaitUntilIdle();
        EXPECT_EQ(arrived.load(), WORKERS);
    }

    // Every worker has now started and gone to sleep again (a worker still starting would take
    // a task before the one woken for it), so the lone tasks meet a settled pool.
    std::set<std::thread::id> loneRunners;
    for (int i = 0; i < 20; ++i)
    {
        std::thread::id runner;
        manager.AddTask(MakeTask([&runner](TaskManager::CompletionFunction&) { runner = std::this_thread::get_id(); }));
        manager.WaitUntilIdle();
        loneRunners.insert(runner);
    }
    EXPECT_EQ(loneRunners.size(), 1u);
}

TEST_F(TaskManagerTest, TaskWithoutCompletionIsDestroyedByItsWorker)
{
    TaskManager manager;
    auto sentinel = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    manager.AddTask(MakeTask([sentinel, &ran](TaskManager::CompletionFunction&) { ++ran; }));
    manager.WaitUntilIdle();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(sentinel.use_count(), 1); // the task and its captures are gone before Update
    std::vector<std::string> log;
    manager.AddMainThreadTask([&log] { log.push_back("main"); });
    manager.Update();
    EXPECT_EQ(log, (std::vector<std::string>{"main"}));
}

TEST_F(TaskManagerTest, UpdateOneHandlesOneOfEach)
{
    TaskManager manager;
    manager.SetWorkerCount(1);
    std::vector<std::string> log;
    manager.AddTask(RecordingTask(log, "A"));
    manager.AddTask(RecordingTask(log, "B"));
    manager.AddMainThreadTask([&log] { log.push_back("m1"); });
    manager.AddMainThreadTask([&log] { log.push_back("m2"); });
    manager.WaitUntilIdle();
    manager.UpdateOne();
    EXPECT_EQ(log, (std::vector<std::string>{"A", "m1"}));
    manager.UpdateOne();
    manager.UpdateOne();
    EXPECT_EQ(log, (std::vector<std::string>{"A", "m1", "B", "m2"}));
}

TEST_F(TaskManagerTest, MainThreadStepsMayQueueMoreForTheNextUpdate)
{
    TaskManager manager;
    std::vector<std::string> log;
    manager.AddMainThreadTask(
        [&]
        {
            log.push_back("first");
            manager.AddMainThreadTask([&log] { log.push_back("second"); });
        });
    manager.Update();
    EXPECT_EQ(log, (std::vector<std::string>{"first"}));
    manager.Update();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
}

TEST_F(TaskManagerTest, WaitUntilIdleReturnsAtOnceWhenIdleOrWithoutWorkers)
{
    // A wait that blocked would never end: the watchdog ends the test instead.
    LvTest::Watchdog watchdog(std::chrono::seconds(20));
    TaskManager manager;
    manager.WaitUntilIdle();
    manager.Stop();
    std::atomic<bool> ran{false};
    manager.AddTask(MakeTask([&ran](TaskManager::CompletionFunction&) { ran = true; }));
    manager.WaitUntilIdle(); // nothing could ever run it: must not block
    EXPECT_FALSE(ran);
    // The task was kept, not lost: a worker runs it.
    manager.SetWorkerCount(1);
    manager.WaitUntilIdle();
    EXPECT_TRUE(ran);
}

TEST_F(TaskManagerTest, StopWithoutWorkersKeepsTheQueueForNewWorkers)
{
    TaskManager manager;
    manager.Stop();
    EXPECT_TRUE(manager.GetWorkerThreadIds().empty());
    std::vector<std::string> log;
    for (const char* name : {"a", "b", "c"})
        manager.AddTask(RecordingTask(log, name));
    manager.Stop(); // no workers: discards nothing
    manager.SetWorkerCount(2);
    manager.WaitUntilIdle();
    manager.Update();
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(TaskManagerTest, StopDiscardsQueuedAndFinishedTasksAndRefusesNewOnes)
{
    TaskManager manager;
    manager.SetWorkerCount(1);
    std::vector<std::string> log;
    manager.AddTask(RecordingTask(log, "finished before stop"));
    manager.WaitUntilIdle();

    Gate gate;
    std::atomic<bool> holding{false};
    manager.AddTask(MakeTask(
        [&](TaskManager::CompletionFunction& done)
        {
            holding = true;
            gate.Wait();
            done = [&log] { log.push_back("running during stop"); };
        }));
    WaitFor([&] { return holding.load(); });
    auto queuedSentinel = std::make_shared<int>(0);
    std::atomic<int> queuedRan{0};
    for (int i = 0; i < 5; ++i)
        manager.AddTask(MakeTask([queuedSentinel, &queuedRan](TaskManager::CompletionFunction&) { ++queuedRan; }));

    std::thread stopper([&manager] { manager.Stop(); });
    // Stop discards the queued tasks at once, then waits for the held worker; a task added
    // meanwhile is destroyed by AddTask itself.
    WaitFor([&] { return queuedSentinel.use_count() == 1; });
    auto probe = std::make_shared<int>(0);
    manager.AddTask(MakeTask([probe](TaskManager::CompletionFunction&) {}));
    EXPECT_EQ(probe.use_count(), 1);
    gate.Open();
    stopper.join();

    EXPECT_EQ(queuedRan.load(), 0);
    EXPECT_TRUE(manager.GetWorkerThreadIds().empty());
    manager.Update();
    EXPECT_TRUE(log.empty());

    // The manager can be given workers again.
    manager.SetWorkerCount(1);
    manager.AddTask(RecordingTask(log, "after"));
    manager.WaitUntilIdle();
    manager.Update();
    EXPECT_EQ(log, (std::vector<std::string>{"after"}));
}

TEST_F(TaskManagerTest, ClearQueueDiscardsWaitingTasksOnly)
{
    TaskManager manager;
    manager.SetWorkerCount(1);
    Gate gate;
    std::atomic<bool> holding{false};
    std::atomic<int> ran{0};
    manager.AddTask(MakeTask(
        [&](TaskManager::CompletionFunction&)
        {
            holding = true;
            gate.Wait();
            ++ran;
        }));
    WaitFor([&] { return holding.load(); });
    auto sentinel = std::make_shared<int>(0);
    for (int i = 0; i < 5; ++i)
        manager.AddTask(MakeTask([sentinel, &ran](TaskManager::CompletionFunction&) { ++ran; }));
    manager.ClearQueue();
    EXPECT_EQ(sentinel.use_count(), 1);
    gate.Open();
    manager.WaitUntilIdle();
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(TaskManagerTest, SetWorkerCountLosesNothingQueuedOrFinished)
{
    TaskManager manager;
    manager.SetWorkerCount(2);
    std::vector<std::string> log;
    manager.AddTask(RecordingTask(log, "finished"));
    manager.WaitUntilIdle();
    // Queued, with no worker necessarily busy at the moment the count changes.
    std::atomic<int> ran{0};
    for (int i = 0; i < 500; ++i)
        manager.AddTask(MakeTask([&ran](TaskManager::CompletionFunction&) { ++ran; }));
    manager.SetWorkerCount(3);
    EXPECT_EQ(manager.GetWorkerThreadIds().size(), 3u);
    manager.WaitUntilIdle();
    EXPECT_EQ(ran.load(), 500);
    manager.Update();
    EXPECT_EQ(log, (std::vector<std::string>{"finished"}));
}

TEST_F(TaskManagerTest, WorkersReportTheirStateUnderTheirIds)
{
    TaskManager manager;
    manager.SetWorkerCount(3);
    const std::vector<uint32_t> ids = manager.GetWorkerThreadIds();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), 3u);

    std::promise<std::pair<uint32_t, uint8_t>> seen;
    manager.AddTask(MakeTask(
        [&seen](TaskManager::CompletionFunction&)
        {
            const uint32_t self = Profiler::CurrentThreadId();
            seen.set_value({self, Profiler::Instance().GetThreadState(self)});
        }));
    const auto [thread, stateWhileWorking] = seen.get_future().get();
    manager.WaitUntilIdle();
    EXPECT_NE(std::find(ids.begin(), ids.end(), thread), ids.end());
    EXPECT_EQ(stateWhileWorking, Profiler::THREAD_WORKING);
    EXPECT_EQ(Profiler::Instance().GetThreadState(thread), Profiler::THREAD_WAITING);
}

TEST_F(TaskManagerTest, DefaultPoolLeavesOneHardwareThreadFree)
{
    const struct
    {
        unsigned hardware;
        unsigned workers;
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {8, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(TaskManager::DefaultWorkerCount(c.hardware), c.workers) << c.hardware;
    EXPECT_EQ(TaskManager::GetInstance().GetWorkerThreadIds().size(),
              TaskManager::DefaultWorkerCount(std::thread::hardware_concurrency()));
    EXPECT_EQ(&TaskManager::GetInstance(), &TaskManager::GetInstance());
}

TEST_F(TaskManagerTest, EmptyAndThrowingTasksAreReportedNotRun)
{
    LvTest::ScopedLogCapture capture;
    TaskManager manager;
    manager.SetWorkerCount(1);
    manager.AddTask(nullptr);
    manager.AddTask(MakeTask(nullptr));
    manager.AddPriorityTask(MakeTask(nullptr));
    manager.AddMainThreadTask(nullptr);
    std::vector<std::string> log;
    manager.AddTask(MakeTask(
        [&log](TaskManager::CompletionFunction& done)
        {
            done = [&log] { log.push_back("never"); };
            throw std::runtime_error("disk on fire");
        }));
    manager.AddTask(RecordingTask(log, "next"));
    manager.WaitUntilIdle();
    manager.Update();
    EXPECT_EQ(log, (std::vector<std::string>{"next"}));
    const std::string text = capture.Text();
    EXPECT_NE(text.find("W: TaskManager: a task without a work function was dropped"), std::string::npos);
    EXPECT_NE(text.find("W: TaskManager: an empty main-thread task was dropped"), std::string::npos);
    EXPECT_NE(text.find("E: A task's work function failed: disk on fire"), std::string::npos);
}

// Producers queue tasks (some at the front) while the owner changes the worker count and
// runs Update: every task runs once and every completion runs once on the main thread.
TEST_F(TaskManagerTest, StressQueueingWhileTheWorkerCountChanges)
{
    constexpr int PRODUCERS = 4;
    constexpr int TASKS_PER_PRODUCER = 1500;
    TaskManager manager;
    manager.SetWorkerCount(2);
    std::atomic<int> worked{0};
    int completed = 0; // main thread only
    std::atomic<int> producersDone{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p)
        producers.emplace_back(
            [&, p]
            {
                for (int i = 0; i < TASKS_PER_PRODUCER; ++i)
                {
                    auto task = MakeTask(
                        [&worked, &completed](TaskManager::CompletionFunction& done)
                        {
                            ++worked;
                            done = [&completed] { ++completed; };
                        });
                    if ((i + p) % 7 == 0)
                        manager.AddPriorityTask(std::move(task));
                    else
                        manager.AddTask(std::move(task));
                }
                ++producersDone;
            });

    for (unsigned round = 0; producersDone.load() < PRODUCERS || round < 8; ++round)
    {
        manager.SetWorkerCount(1 + round % 4);
        manager.Update();
        if (round % 3 == 0)
            manager.UpdateOne();
    }
    for (auto& producer : producers)
        producer.join();
    manager.WaitUntilIdle();
    manager.Update();
    EXPECT_EQ(worked.load(), PRODUCERS * TASKS_PER_PRODUCER);
    EXPECT_EQ(completed, PRODUCERS * TASKS_PER_PRODUCER);
}
