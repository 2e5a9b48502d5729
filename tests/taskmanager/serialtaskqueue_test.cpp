/*
 * Checks that SerialTaskQueue runs callables singly and in order on its one worker, and how
 * WaitUntilIdle and Stop behave while a callable runs, from another thread and from the worker
 * itself. Several tests hold the worker with a callable that blocks on a shared future until the
 * test sets the matching promise, which fixes what is running and what is still queued when the
 * checked call is made.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "profiler/profiler.h"
#include "taskmanager/serialtaskqueue.h"
#include "watchdog.h"

using namespace std::chrono_literals;

namespace
{

class SerialTaskQueueTest : public ::testing::Test
{
protected:
    // The framework builds a new fixture object for each test, so each has its own 60 seconds; a
    // wait that never ends aborts the process.
    LvTest::Watchdog m_watchdog{60s};
};

} // namespace

TEST_F(SerialTaskQueueTest, RunsOneAtATimeInTheOrderAdded)
{
    SerialTaskQueue queue;
    // A plain vector is enough as long as callables do not overlap and the test reads it only
    // after WaitUntilIdle.
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<int> finished{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i)
        queue.AddTask(
            [&, i]
            {
                // fetch_add returns the value before the addition: 0 when this callable is alone,
                // 1 or more when another is still inside.
                if (inside.fetch_add(1) != 0)
                    overlapped = true;
                order.push_back(i);
                // The last callable lingers after its visible work, so that an idle queue
                // reported while it still runs shows.
                if (i == 199)
                    std::this_thread::sleep_for(50ms);
                else
                    std::this_thread::yield();
                inside.fetch_sub(1);
                ++finished;
            });
    queue.WaitUntilIdle();
    // WaitUntilIdle returned only after the last callable finished.
    EXPECT_EQ(finished.load(), 200);
    EXPECT_EQ(inside.load(), 0);
    // ASSERT, not EXPECT: the loop below indexes 200 entries and would read past the end of a
    // shorter vector.
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped.load());
}

// The queue is empty as soon as the worker takes its last callable; it is idle only when that
// callable has returned.
TEST_F(SerialTaskQueueTest, WaitUntilIdleWaitsForTheRunningCallable)
{
    SerialTaskQueue queue;
    std::promise<void> gate;
    // Shared, so that the lambda can capture a copy; a plain std::future can only be moved.
    std::shared_future<void> gateOpened = gate.get_future().share();
    std::promise<void> holding;
    std::atomic<bool> callableDone{false};
    queue.AddTask(
        [&holding, &callableDone, gateOpened]
        {
            holding.set_value();
            gateOpened.wait();
            callableDone = true;
        });
    holding.get_future().wait(); // taken off the queue and running

    std::atomic<bool> doneWhenIdle{false};
    // The wait needs a thread of its own so that the test can see it blocked and then open the
    // gate. Without launch::async it might be deferred, and wait_for would then report neither
    // timeout nor ready.
    std::future<void> waiter = std::async(std::launch::async,
                                          [&]
                                          {
                                              queue.WaitUntilIdle();
                                              // Sampled as soon as the wait returns: a wait that
                                              // ended with the callable still held would leave
                                              // false here.
                                              doneWhenIdle = callableDone.load();
                                          });
    EXPECT_EQ(waiter.wait_for(200ms), std::future_status::timeout) << "returned while the callable still ran";
    gate.set_value();
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
    waiter.get();
    EXPECT_TRUE(doneWhenIdle.load());
}

TEST_F(SerialTaskQueueTest, WorkerReportsWorkingUnderItsId)
{
    SerialTaskQueue queue;
    const std::vector<uint32_t> ids = queue.GetWorkerThreadIds();
    ASSERT_EQ(ids.size(), 1u);
    std::promise<std::pair<uint32_t, uint8_t>> seen;
    queue.AddTask(
        [&seen]
        {
            // Read inside the callable, the one place where the worker is certain to be working.
            const uint32_t self = Profiler::CurrentThreadId();
            seen.set_value({self, Profiler::Instance().GetThreadState(self)});
        });
    const auto [thread, state] = seen.get_future().get();
    // The promise is set while the callable is still running, so the waiting state can be expected
    // only after this.
    queue.WaitUntilIdle();
    EXPECT_EQ(thread, ids[0]);
    EXPECT_EQ(state, Profiler::THREAD_WORKING);
    EXPECT_EQ(Profiler::Instance().GetThreadState(ids[0]), Profiler::THREAD_WAITING);
}

TEST_F(SerialTaskQueueTest, StopDiscardsWaitingCallablesAndLaterOnes)
{
    SerialTaskQueue queue;
    std::promise<void> gate;
    std::shared_future<void> gateOpened = gate.get_future().share();
    std::promise<void> holding;
    queue.AddTask(
        [&holding, gateOpened]
        {
            holding.set_value();
            gateOpened.wait();
        });
    // Ensures that Stop meets this callable running and not waiting, with the five below queued
    // behind it.
    holding.get_future().wait();
    // Each queued lambda holds a copy, so a use count back at 1 shows that all their captures are
    // destroyed.
    auto sentinel = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i)
        queue.AddTask([sentinel, &ran] { ++ran; });

    // Stop waits for the held worker, and this thread has to open the gate; calling Stop here
    // directly would deadlock.
    std::thread stopper([&queue] { queue.Stop(); });
    // Once the waiting callables are destroyed, Stop waits for the held worker.
    while (sentinel.use_count() > 1)
        std::this_thread::yield();
    gate.set_value();
    stopper.join();

    EXPECT_EQ(ran.load(), 0);
    EXPECT_TRUE(queue.GetWorkerThreadIds().empty());
    auto late = std::make_shared<int>(0);
    queue.AddTask([late, &ran] { ++ran; });
    EXPECT_EQ(late.use_count(), 1); // destroyed unrun: there is no worker any more
    // These two calls pass by returning: a stopped queue has no worker left that could end a wait.
    queue.WaitUntilIdle();
    queue.Stop();
}

TEST_F(SerialTaskQueueTest, StopFromTheWorkerStopsTheQueueAndReturns)
{
    // Declared outside the block so that it outlives the worker, which may still add to it until
    // the queue's destructor has joined.
    std::atomic<int> ran{0};
    {
        SerialTaskQueue queue;
        std::promise<void> gate;
        std::shared_future<void> gateOpened = gate.get_future().share();
        queue.AddTask(
            [&queue, gateOpened, &ran]
            {
                gateOpened.wait(); // everything below is queued by now
                queue.Stop();
                // Reached only if Stop, called on the worker, does not wait for that same worker
                // to end.
                ++ran;
            });
        for (int i = 0; i < 3; ++i)
            queue.AddTask([&ran] { ran += 100; });
        gate.set_value();
        queue.WaitUntilIdle(); // returns once stopped
    }                          // the destructor joins the worker
    // Each of the three queued callables would have added 100, so 101 would mean that one of them
    // ran after the stop.
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(SerialTaskQueueTest, StressManyProducers)
{
    SerialTaskQueue queue;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    int total = 0; // only the worker writes it
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back(
            [&]
            {
                for (int i = 0; i < 1000; ++i)
                    queue.AddTask(
                        [&]
                        {
                            if (inside.fetch_add(1) != 0)
                                overlapped = true;
                            ++total;
                            inside.fetch_sub(1);
                        });
            });
    // Joined before the idle wait, because the queue can fall idle for a moment while producers
    // still have callables to add.
    for (auto& producer : producers)
        producer.join();
    queue.WaitUntilIdle();
    // 4 producers times 1000 callables. The increment is not atomic, so overlapping callables
    // could also lose counts here.
    EXPECT_EQ(total, 4000);
    EXPECT_FALSE(overlapped.load());
}
