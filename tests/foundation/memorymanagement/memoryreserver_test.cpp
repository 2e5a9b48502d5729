#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "foundation/memorymanagement/memoryreserver.h"
#include "profiler/profiler.h"
#include "testsupport.h"

using namespace std::chrono_literals;

namespace
{

constexpr auto DEADLINE = 30s;
// A limit every request fits in: raising the limit to it ends any wait.
constexpr uint64_t UNBLOCK_LIMIT = uint64_t(1) << 62;

// Requests a reservation on a thread of its own, so that the test can watch it wait. Every
// wait here is bounded: on its deadline the test fails, and the destructor raises the limit
// so the request ends.
class Requester
{
public:
    Requester(MemoryReserver& reserver, uint64_t bytes) : m_reserver(reserver)
    {
        m_thread = std::thread(
            [this, bytes]
            {
                m_threadId = Profiler::CurrentThreadId();
                m_started = true;
                MemoryReservation reservation = m_reserver.Reserve(bytes);
                m_promise.set_value(std::move(reservation));
            });
        m_future = m_promise.get_future();
    }
    ~Requester()
    {
        if (m_future.valid() && m_future.wait_for(0s) != std::future_status::ready)
            m_reserver.SetLimit(UNBLOCK_LIMIT);
        m_thread.join();
    }

    // The reservation, once granted (or refused); fails the test after the deadline.
    MemoryReservation Get()
    {
        if (m_future.wait_for(DEADLINE) != std::future_status::ready)
        {
            ADD_FAILURE() << "the request was not granted";
            m_reserver.SetLimit(UNBLOCK_LIMIT);
        }
        return m_future.get();
    }
    uint32_t ThreadId() const
    {
        while (!m_started)
            std::this_thread::yield();
        return m_threadId;
    }

private:
    MemoryReserver& m_reserver;
    std::promise<MemoryReservation> m_promise;
    std::future<MemoryReservation> m_future;
    std::atomic<uint32_t> m_threadId{0};
    std::atomic<bool> m_started{false};
    std::thread m_thread;
};

// Waits (bounded) until the condition holds; false on the deadline.
template <typename Condition> bool Eventually(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + DEADLINE;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A budget whose callbacks count their calls.
struct CountingBudget
{
    std::atomic<int> purges{0};
    std::atomic<int> freeCalls{0};
    MemoryReserver reserver{[this] { ++purges; }, [this] { ++freeCalls; }};
};

} // namespace

TEST(MemoryReserver, GrantsWhileInUsePlusRequestStaysBelowTheLimit)
{
    CountingBudget budget;
    budget.reserver.SetLimit(1000);
    EXPECT_EQ(Profiler::Instance().GetMemoryLimit(), 1000u);
    MemoryReservation held = budget.reserver.Reserve(600);
    EXPECT_EQ(budget.purges.load(), 1);
    {
        Requester fits(budget.reserver, 399);
        EXPECT_EQ(fits.Get().GetSize(), 399u);
    }
    EXPECT_EQ(budget.reserver.GetUsed(), 600u);
    EXPECT_EQ(budget.freeCalls.load(), 0);

    // 600 + 400 is not below 1000: the request waits, calling the free-memory callback each
    // cycle, and shows as Throttled until a release makes room.
    Requester waits(budget.reserver, 400);
    EXPECT_TRUE(Eventually([&] { return budget.freeCalls.load() >= 2; }));
    EXPECT_EQ(Profiler::Instance().GetThreadState(waits.ThreadId()), Profiler::THREAD_THROTTLED);
    EXPECT_EQ(budget.reserver.GetUsed(), 600u);
    held = MemoryReservation();
    MemoryReservation granted = waits.Get();
    EXPECT_EQ(granted.GetSize(), 400u);
    EXPECT_EQ(budget.reserver.GetUsed(), 400u);
    EXPECT_EQ(Profiler::Instance().GetReservedMemory(), 400u);
    EXPECT_EQ(Profiler::Instance().GetThreadState(waits.ThreadId()), Profiler::THREAD_WORKING);
}

TEST(MemoryReserver, WithoutALimitEveryRequestWaitsForOne)
{
    CountingBudget budget;
    Requester waits(budget.reserver, 1);
    EXPECT_TRUE(Eventually([&] { return budget.freeCalls.load() >= 2; }));
    budget.reserver.SetLimit(100);
    EXPECT_EQ(waits.Get().GetSize(), 1u);
}

TEST(MemoryReserver, RequestOfTheWholeLimitOrMoreIsRefusedAtOnce)
{
    for (uint64_t request : {uint64_t(1000), uint64_t(5000), UNBLOCK_LIMIT * 3})
    {
        LvTest::ScopedDialogRecorder recorder;
        CountingBudget budget;
        budget.reserver.SetLimit(1000);
        Requester refused(budget.reserver, request);
        EXPECT_EQ(refused.Get().GetSize(), 0u) << request;
        EXPECT_EQ(budget.reserver.GetUsed(), 0u);
        EXPECT_EQ(recorder->CountAssertions("additionalSpace < cacheSize"), 1u);
        EXPECT_EQ(recorder->CountAssertions("Critical error. Trying to allocate more memory than allowed"), 1u);
        EXPECT_EQ(budget.purges.load(), 0);
    }
}

TEST(MemoryReserver, WaitingRequestIsRefusedWhenTheLimitDropsBelowIt)
{
    LvTest::ScopedDialogRecorder recorder;
    CountingBudget budget;
    budget.reserver.SetLimit(1000);
    MemoryReservation held = budget.reserver.Reserve(600);
    Requester waits(budget.reserver, 500);
    EXPECT_TRUE(Eventually([&] { return budget.freeCalls.load() >= 1; }));
    budget.reserver.SetLimit(400); // takes nothing back
    EXPECT_EQ(waits.Get().GetSize(), 0u);
    EXPECT_EQ(recorder->CountAssertions("additionalSpace < cacheSize"), 1u);
    EXPECT_EQ(budget.reserver.GetUsed(), 600u);
}

TEST(MemoryReservation, BytesReturnWhenTheLastCopyGoes)
{
    CountingBudget budget;
    budget.reserver.SetLimit(1000);
    {
        MemoryReservation first = budget.reserver.Reserve(100);
        MemoryReservation copy = first;
        first = MemoryReservation();
        EXPECT_EQ(budget.reserver.GetUsed(), 100u);
        EXPECT_EQ(copy.GetSize(), 100u);
        MemoryReservation moved = std::move(copy);
        EXPECT_EQ(copy.GetSize(), 0u); // moved from: empty, and it releases nothing
        EXPECT_EQ(moved.GetSize(), 100u);
    }
    EXPECT_EQ(budget.reserver.GetUsed(), 0u);

    LvTest::ScopedDialogRecorder recorder;
    {
        MemoryReservation empty;
        EXPECT_EQ(empty.GetSize(), 0u);
        MemoryReservation none = empty.SplitOff(0); // splitting nothing off is allowed
        EXPECT_EQ(none.GetSize(), 0u);
    }
    EXPECT_EQ(budget.reserver.GetUsed(), 0u);
    EXPECT_EQ(recorder->AssertionCount(), 0u);
}

TEST(MemoryReservation, SplitOffPartsReturnToTheBudgetSeparately)
{
    CountingBudget budget;
    budget.reserver.SetLimit(1000);
    MemoryReservation parent = budget.reserver.Reserve(100);
    MemoryReservation part = parent.SplitOff(30);
    EXPECT_EQ(parent.GetSize(), 70u);
    EXPECT_EQ(part.GetSize(), 30u);
    EXPECT_EQ(budget.reserver.GetUsed(), 100u); // moved, not reserved again
    parent = MemoryReservation();
    EXPECT_EQ(budget.reserver.GetUsed(), 30u);
    part = MemoryReservation();
    EXPECT_EQ(budget.reserver.GetUsed(), 0u);
}

TEST(MemoryReservation, CarvedPartsReturnToTheirParent)
{
    CountingBudget budget;
    budget.reserver.SetLimit(1000);
    MemoryReservation parent = budget.reserver.Reserve(100);
    MemoryReservation carved = parent.MakeAReservation(30);
    EXPECT_EQ(parent.GetSize(), 70u);
    EXPECT_EQ(carved.GetSize(), 30u);
    // A carved part splits like any other: its split returns to the parent too.
    MemoryReservation carvedPart = carved.SplitOff(10);
    carved = MemoryReservation();
    EXPECT_EQ(parent.GetSize(), 90u);
    carvedPart = MemoryReservation();
    EXPECT_EQ(parent.GetSize(), 100u);
    EXPECT_EQ(budget.reserver.GetUsed(), 100u);
    parent = MemoryReservation();
    EXPECT_EQ(budget.reserver.GetUsed(), 0u);

    // The parent's record outlives its last copy while a carved part lives.
    parent = budget.reserver.Reserve(100);
    carved = parent.MakeAReservation(40);
    parent = MemoryReservation();
    EXPECT_EQ(budget.reserver.GetUsed(), 100u);
    carved = MemoryReservation();
    EXPECT_EQ(budget.reserver.GetUsed(), 0u);
}

TEST(MemoryReservation, TakingMoreThanHeldIsRefusedWithoutWrapping)
{
    const struct
    {
        uint64_t held;
        bool carve;
        uint64_t size;
        const char* condition;
        const char* message;
    } cases[] = {
        {0, true, 10, "m_impl->m_reservationSize != 0", "Uninitialized MemoryReservation was used!"},
        {0, false, 10, "m_impl->m_reservationSize != 0 || size == 0", "Uninitialized MemoryReservation was used!"},
        {100, true, 150, "size <= m_impl->m_reservationSize", "Initial reservation happened to be not enough."},
        {100, false, 101, "size <= m_impl->m_reservationSize", "cannot give more bytes than it holds"},
    };
    for (const auto& c : cases)
    {
        LvTest::ScopedDialogRecorder recorder;
        CountingBudget budget;
        budget.reserver.SetLimit(1000);
        {
            MemoryReservation reservation = c.held ? budget.reserver.Reserve(c.held) : MemoryReservation();
            MemoryReservation taken = c.carve ? reservation.MakeAReservation(c.size) : reservation.SplitOff(c.size);
            EXPECT_EQ(taken.GetSize(), 0u) << c.condition;
            EXPECT_EQ(reservation.GetSize(), c.held) << c.condition;
            EXPECT_EQ(recorder->CountAssertions(c.condition), 1u) << c.condition;
            EXPECT_EQ(recorder->CountAssertions(c.message), 1u) << c.condition;
        }
        EXPECT_EQ(budget.reserver.GetUsed(), 0u);
    }
}

// Eight threads reserve, split and carve on one small budget, and hand parts to a shared
// cache, where they are destroyed by other threads while their parents are still being split
// by their owners. Requests wait when the budget is full; the free-memory callback empties
// the cache, as a cache owner would. The budget never reaches its limit and ends empty.
TEST(MemoryReserver, StressReserveSplitCarveRelease)
{
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 150;
    constexpr uint64_t LIMIT = 8000;
    LvTest::ScopedDialogRecorder recorder;

    std::mutex cacheMutex;
    std::vector<MemoryReservation> cache;
    MemoryReserver reserver([] {},
                            [&]
                            {
                                std::vector<MemoryReservation> dropped;
                                std::lock_guard<std::mutex> lock(cacheMutex);
                                dropped.swap(cache);
                            });
    reserver.SetLimit(LIMIT);
    std::atomic<bool> overLimit{false};

    auto work = [&](int seed)
    {
        std::mt19937 random(seed);
        for (int round = 0; round < ROUNDS; ++round)
        {
            MemoryReservation whole = reserver.Reserve(1 + random() % 1000);
            if (reserver.GetUsed() >= LIMIT)
                overLimit = true;
            MemoryReservation split = whole.SplitOff(whole.GetSize() / 3);
            MemoryReservation carved = whole.MakeAReservation(whole.GetSize() / 2);
            {
                std::lock_guard<std::mutex> lock(cacheMutex);
                cache.push_back(carved);
                cache.push_back(split);
                if (cache.size() > 24)
                    cache.erase(cache.begin(), cache.begin() + 2);
            }
            carved = MemoryReservation();
            // Carved parts flow back into `whole` from other threads while it is split again.
            MemoryReservation last = whole.SplitOff(whole.GetSize() / 4);
            MemoryReservation carvedAgain = whole.MakeAReservation(whole.GetSize() / 2);
        }
    };
    std::vector<std::future<void>> done;
    for (int t = 0; t < THREADS; ++t)
        done.push_back(std::async(std::launch::async, work, t));
    for (auto& thread : done)
        if (thread.wait_for(DEADLINE) != std::future_status::ready)
        {
            ADD_FAILURE() << "a reserving thread did not finish";
            reserver.SetLimit(UNBLOCK_LIMIT);
        }
    for (auto& thread : done)
        thread.get();
    EXPECT_FALSE(overLimit.load());
    EXPECT_EQ(recorder->AssertionCount(), 0u);
    cache.clear();
    EXPECT_EQ(reserver.GetUsed(), 0u);
}
