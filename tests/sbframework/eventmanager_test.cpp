#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sbframework/eventmanager.h"

namespace
{

struct Ping
{
    int value = 0;
};
struct Pong
{
    int value = 0;
};

// Records its calls into a shared log by name; an optional hook runs inside each call.
class Recorder : public SB::EventReceiver<Ping>
{
public:
    Recorder(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}
    void EventReceiver_OnEvent(const Ping& event) override
    {
        m_log.push_back(m_name + ":" + std::to_string(event.value));
        if (onEvent)
            onEvent(event);
    }
    std::function<void(const Ping&)> onEvent;

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

// One object receiving two types shares one paused flag.
class TwoTypes : public SB::EventReceiver<Ping>, public SB::EventReceiver<Pong>
{
public:
    void EventReceiver_OnEvent(const Ping&) override { ++pings; }
    void EventReceiver_OnEvent(const Pong&) override { ++pongs; }
    int pings = 0;
    int pongs = 0;
};

using Log = std::vector<std::string>;

} // namespace

TEST(EventManager, ChannelsMustMeetTheMask)
{
    const struct
    {
        uint8_t mask;
        uint8_t channels;
        bool called;
    } cases[] = {{255, 0, false}, {0, 255, false}, {6, 1, false}, {6, 2, true},
                 {6, 4, true},    {6, 255, true},  {1, 1, true},  {32, 64, false}};
    for (const auto& c : cases)
    {
        SB::EventManager manager;
        Log log;
        Recorder receiver("r", log);
        manager.AddReceiver<Ping>(&receiver, c.mask);
        manager.Send(Ping{1}, c.channels);
        EXPECT_EQ(log.size(), c.called ? 1u : 0u) << int(c.mask) << " " << int(c.channels);
    }
}

TEST(EventManager, ReceiversAreCalledInFirstAddedOrderAndReAddingOnlyReplacesTheMask)
{
    SB::EventManager manager;
    Log log;
    Recorder a("a", log), b("b", log), c("c", log);
    manager.AddReceiver<Ping>(&a);
    manager.AddReceiver<Ping>(&b);
    manager.AddReceiver<Ping>(&c);
    manager.AddReceiver<Ping>(&a, 2); // keeps its first place
    manager.Send(Ping{1}, 2);
    manager.Send(Ping{2}, 1); // a no longer listens on channel 1
    EXPECT_EQ(log, (Log{"a:1", "b:1", "c:1", "b:2", "c:2"}));
}

TEST(EventManager, ReceiverAddedDuringASendIsFirstCalledByTheNextSend)
{
    SB::EventManager manager;
    Log log;
    Recorder a("a", log), late("late", log);
    a.onEvent = [&](const Ping&) { manager.AddReceiver<Ping>(&late); };
    manager.AddReceiver<Ping>(&a);
    manager.Send(Ping{1}, 255);
    manager.Send(Ping{2}, 255);
    EXPECT_EQ(log, (Log{"a:1", "a:2", "late:2"}));
}

TEST(EventManager, ReceiverRemovedOrDestroyedDuringASendIsNotCalledByIt)
{
    SB::EventManager manager;
    Log log;
    Recorder first("first", log), removed("removed", log);
    auto destroyed = std::make_unique<Recorder>("destroyed", log);
    first.onEvent = [&](const Ping&)
    {
        manager.RemoveReceiver<Ping>(&removed);
        destroyed.reset();
    };
    manager.AddReceiver<Ping>(&first);
    manager.AddReceiver<Ping>(&removed);
    manager.AddReceiver<Ping>(destroyed.get());
    manager.Send(Ping{1}, 255);
    EXPECT_EQ(log, (Log{"first:1"}));
}

TEST(EventManager, MaskReplacedDuringASendCountsWhenTheReceiversTurnComes)
{
    SB::EventManager manager;
    Log log;
    Recorder a("a", log), b("b", log);
    a.onEvent = [&](const Ping&) { manager.AddReceiver<Ping>(&b, 0); };
    manager.AddReceiver<Ping>(&a);
    manager.AddReceiver<Ping>(&b);
    manager.Send(Ping{1}, 255);
    EXPECT_EQ(log, (Log{"a:1"}));
}

TEST(EventManager, NestedSendOfTheSameTypeLeavesTheOuterSendIntact)
{
    SB::EventManager manager;
    Log log;
    Recorder a("a", log), b("b", log), c("c", log), d("d", log);
    // The inner send runs while a receiver of the outer one is being called, and it sees a
    // shorter list (c removed, d added) than the outer one walks.
    a.onEvent = [&](const Ping& event)
    {
        if (event.value != 1)
            return;
        manager.RemoveReceiver<Ping>(&c);
        manager.AddReceiver<Ping>(&d);
        manager.Send(Ping{2}, 255);
        manager.AddReceiver<Ping>(&c);
    };
    manager.AddReceiver<Ping>(&a);
    manager.AddReceiver<Ping>(&b);
    manager.AddReceiver<Ping>(&c);
    manager.Send(Ping{1}, 255);
    // Outer: a, then b, then c (re-added before its turn); never d, which joined after the
    // outer snapshot. Inner: a, b, d.
    EXPECT_EQ(log, (Log{"a:1", "a:2", "b:2", "d:2", "b:1", "c:1"}));
}

// A panel detaches most of its controls at once: the survivors keep their order, whether the
// removals come between sends or from inside one, and re-added receivers go last.
TEST(EventManager, ManyRemovalsKeepTheOrderOfTheRest)
{
    SB::EventManager manager;
    Log log;
    std::vector<std::unique_ptr<Recorder>> r;
    for (int i = 0; i < 10; ++i)
    {
        r.push_back(std::make_unique<Recorder>("r" + std::to_string(i), log));
        manager.AddReceiver<Ping>(r.back().get());
    }
    for (int i : {0, 2, 4, 6, 8, 1})
        manager.RemoveReceiver<Ping>(r[size_t(i)].get());
    manager.AddReceiver<Ping>(r[0].get());
    manager.AddReceiver<Ping>(r[3].get(), 2); // keeps its place
    r[9].reset();                             // leaves by its destructor
    manager.Send(Ping{1}, 2);
    EXPECT_EQ(log, (Log{"r3:1", "r5:1", "r7:1", "r0:1"}));

    // Inside a send: r3 takes out the rest and the object r0, then brings back r2; the send
    // goes on over what is left of its own list, without the newcomer.
    log.clear();
    r[3]->onEvent = [&](const Ping&)
    {
        manager.RemoveReceiver<Ping>(r[5].get());
        manager.RemoveReceiver<Ping>(r[7].get());
        manager.RemoveReceiverFromAll(dynamic_cast<const void*>(r[0].get()));
        manager.AddReceiver<Ping>(r[2].get());
    };
    manager.Send(Ping{2}, 255);
    EXPECT_EQ(log, (Log{"r3:2"}));
    r[3]->onEvent = nullptr;
    log.clear();
    manager.Send(Ping{3}, 255);
    EXPECT_EQ(log, (Log{"r3:3", "r2:3"}));
}

TEST(EventManager, PausedObjectReceivesNothingOnAnyBaseThenResumesWithItsMasks)
{
    SB::EventManager manager;
    TwoTypes both;
    manager.AddReceiver<Ping>(&both, 6);
    manager.AddReceiver<Pong>(&both, 255);
    both.m_paused = true;
    manager.Send(Ping{}, 255);
    manager.Send(Pong{}, 255);
    EXPECT_EQ(both.pings + both.pongs, 0);
    both.m_paused = false;
    manager.Send(Ping{}, 1); // mask 6 still applies
    manager.Send(Ping{}, 2);
    manager.Send(Pong{}, 1);
    EXPECT_EQ(both.pings, 1);
    EXPECT_EQ(both.pongs, 1);
}

TEST(EventManager, DestroyedReceiverUnregistersItselfAndARemovedOneChangesNothing)
{
    SB::EventManager manager;
    Log log;
    Recorder stays("stays", log);
    manager.AddReceiver<Ping>(&stays);
    {
        Recorder temporary("temporary", log);
        manager.AddReceiver<Ping>(&temporary);
    }
    {
        Recorder removedFirst("removedFirst", log);
        manager.AddReceiver<Ping>(&removedFirst);
        manager.RemoveReceiver<Ping>(&removedFirst);
        EXPECT_EQ(removedFirst.m_eventManager, &manager);
    }
    manager.Send(Ping{1}, 255);
    EXPECT_EQ(log, (Log{"stays:1"}));
    EXPECT_EQ(manager.GetReceivers<Ping>().Count(), 1u);
}

TEST(EventManager, CopiedReceiverIsNotRegisteredAndStartsUnpaused)
{
    SB::EventManager manager;
    Log log;
    Recorder original("original", log);
    manager.AddReceiver<Ping>(&original);
    original.m_paused = true;
    {
        Recorder copy(original);
        EXPECT_EQ(copy.m_eventManager, &manager);
        EXPECT_FALSE(copy.m_paused);
        manager.Send(Ping{1}, 255);
        EXPECT_TRUE(log.empty());
    } // the copy's destructor removes nothing of the original's
    original.m_paused = false;
    manager.Send(Ping{2}, 255);
    EXPECT_EQ(log, (Log{"original:2"}));
}

TEST(EventManager, SendingATypeWithoutReceiversCreatesOnlyItsEmptyRecord)
{
    struct NeverReceived
    {
    };
    SB::EventManager manager;
    manager.Send(NeverReceived{}, 255);
    EXPECT_EQ(manager.GetReceivers<NeverReceived>().Count(), 0u);
}

TEST(EventManager, TypeIdsFollowTheOrderOfFirstUseAndNeverChange)
{
    struct FirstUsed
    {
    };
    struct SecondUsed
    {
    };
    const int first = SB::EventManager::GetTypeID<FirstUsed>();
    const int second = SB::EventManager::GetTypeID<SecondUsed>();
    EXPECT_GE(first, 0);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(SB::EventManager::GetTypeID<FirstUsed>(), first);
}
