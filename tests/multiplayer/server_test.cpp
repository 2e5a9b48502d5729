// The room server against protocol bots over loopback, in a network namespace of the test's
// own (port 80 and the TCP ports 27028 on): slots, discovery, the state messages and their
// deltas, fragment groups, the TCP side channel, the image, voice, spin, the presenter slot,
// the status report, and what a faulty or hostile peer sends.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "clienttesting.h"
#include "configsettings/configmanager.h"
#include "localhttpserver.h"
#include "multiplayer/multiplayerclient.h"
#include "netnamespace.h"
#include "network/tcppacketmanager.h"
#include "online/urlconnectionpool.h"
#include "protocolbot.h"
#include "sbframework/sbserialise.h"
#include "servertesting.h"
#include "statesync/istateprocessor.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"
#include "testsupport.h"
#include "watchdog.h"

namespace
{

using WS = StateSync::WorldState;
using Block = WS::StateBlock;
using LvTest::ProtocolBot;
using LvTest::ReadU32;
using LvTest::TestServer;
using LvTest::U32Bytes;
using LvTest::WaitUntil;

constexpr uint32_t kLoopback = 0x7f000001;
constexpr uint16_t kRoomPort = MultiplayerClient::SERVER_UDP_PORT;

uint64_t KeyOf(const ProtocolBot& bot)
{
    return MultiplayerServer::ClientKey(kLoopback, bot.GetPort());
}

// A bot that has joined the room with a keep-alive and taken the reply and first state.
void Join(ProtocolBot& bot, TestServer& server)
{
    bot.SetPeer(kLoopback, kRoomPort);
    bot.SendKeepAlive();
    ASSERT_TRUE(server.Tick(1));
    bot.PollRoom(1000);
}

std::string HeadItem(uint32_t slot, const glm::mat4& head)
{
    return ProtocolBot::Published(slot, [&](MultiplayerClient& client) { client.UpdateHeadTransform(head); });
}

glm::mat4 HeadOf(const WS& state, uint32_t slot)
{
    return state.GetBlockValue<glm::mat4>(Block::HEAD_TRANSFORMS + 64 * slot);
}

std::string OpenedProject(const WS& state)
{
    std::string name;
    state.GetSection(WS::SECTION_OPENED_PROJECT, name);
    return name;
}

// Stops the program's pool: its tasks wait unrun. The pool gets its workers back at the end of
// the scope, so that the tests after it in the same process still have them.
struct PoolStop
{
    PoolStop() { TaskManager::GetInstance().Stop(); }
    ~PoolStop()
    {
        TaskManager::GetInstance().SetWorkerCount(TaskManager::DefaultWorkerCount(std::thread::hardware_concurrency()));
    }
};

class RoomServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LVTEST_ENTER_NETWORK_NAMESPACE();
        ASSERT_TRUE(server.Open("Lab"));
    }
    // A status report still out would log its end into the next case.
    void TearDown() override { EXPECT_TRUE(WaitUntil([&] { return !server.StatusReportOut(); })); }
    TestServer server;
};

TEST_F(RoomServer, TheFirstClientGetsSlotOneAndTheWholeState)
{
    LvTest::ScopedLogCapture log;
    ProtocolBot bot(kLoopback, 0);
    bot.SetPeer(kLoopback, kRoomPort);
    bot.SendKeepAlive();
    ASSERT_TRUE(server.Tick(1));
    const std::string text = log.Text();
    EXPECT_NE(text.find("S: Connected client: IP: 127.0.0.1 Port: " + std::to_string(bot.GetPort()) + " Slot: 1"),
              std::string::npos);
    EXPECT_NE(text.find("Bit field: 2"), std::string::npos);

    // The reply, the join answer, seven datagrams of the whole state (one sequence each), two
    // voice datagrams for slot 0 and two for slot 1 (the client's own sequence, not advanced).
    std::vector<ProtocolBot::Datagram> all = bot.ReceiveAll(300);
    std::vector<ProtocolBot::Datagram> states, voices, answers;
    for (const auto& datagram : all)
    {
        EXPECT_EQ(datagram.header.clientSlots, 2u);
        if (datagram.header.type == Network::JoinAnswer)
            answers.push_back(datagram);
        else
            (datagram.header.type == Network::WorldStateSync ? states : voices).push_back(datagram);
    }
    // The slot and the 16 bytes its side channel must open with.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].bytes.size(), Network::kPayloadOffset + 4 + 16);
    EXPECT_EQ(ReadU32(answers[0].Payload(), 0), 1u);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].header.type, Network::KeepAlive);
    EXPECT_EQ(all[0].bytes.size(), Network::kPayloadOffset);
    voices.erase(voices.begin());
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[0].header.sequence, answers[0].header.sequence + 1);
    for (size_t i = 0; i < states.size(); ++i)
    {
        EXPECT_EQ(states[i].header.groupID, i);
        EXPECT_EQ(states[i].header.groupSize, states.size());
        EXPECT_EQ(states[i].header.sequence, states[0].header.sequence + i);
        EXPECT_EQ(ReadU32(states[i].Payload(), 0), 1u); // slot
        EXPECT_LE(states[i].bytes.size(), Network::s_maxPacketSize);
    }
    const std::string first = states[0].Payload();
    EXPECT_EQ(ReadU32(first, 8), 0u);          // base: whole state
    EXPECT_EQ(ReadU32(first, 12), Block::SIZE); // the block's length
    // 2728 bytes of voice message: three datagrams per source slot.
    ASSERT_EQ(voices.size(), 6u);
    for (size_t i = 0; i < voices.size(); ++i)
    {
        EXPECT_EQ(voices[i].header.type, Network::StateUpdate);
        EXPECT_EQ(voices[i].header.sequence, states.back().header.sequence + 1);
        EXPECT_EQ(voices[i].header.groupSize, 3u);
        EXPECT_EQ(voices[i].header.groupID, i % 3);
        EXPECT_EQ(ReadU32(voices[i].Payload(), 0), uint32_t(IStateProcessor::UserAudioBuffer));
        EXPECT_EQ(ReadU32(voices[i].Payload(), 4), i / 3);
    }
    EXPECT_EQ(ReadU32(voices[0].Payload(), 16), WS::AUDIO_SAMPLE_BYTES);

    const auto infos = server.GetClientInfo();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].ip, kLoopback);
    EXPECT_EQ(infos[0].port, int(bot.GetPort()));
    EXPECT_EQ(server.GetServerName(), "Lab");
}

TEST_F(RoomServer, OnlyCompleteKeepAlivesAndUpdatesMakeAClient)
{
    server.SetAccessCode("k3y9zz");
    struct Row
    {
        const char* what;
        std::function<std::string(ProtocolBot&)> datagram;
        bool makesClient;
        uint8_t reply; // 0: none
    };
    auto header = [](uint8_t type)
    {
        Network::UDPPacketHeader h;
        h.type = type;
        return h;
    };
    const std::vector<Row> rows = {
        {"foreign magic", [&](ProtocolBot&) { return "LV99" + ProtocolBot::Build(header('d'), "").substr(4); }, false, 0},
        {"cut keep-alive", [&](ProtocolBot&) { return ProtocolBot::Build(header('d'), "").substr(0, 20); }, false, 0},
        {"cut update", [&](ProtocolBot&) { return ProtocolBot::Build(header('h'), "").substr(0, 33); }, false, 0},
        {"state from a client", [&](ProtocolBot&) { return ProtocolBot::Build(header('g'), std::string(40, 'g')); },
         false, 0},
        {"unknown type", [&](ProtocolBot&) { return ProtocolBot::Build(header('x'), "abc"); }, false, 0},
        {"oversized update",
         [&](ProtocolBot&) { return ProtocolBot::Build(header('h'), std::string(Network::s_maxPacketSize, 'h')); },
         false, 0},
        {"discovery", [&](ProtocolBot&) { return ProtocolBot::Build(header('e'), ""); }, false, Network::ServerInfoReply},
        {"keep-alive", [&](ProtocolBot& bot) { return bot.Build(bot.NextHeader('d'), ""); }, true, Network::KeepAlive},
        {"empty update", [&](ProtocolBot& bot) { return bot.Items(""); }, true, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        ProtocolBot bot(kLoopback, 0);
        bot.SetPeer(kLoopback, kRoomPort);
        bot.Send(row.datagram(bot));
        ASSERT_TRUE(server.Tick(1));
        EXPECT_EQ(server.HasClient(KeyOf(bot)), row.makesClient);
        const auto answers = bot.ReceiveAll(100);
        if (row.reply == 0)
        {
            for (const auto& answer : answers)
                EXPECT_NE(answer.header.type, Network::ServerInfoReply);
            if (!row.makesClient)
            {
                EXPECT_TRUE(answers.empty());
            }
            continue;
        }
        // A reply leaves through the send queue, a new client's join answer and state straight
        // from the tick's worker: on a busy machine either may arrive first.
        const auto reply = std::find_if(answers.begin(), answers.end(),
                                        [&row](const auto& answer) { return answer.header.type == row.reply; });
        ASSERT_NE(reply, answers.end());
        if (row.reply == Network::ServerInfoReply)
        {
            EXPECT_EQ(answers.size(), 1u);
            EXPECT_EQ(reply->header.groupSize, 0u);
            EXPECT_EQ(reply->header.sequence, 0u);
            SB::FileHandle body = WS::ViewOf(reply->bytes.data() + Network::kPayloadOffset,
                                             reply->bytes.size() - Network::kPayloadOffset);
            std::string name, code, hash;
            ASSERT_TRUE(body.ReadString(name) && body.ReadString(code) && body.ReadString(hash));
            EXPECT_EQ(name, "Lab");
            EXPECT_EQ(code, "k3y9zz");
            EXPECT_EQ(hash, StateProcessorRegister::GetProcessorHash());
        }
        else
            EXPECT_EQ(reply->header.groupSize, 1u);
    }
    EXPECT_EQ(server.ClientCount(), 2u);
    EXPECT_EQ(server.Slots(), 0b110u);
}

TEST_F(RoomServer, SlotsFillAreFreedAndAreTakenAgain)
{
    std::vector<std::unique_ptr<ProtocolBot>> bots;
    for (int i = 0; i < 31; ++i)
    {
        bots.push_back(std::make_unique<ProtocolBot>(kLoopback, 0));
        bots.back()->SetPeer(kLoopback, kRoomPort);
        bots.back()->SendKeepAlive();
    }
    ASSERT_TRUE(server.Tick(31));
    EXPECT_EQ(server.Slots(), 0xFFFFFFFEu);

    ProtocolBot late(kLoopback, 0);
    late.SetPeer(kLoopback, kRoomPort);
    {
        LvTest::ScopedLogCapture log;
        late.SendKeepAlive();
        ASSERT_TRUE(server.Tick(1));
        const std::string text = log.Text();
        EXPECT_NE(text.find("S: Could not connect client, all slots full: IP: 127.0.0.1 Port: " +
                            std::to_string(late.GetPort())),
                  std::string::npos);
        EXPECT_NE(text.find("File:"), std::string::npos);
        EXPECT_FALSE(server.HasClient(KeyOf(late)));
    }

    const uint64_t leaving = KeyOf(*bots[5]);
    const uint8_t freed = server.SlotOf(leaving);
    server.Silence(leaving, 11);
    for (size_t i = 0; i < bots.size(); ++i)
        if (i != 5)
            bots[i]->SendKeepAlive();
    ASSERT_TRUE(server.Tick(30));
    EXPECT_FALSE(server.HasClient(leaving));
    EXPECT_EQ(server.Slots(), 0xFFFFFFFEu & ~(1u << freed));

    late.SendKeepAlive();
    ASSERT_TRUE(server.Tick(1));
    ASSERT_TRUE(server.HasClient(KeyOf(late)));
    EXPECT_EQ(server.SlotOf(KeyOf(late)), freed);
    EXPECT_EQ(server.Slots(), 0xFFFFFFFEu);
}

TEST_F(RoomServer, SilentClientsTurnInactiveThenAreDroppedAndTheEmptyRoomResets)
{
    struct Row
    {
        int64_t silent;
        bool inactive;
        bool dropped;
    };
    for (const Row& row : {Row{1, false, false}, Row{2, true, false}, Row{10, true, false}, Row{11, true, true}})
    {
        SCOPED_TRACE(row.silent);
        ProtocolBot bot(kLoopback, 0);
        Join(bot, server);
        const uint64_t key = KeyOf(bot);
        const uint8_t slot = server.SlotOf(key);
        server.RoomState().SetSection(WS::SECTION_OPENED_PROJECT, std::string("Cells"));
        server.RoomState().SetShaderVariant(3);
        server.Silence(key, row.silent);
        LvTest::ScopedLogCapture log;
        ASSERT_TRUE(server.Tick());
        EXPECT_EQ(server.HasClient(key), !row.dropped);
        EXPECT_EQ(server.RoomState().GetBlockValue<uint8_t>(Block::INACTIVE_USERS + slot), row.inactive ? 1 : 0);
        EXPECT_EQ(log.Text().find("S: Lost connection with client: IP: 127.0.0.1 Port: " +
                                  std::to_string(bot.GetPort()) + " Slot: " + std::to_string(slot)) !=
                      std::string::npos,
                  row.dropped);
        // The last client gone, the room forgets its project and rendering choices.
        EXPECT_EQ(OpenedProject(server.RoomState()), row.dropped ? "" : "Cells");
        EXPECT_EQ(server.RoomState().GetShaderVariant(), row.dropped ? -1 : 3);
        if (row.dropped)
        {
            EXPECT_EQ(server.RoomState().GetBlockValue<glm::ivec4>(Block::COLOR_MATRIX), glm::ivec4(-1));
            EXPECT_EQ(server.Slots(), 0u);
        }
        else
            server.Silence(key, 11), server.Tick();
    }
}

TEST_F(RoomServer, DeltasFollowOnlyWhatAClientConfirmedInAnUpdate)
{
    ProtocolBot a(kLoopback, 0);
    ProtocolBot b(kLoopback, 0);
    Join(a, server);
    Join(b, server);
    ASSERT_NE(a.Room().state, nullptr);
    EXPECT_EQ(a.Room().base, 0u);

    // b confirms only in keep-alives: its sent records go, and whole states keep coming.
    // a confirms in updates: deltas against what it confirmed.
    auto round = [&](const std::string& aItems)
    {
        uint32_t sent = 1;
        if (aItems.size() > Network::kMaxPayloadSize)
        {
            const std::vector<std::string> group = a.ItemGroup(aItems);
            for (const std::string& datagram : group)
                a.Send(datagram);
            sent = uint32_t(group.size());
        }
        else
            a.SendItems(aItems);
        b.SendKeepAlive();
        EXPECT_TRUE(server.Tick(sent + 1));
        a.PollRoom(300);
        b.PollRoom(300);
    };
    round("");
    round(HeadItem(1, glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3))));
    const uint32_t confirmed = a.Room().base;
    EXPECT_NE(confirmed, 0u);
    EXPECT_LT(confirmed, a.Room().version);
    EXPECT_EQ(b.Room().base, 0u);
    EXPECT_EQ(HeadOf(*a.Room().state, 1), glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)));
    EXPECT_EQ(HeadOf(*b.Room().state, 1), HeadOf(*a.Room().state, 1));
    EXPECT_EQ(a.Room().refused + b.Room().refused, 0u);

    // a goes quiet: deltas against its confirmed tick while it is at most 31 ticks old.
    while (server.RoomTick() < confirmed + 31)
    {
        server.Tick();
        a.PollRoom(0);
        b.PollRoom(0);
    }
    EXPECT_EQ(a.Room().version, confirmed + 30);
    EXPECT_EQ(a.Room().base, confirmed);
    server.Tick();
    a.PollRoom(300);
    EXPECT_EQ(a.Room().version, confirmed + 31);
    EXPECT_EQ(a.Room().base, confirmed);
    server.Tick();
    a.PollRoom(300);
    EXPECT_EQ(a.Room().version, confirmed + 32);
    EXPECT_EQ(a.Room().base, 0u);

    // A section table that grew by more than 5000 bytes: the whole state again.
    round("");
    ASSERT_NE(a.Room().base, 0u);
    round(ProtocolBot::Published(1, [](MultiplayerClient& c) { c.UpdateUserGeometry(std::string(5200, 'g')); }));
    EXPECT_EQ(a.Room().base, 0u);
    round("");
    EXPECT_NE(a.Room().base, 0u);
    std::vector<std::string> geometry;
    a.Room().state->GetUserGeometry(geometry);
    ASSERT_GT(geometry.size(), 1u);
    EXPECT_EQ(geometry[1], std::string(5200, 'g'));
    EXPECT_EQ(a.Room().refused + b.Room().refused, 0u);
}

TEST_F(RoomServer, InAFullRoomAnAcknowledgementATickLateStillConfirmsItsState)
{
    // More clients than the room keeps ticks of history: the states of one tick outnumber
    // half of it, so what each client was sent must be remembered per client.
    constexpr size_t kBots = 20;
    std::vector<std::unique_ptr<ProtocolBot>> bots;
    for (size_t i = 0; i < kBots; ++i)
    {
        bots.push_back(std::make_unique<ProtocolBot>(kLoopback, 0));
        bots.back()->SetPeer(kLoopback, kRoomPort);
        bots.back()->SendKeepAlive();
    }
    // Every client joins and takes the states of two ticks, and confirms them only after the
    // next tick: the newer one becomes the base.
    ASSERT_TRUE(server.Tick(kBots));
    ASSERT_EQ(server.ClientCount(), kBots);
    ASSERT_TRUE(server.Tick());
    for (auto& bot : bots)
        bot->PollRoom(1000);
    const uint32_t confirmed = server.RoomTick() - 1;
    ASSERT_TRUE(server.Tick());
    for (auto& bot : bots)
        bot->SendItems("");
    ASSERT_TRUE(server.Tick(kBots));
    for (auto& bot : bots)
    {
        bot->PollRoom(1000);
        EXPECT_EQ(bot->Room().version, confirmed + 2);
        EXPECT_EQ(bot->Room().base, confirmed) << "slot " << bot->Room().slot;
        EXPECT_EQ(bot->Room().refused, 0u);
    }
}

TEST_F(RoomServer, StatesLeaveWhileEveryWorkerOfThePoolIsBusy)
{
    ProtocolBot bot(kLoopback, 0);
    Join(bot, server);
    // Every worker of the program's pool held until the latch opens. The tasks share the latch:
    // it lives until the last of them has left it.
    struct Latch
    {
        std::mutex mutex;
        std::condition_variable changed;
        size_t held = 0;
        bool open = false;
    };
    const auto latch = std::make_shared<Latch>();
    TaskManager& pool = TaskManager::GetInstance();
    const size_t workers = pool.GetWorkerThreadIds().size();
    for (size_t i = 0; i < workers; ++i)
        pool.AddTask(std::make_unique<TaskManager::Task>(
            [latch](TaskManager::CompletionFunction&)
            {
                std::unique_lock<std::mutex> lock(latch->mutex);
                ++latch->held;
                latch->changed.notify_all();
                latch->changed.wait(lock, [&] { return latch->open; });
            }));
    {
        std::unique_lock<std::mutex> lock(latch->mutex);
        ASSERT_TRUE(latch->changed.wait_for(lock, std::chrono::seconds(10), [&] { return latch->held == workers; }));
    }
    const uint32_t tick = server.RoomTick();
    std::thread room([&] { server.ServerLoop(0.02); });
    // The state comes from the room thread; the voice relay waits for a worker.
    ProtocolBot::Datagram state;
    const bool sent = bot.ReceiveType(Network::WorldStateSync, state, 5000);
    {
        std::lock_guard<std::mutex> lock(latch->mutex);
        latch->open = true;
    }
    latch->changed.notify_all();
    room.join();
    ASSERT_TRUE(sent);
    EXPECT_EQ(ReadU32(state.Payload(), 4), tick);
    ProtocolBot::Datagram voice;
    EXPECT_TRUE(bot.ReceiveType(Network::StateUpdate, voice, 5000));
}

TEST_F(RoomServer, ConfirmingAnEarlierDatagramOfASplitStateConfirmsNothing)
{
    ProtocolBot bot(kLoopback, 0);
    bot.SetPeer(kLoopback, kRoomPort);
    bot.SendKeepAlive();
    ASSERT_TRUE(server.Tick(1));
    uint32_t firstOfState = 0;
    for (const auto& datagram : bot.ReceiveAll(300))
        if (datagram.header.type == Network::WorldStateSync && datagram.header.groupID == 0)
            firstOfState = datagram.header.sequence;
    Network::UDPPacketHeader header = bot.NextHeader(Network::StateUpdate);
    header.ack = firstOfState;
    header.ackBitfield = 0;
    bot.Send(ProtocolBot::Build(header, ""));
    ASSERT_TRUE(server.Tick(1));
    bool sawState = false;
    for (const auto& datagram : bot.ReceiveAll(300))
        if (datagram.header.type == Network::WorldStateSync && datagram.header.groupID == 0)
        {
            sawState = true;
            EXPECT_EQ(ReadU32(datagram.Payload(), 8), 0u);
        }
    EXPECT_TRUE(sawState);
}

TEST_F(RoomServer, UpdateGroupsAreJoinedReplacedAndBounded)
{
    ProtocolBot bot(kLoopback, 0);
    Join(bot, server);
    const uint64_t key = KeyOf(bot);
    const std::string item = ProtocolBot::Published(
        1, [](MultiplayerClient& c) { c.UpdateUserGeometry(std::string(3000, 'a')); });
    std::vector<std::string> seven = bot.ItemGroup(item);
    const std::string itemNine =
        ProtocolBot::Published(1, [](MultiplayerClient& c) { c.UpdateUserGeometry(std::string(3000, 'b')); });
    std::vector<std::string> nine = bot.ItemGroup(itemNine);
    ASSERT_EQ(seven.size(), 3u);
    auto geometry = [&]
    {
        std::vector<std::string> texts;
        server.RoomState().GetUserGeometry(texts);
        return texts.size() > 1 ? texts[1] : std::string();
    };

    // The group of the earlier sequence, incomplete, goes when the later one's first part
    // arrives; the later one is applied whole.
    bot.Send(seven[0]);
    bot.Send(seven[1]);
    ASSERT_TRUE(server.Tick(2));
    EXPECT_EQ(server.PartialGroups(key), 1u);
    bot.Send(nine[2]);
    bot.Send(nine[0]);
    ASSERT_TRUE(server.Tick(2));
    EXPECT_EQ(server.PartialGroups(key), 1u);
    EXPECT_EQ(geometry(), "");
    bot.Send(nine[1]);
    ASSERT_TRUE(server.Tick(1));
    EXPECT_EQ(geometry(), std::string(3000, 'b'));

    // Malformed updates from a member apply nothing and keep nothing.
    const std::string head = HeadItem(1, glm::mat4(2.0f));
    auto withGroup = [&](uint16_t id, uint16_t size, const std::string& payload)
    {
        Network::UDPPacketHeader h = bot.NextHeader(Network::StateUpdate);
        h.groupID = id;
        h.groupSize = size;
        return ProtocolBot::Build(h, payload);
    };
    struct Row
    {
        const char* what;
        std::string datagram;
    };
    const std::vector<Row> rows = {
        {"an unknown type before an item", bot.Items(U32Bytes(9999) + head)},
        {"a part past its group", withGroup(3, 3, head)},
        {"a group too large to be an item", withGroup(0, 65535, head)},
        {"a group of an unknown type", withGroup(0, 2, U32Bytes(9999) + std::string(100, 'x'))},
        {"a part without its type", withGroup(1, 2, "ab")},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        bot.Send(row.datagram);
        ASSERT_TRUE(server.Tick(1));
        EXPECT_EQ(HeadOf(server.RoomState(), 1), glm::mat4(0.0f));
        EXPECT_EQ(server.PartialGroups(key), 0u);
    }

    // Parts of groups that never complete stay bounded per client, and go with the client.
    uint32_t sent = 0;
    for (uint32_t type = 0; type < 1000; ++type)
        if (StateProcessorRegister::IsRegistered(type))
        {
            bot.Send(withGroup(0, 2, U32Bytes(type) + std::string(1000, 'p')));
            ++sent;
        }
    ASSERT_GT(sent, MultiplayerServer::MAX_CLIENT_GROUPS);
    ASSERT_TRUE(server.Tick(sent));
    EXPECT_EQ(server.PartialGroups(key), MultiplayerServer::MAX_CLIENT_GROUPS);
    server.Silence(key, 11);
    server.Tick();
    EXPECT_FALSE(server.HasFragmentStore(key));
}

TEST_F(RoomServer, AnUpdateOfAnUnknownTypeIsDroppedWithOneWarningNamingThePeer)
{
    LvTest::ScopedDialogRecorder dialogs;
    ProtocolBot bot(kLoopback, 0);
    Join(bot, server);
    LvTest::ScopedLogCapture log;
    const std::string peer = "127.0.0.1:" + std::to_string(bot.GetPort());
    auto warnings = [&](uint32_t type)
    {
        const std::string line = "Dropped a state update from " + peer + ": unknown state processor type " +
                                 std::to_string(type);
        size_t count = 0;
        for (const auto& call : log.Calls())
            count += call.text.find(line) != std::string::npos;
        return count;
    };
    // The item before the unknown type is applied; the one after it cannot be found.
    bot.Send(bot.Items(HeadItem(1, glm::mat4(2.0f)) + U32Bytes(9999) + HeadItem(1, glm::mat4(3.0f))));
    ASSERT_TRUE(server.Tick(1));
    EXPECT_EQ(HeadOf(server.RoomState(), 1), glm::mat4(2.0f));
    EXPECT_EQ(warnings(9999), 1u);
    // The first part of a group says its type: a group of an unknown one is dropped alike.
    Network::UDPPacketHeader h = bot.NextHeader(Network::StateUpdate);
    h.groupID = 0;
    h.groupSize = 2;
    bot.Send(ProtocolBot::Build(h, U32Bytes(9998) + std::string(100, 'x')));
    ASSERT_TRUE(server.Tick(1));
    EXPECT_EQ(warnings(9998), 1u);
    EXPECT_EQ(server.PartialGroups(KeyOf(bot)), 0u);
    EXPECT_EQ(dialogs->CountAssertions("Unknown state processor type"), 0u);
    EXPECT_TRUE(server.HasClient(KeyOf(bot)));
}

TEST_F(RoomServer, ATCPMessageIsAppliedOnceWhenWholeAndAnAbandonedOneIsForgotten)
{
    ProtocolBot bot(kLoopback, 0);
    Join(bot, server);
    ASSERT_TRUE(bot.ConnectTCP(kLoopback, MultiplayerClient::SERVER_TCP_BASE_PORT + 1));
    const std::string message = ProtocolBot::TCPMessage(
        ProtocolBot::Published(1, [](MultiplayerClient& c) { c.UpdateOpenedProject("Chunked"); }));
    const std::string keepAlive(8, '\0');
    ASSERT_TRUE(bot.SendTCP(keepAlive + message.substr(0, 5)));
    bot.SendKeepAlive();
    server.Tick(1);
    ASSERT_TRUE(bot.SendTCP(message.substr(5, 9)));
    server.Tick();
    EXPECT_EQ(OpenedProject(server.RoomState()), "");
    ASSERT_TRUE(bot.SendTCP(message.substr(14) + keepAlive));
    ASSERT_TRUE(server.TickTCP(1));
    EXPECT_EQ(OpenedProject(server.RoomState()), "Chunked");

    // A client that vanishes mid-message: the slot's next client starts clean.
    const std::string other = ProtocolBot::TCPMessage(
        ProtocolBot::Published(1, [](MultiplayerClient& c) { c.UpdateOpenedProject("Second"); }));
    ASSERT_TRUE(bot.SendTCP(other.substr(0, other.size() - 3)));
    bot.CloseTCP();
    server.Silence(KeyOf(bot), 11);
    server.Tick();
    EXPECT_EQ(server.PendingTCP(1), 0u);
    ProtocolBot next(kLoopback, 0);
    Join(next, server);
    ASSERT_EQ(server.SlotOf(KeyOf(next)), 1u);
    ASSERT_TRUE(next.ConnectTCP(kLoopback, MultiplayerClient::SERVER_TCP_BASE_PORT + 1));
    ASSERT_TRUE(next.SendTCP(ProtocolBot::TCPMessage(
        ProtocolBot::Published(1, [](MultiplayerClient& c) { c.UpdateOpenedProject("Third"); }))));
    ASSERT_TRUE(server.TickTCP(1));
    EXPECT_EQ(OpenedProject(server.RoomState()), "Third");
}

TEST_F(RoomServer, SpinTurnsTheProjectAboutItsOwnPosition)
{
    const glm::mat4 start = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
    server.RoomState().SetBlockValue(Block::PROJECT_TRANSFORMATION, start);
    server.RoomState().SetBlockValue<uint8_t>(Block::SPIN_DATA, 1);
    for (int i = 0; i < 50; ++i)
        server.Tick();
    const glm::mat4 m = server.RoomState().GetBlockValue<glm::mat4>(Block::PROJECT_TRANSFORMATION);
    // -0.5 rad about z: cos 0.5 = 0.8775826, sin 0.5 = 0.4794255.
    const float expected[4][4] = {
        {0.8775826f, -0.4794255f, 0, 0}, {0.4794255f, 0.8775826f, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(m[c][r], expected[c][r], 1e-4) << c << "," << r;
}

TEST_F(RoomServer, TheImageGoesToEveryClientOnANewNameAndToNewcomers)
{
    auto imageMessage = [](ProtocolBot& bot)
    {
        const std::string message = bot.ReceiveTCPMessage(3000);
        if (message.size() < 16)
            return std::string();
        EXPECT_EQ(ReadU32(message, 0), message.size());
        EXPECT_EQ(ReadU32(message, 8), uint32_t(IStateProcessor::SupplementalImage));
        SB::FileHandle body = WS::ViewOf(message.data() + 12, message.size() - 12);
        std::string name;
        uint64_t size = 0;
        EXPECT_TRUE(body.ReadString(name));
        SB::Deserialise(body, size);
        EXPECT_EQ(body.BytesLeft(), size);
        return name + ":" + std::to_string(size);
    };
    ProtocolBot a(kLoopback, 0);
    Join(a, server);
    ASSERT_TRUE(a.ConnectTCP(kLoopback, MultiplayerClient::SERVER_TCP_BASE_PORT + 1));
    ASSERT_TRUE(WaitUntil([&] { return server.TCPClients(1) == 1; }));

    // 100000 bytes: four chunks.
    SB::FileHandle image = WS::NewMemoryFile();
    const std::string bytes(100000, 'i');
    image.Write(bytes.data(), bytes.size());
    server.RoomState().SetSupplementalImage("slide.png", image);
    server.Tick();
    EXPECT_EQ(imageMessage(a), "slide.png:100000");

    ProtocolBot b(kLoopback, 0);
    Join(b, server);
    ASSERT_TRUE(b.ConnectTCP(kLoopback, MultiplayerClient::SERVER_TCP_BASE_PORT + 2));
    EXPECT_EQ(imageMessage(b), "slide.png:100000");
    EXPECT_EQ(a.ReceiveTCP(1, 200), "");
}

// An image message as "name:size", or "" when it is none.
std::string ImageOf(const std::string& message)
{
    if (message.size() < 16 || ReadU32(message, 8) != uint32_t(IStateProcessor::SupplementalImage))
        return std::string();
    SB::FileHandle body = WS::ViewOf(message.data() + 12, message.size() - 12);
    std::string name;
    uint64_t size = 0;
    if (!body.ReadString(name) || body.BytesLeft() < 8)
        return std::string();
    SB::Deserialise(body, size);
    return name + ":" + std::to_string(size);
}

// The image message a member's side channel carries within the wait.
std::string ImageOn(ProtocolBot& bot, int timeoutMs = 3000)
{
    return ImageOf(bot.ReceiveTCPMessage(timeoutMs));
}

void ShowImage(TestServer& server, const std::string& name, size_t size)
{
    SB::FileHandle image = WS::NewMemoryFile();
    const std::string bytes(size, 'i');
    image.Write(bytes.data(), bytes.size());
    server.RoomState().SetSupplementalImage(name, image);
    server.Tick();
}

TEST_F(RoomServer, AStrangerOnAnOccupiedSlotsChannelIsSentNothingAndClosed)
{
    ProtocolBot member(kLoopback, 0);
    Join(member, server);
    const std::string token = member.Room().token;
    ASSERT_EQ(token.size(), 16u);
    const uint16_t port = MultiplayerClient::SERVER_TCP_BASE_PORT + 1;

    // Strangers know the port but not the token: what each sends first.
    std::string wrong = token;
    wrong[15] = char(wrong[15] ^ 1);
    const std::string message = ProtocolBot::TCPMessage(
        ProtocolBot::Published(1, [](MultiplayerClient& c) { c.UpdateOpenedProject("Intruder"); }));
    struct Row
    {
        const char* name;
        std::string first;
    };
    const Row rows[] = {{"a wrong token", wrong}, {"a message without token", message},
                        {"keep-alives", std::string(16, '\0')}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ProtocolBot stranger(kLoopback, 0);
        ASSERT_TRUE(stranger.ConnectTCP(kLoopback, port));
        ASSERT_TRUE(stranger.SendTCP(row.first));
        EXPECT_TRUE(stranger.TCPEndedByPeer());
    }
    // One that only listens waits for its proof.
    ProtocolBot silent(kLoopback, 0);
    ASSERT_TRUE(silent.ConnectTCP(kLoopback, port));
    ASSERT_TRUE(WaitUntil([&] { return server.TCPClients(1) == 1; }));

    // The member's channel, opened with the token, is served; the strangers' bytes never were.
    ASSERT_TRUE(member.ConnectTCP(kLoopback, port));
    ShowImage(server, "slide.png", 100000);
    EXPECT_EQ(ImageOn(member), "slide.png:100000");
    EXPECT_EQ(silent.ReceiveTCP(1, 200), "");
    EXPECT_EQ(OpenedProject(server.RoomState()), "");

    // Silent strangers beyond the bound close the oldest; the member is still served.
    std::vector<std::unique_ptr<ProtocolBot>> crowd;
    for (size_t i = 0; i < Network::TCPPacketManager::kMaxUnproven; ++i)
    {
        crowd.push_back(std::make_unique<ProtocolBot>(kLoopback, 0));
        ASSERT_TRUE(crowd.back()->ConnectTCP(kLoopback, port));
    }
    EXPECT_TRUE(silent.TCPEndedByPeer());
    ShowImage(server, "next.png", 5000);
    EXPECT_EQ(ImageOn(member), "next.png:5000");
    for (auto& waiting : crowd)
        EXPECT_EQ(waiting->ReceiveTCP(1, 0), "");
    ASSERT_TRUE(member.SendTCP(ProtocolBot::TCPMessage(
        ProtocolBot::Published(1, [](MultiplayerClient& c) { c.UpdateOpenedProject("Member"); }))));
    ASSERT_TRUE(server.TickTCP(1));
    EXPECT_EQ(OpenedProject(server.RoomState()), "Member");

    // A member who leaves loses the channel (and the empty room its image); the slot's next
    // client gets another token, and the old one opens nothing.
    server.Silence(KeyOf(member), 11);
    server.Tick();
    EXPECT_TRUE(member.TCPEndedByPeer());
    ProtocolBot next(kLoopback, 0);
    Join(next, server);
    ASSERT_EQ(server.SlotOf(KeyOf(next)), 1u);
    ASSERT_EQ(next.Room().token.size(), 16u);
    EXPECT_NE(next.Room().token, token);
    ASSERT_TRUE(member.ConnectTCP(kLoopback, port));
    EXPECT_TRUE(member.TCPEndedByPeer());
    ASSERT_TRUE(next.ConnectTCP(kLoopback, port));
    ShowImage(server, "third.png", 3000);
    EXPECT_EQ(ImageOn(next), "third.png:3000");
}

TEST_F(RoomServer, APresenterSlotOutsideTheRoomIsForgotten)
{
    ProtocolBot bot(kLoopback, 0);
    Join(bot, server);
    struct Row
    {
        uint8_t presenter;
        bool kept;
        const char* applied; // the opened project after the client in slot 1 names one
    };
    for (const Row& row : {Row{1, true, "Own"}, Row{2, false, "Own"}, Row{31, false, "Own"}, Row{32, false, "Own"},
                           Row{200, false, "Own"}})
    {
        SCOPED_TRACE(int(row.presenter));
        server.RoomState().SetSection(WS::SECTION_OPENED_PROJECT, std::string());
        server.RoomState().SetBlockValue<uint16_t>(Block::NARRATION_MENU_STATE, uint16_t(row.presenter << 8 | 7));
        bot.SendItems(ProtocolBot::Published(1, [](MultiplayerClient& c) { c.UpdateOpenedProject("Own"); }));
        ASSERT_TRUE(server.Tick(1));
        EXPECT_EQ(server.RoomState().GetBlockValue<uint16_t>(Block::NARRATION_MENU_STATE),
                  row.kept ? uint16_t(row.presenter << 8 | 7) : 0);
        EXPECT_EQ(OpenedProject(server.RoomState()), row.applied);
    }

    // While another user presents, a member's global items go nowhere.
    ProtocolBot presenter(kLoopback, 0);
    Join(presenter, server);
    ASSERT_EQ(server.SlotOf(KeyOf(presenter)), 2u);
    server.RoomState().SetSection(WS::SECTION_OPENED_PROJECT, std::string());
    server.RoomState().SetBlockValue<uint16_t>(Block::NARRATION_MENU_STATE, uint16_t(2 << 8));
    bot.SendItems(ProtocolBot::Published(1, [](MultiplayerClient& c) { c.UpdateOpenedProject("Not mine"); }));
    ASSERT_TRUE(server.Tick(1));
    EXPECT_EQ(OpenedProject(server.RoomState()), "");
}

TEST_F(RoomServer, TheStatusReportGoesOutAfter501Ticks)
{
    LvTest::LocalHttpServer directory;
    if (URLConnectionPool::GetInstance()->GetConnectionCount() == 0)
        URLConnectionPool::GetInstance()->Init(1, URLConnectionSettings());
    const std::string url = directory.Url("");
    ConfigManager::SetStringVariable("roomStatusAddress", url.substr(std::strlen("http://")));
    server.SetUpdateSecretary(true);
    for (int i = 0; i < 500; ++i)
        server.Tick();
    // A report sent in these ticks would still be out, or the directory would hold it.
    EXPECT_FALSE(server.StatusReportOut());
    EXPECT_TRUE(directory.ServerAppRequests().empty());
    server.Tick();
    ASSERT_TRUE(WaitUntil([&] { return !directory.ServerAppRequests().empty(); }));
    const auto request = directory.ServerAppRequests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/serverApp/acceptServerStatus");
    EXPECT_EQ(request.body,
              "{\"Processor hash\":\"" + StateProcessorRegister::GetProcessorHash() + "\",\"User count\":0}\n");
    ConfigManager::SetStringVariable("roomStatusAddress", "");
}

// The directory's answer to a report is never read: an endless one is refused at its bound, a
// trickling one at the time-out, no second report goes out while one is still out, and the
// next report after the refusal goes out as usual.
TEST_F(RoomServer, StatusReportAnswersAreBoundedAndOneReportIsOutAtATime)
{
    LvTest::LocalHttpServer directory;
    if (URLConnectionPool::GetInstance()->GetConnectionCount() == 0)
        URLConnectionPool::GetInstance()->Init(1, URLConnectionSettings());
    ConfigManager::m_variables.SetIntVariable("webServiceTimeoutSeconds", 1);
    const std::string url = directory.Url("");
    ConfigManager::SetStringVariable("roomStatusAddress", url.substr(std::strlen("http://")));
    // The setting holds the address without its scheme, and so does the refusal.
    const std::string address = url.substr(std::strlen("http://")) + "/serverApp/acceptServerStatus";
    server.SetUpdateSecretary(true);
    // A whole report period passes in one tick. Its 501 ticks of 20 ms take longer than the
    // 1 s time-out in a slow (sanitized) program: a trickling report would be refused before
    // the next period falls due, and that period would send one.
    const auto report = [&] { server.Tick(0, MultiplayerServer::STATUS_PERIOD_SECONDS + 0.02); };
    using Reply = LvTest::LocalHttpServer::Reply;
    struct Case
    {
        Reply reply;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {{200, std::string(4096, 's'), "application/octet-stream", false, true},
         " was refused: it is longer than " + std::to_string(MultiplayerServer::MAX_STATUS_ANSWER_BYTES) + " bytes."},
        {{200, "ok", "application/octet-stream", false, false, true}, " was refused: it did not end within 1 s."},
    };
    size_t sent = 0;
    for (const Case& c : cases)
    {
        directory.SetServerAppReply("acceptServerStatus", c.reply);
        LvTest::ScopedLogCapture log;
        report();
        ++sent;
        ASSERT_TRUE(WaitUntil([&] { return directory.ServerAppRequests().size() == sent; }));
        // A log line comes in three pieces (level, text, line end): the wait is for the whole.
        const std::string refusal = "The answer of " + address + c.refusal + "\n";
        ASSERT_TRUE(WaitUntil([&] { return log.Text().find(refusal) != std::string::npos; })) << log.Text();
        const std::string text = log.Text();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }

    // While a report is out, the next period sends nothing. The directory holds this answer
    // back until released and the report may stay out for a whole period, so it is still out
    // however long the next period's ticks take; its answer, too long, ends it with a line.
    ConfigManager::m_variables.SetIntVariable("webServiceTimeoutSeconds", 60);
    const std::string tooLong(MultiplayerServer::MAX_STATUS_ANSWER_BYTES + 1, 's');
    directory.SetServerAppReply("acceptServerStatus", {200, tooLong, "application/octet-stream", true});
    report();
    ASSERT_TRUE(WaitUntil([&] { return directory.ServerAppRequests().size() == sent + 1; }));
    report();
    directory.SetServerAppReply("acceptServerStatus", {200, "ok", "text/plain"});
    LvTest::ScopedLogCapture log;
    directory.ReleaseStalls();
    ASSERT_TRUE(WaitUntil([&] { return log.Text().find("was refused: it is longer than") != std::string::npos; }));
    EXPECT_EQ(directory.ServerAppRequests().size(), sent + 1);
    report();
    ASSERT_TRUE(WaitUntil([&] { return directory.ServerAppRequests().size() == sent + 2; }));
    EXPECT_EQ(directory.ServerAppRequests().back().path, "/serverApp/acceptServerStatus");
    ConfigManager::SetStringVariable("roomStatusAddress", "");
    ConfigManager::m_variables.SetIntVariable("webServiceTimeoutSeconds", 60);
}

TEST(RoomServerLife, AServerThatCannotReceiveStaysStopped)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    // Bound without address reuse: nobody else gets the port.
    const int squatter = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(kRoomPort);
    ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&endpoint), sizeof(endpoint)), 0);
    MultiplayerServer server;
    LvTest::ScopedLogCapture log;
    EXPECT_FALSE(server.Run("Lab"));
    EXPECT_FALSE(server.IsRunning());
    EXPECT_NE(log.Text().find("UDP port 80"), std::string::npos);
    ::close(squatter);
}

TEST(RoomServerLife, StoppingEndsTheTickEvenWhenThePoolRefusesItsTasks)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(std::chrono::seconds(60));
    MultiplayerServer server;
    ASSERT_TRUE(server.Run("Lab"));
    EXPECT_TRUE(server.IsRunning());
    ProtocolBot bot(kLoopback, 0);
    bot.SetPeer(kLoopback, kRoomPort);
    bot.SendKeepAlive();
    ASSERT_TRUE(WaitUntil([&] { return server.GetClientInfo().size() == 1; }));
    // From now on every task is dropped unrun.
    PoolStop pool;
    for (int i = 0; i < 5; ++i)
    {
        bot.SendKeepAlive();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    server.Stop();
    EXPECT_FALSE(server.IsRunning());
}

TEST(RoomServerLife, ASessionClientsSideChannelIsServedBesideAStranger)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(std::chrono::seconds(60));
    MultiplayerServer server;
    ASSERT_TRUE(server.Run("Lab"));
    // Waiting on slot 1's channel before anyone joins, with a guessed token.
    ProtocolBot stranger(kLoopback, 0);
    ASSERT_TRUE(stranger.ConnectTCP(kLoopback, MultiplayerClient::SERVER_TCP_BASE_PORT + 1));
    StateSync::WorldState shared;
    shared.Reset();
    MultiplayerClient client(&shared);
    client.Init();
    ServerInfo room;
    room.address = kLoopback;
    room.name = "Lab";
    client.Connect(room, "");
    ProtocolBot watcher(kLoopback, 0);
    watcher.SetPeer(kLoopback, kRoomPort);
    SB::FileHandle image = WS::NewMemoryFile();
    const std::string pixels(50000, 'p');
    image.Write(pixels.data(), pixels.size());
    // The client's image travels over its side channel to the room and from there to the
    // other member's.
    bool watcherConnected = false;
    std::string seen;
    for (int frame = 0; frame < 500 && seen.empty(); ++frame)
    {
        client.Update(0.01f);
        if (client.GetUserId() == 1)
            watcher.SendKeepAlive();
        if (frame == 50)
            client.UpdateSupplementalImage("cells.png", image);
        watcher.PollRoom(10);
        if (!watcherConnected && !watcher.Room().token.empty())
            watcherConnected = watcher.ConnectTCP(kLoopback, uint16_t(MultiplayerClient::SERVER_TCP_BASE_PORT + 2));
        for (const std::string& message : watcherConnected ? watcher.PollTCP() : std::vector<std::string>())
            seen = ImageOf(message);
    }
    EXPECT_EQ(client.GetUserId(), 1);
    EXPECT_EQ(seen, "cells.png:50000");
    // Its guess refused (or its time to prove itself up), it ends with nothing received.
    stranger.SendTCP(std::string(16, 'g'));
    EXPECT_TRUE(stranger.TCPEndedByPeer());
    client.Disconnect();
    client.Deinit();
    server.Stop();
}

TEST(RoomServerLife, ARunningServerServesASessionClient)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(std::chrono::seconds(60));
    MultiplayerServer server;
    ASSERT_TRUE(server.Run("Lab"));
    StateSync::WorldState shared;
    shared.Reset();
    MultiplayerClient client(&shared);
    client.Init();
    ServerInfo room;
    room.address = kLoopback;
    room.name = "Lab";
    client.Connect(room, "");
    // A second member sees what the client published, through the room.
    ProtocolBot watcher(kLoopback, 0);
    watcher.SetPeer(kLoopback, kRoomPort);
    bool seen = false;
    for (int frame = 0; frame < 500 && !seen; ++frame)
    {
        client.Update(0.01f);
        if (client.GetUserId() == 1)
            watcher.SendKeepAlive();
        if (frame == 20)
            client.UpdateOpenedProject("Neurons");
        watcher.PollRoom(10);
        seen = watcher.Room().state != nullptr && OpenedProject(*watcher.Room().state) == "Neurons";
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(client.GetUserId(), 1);
    EXPECT_EQ(watcher.Room().slot, 2u);
    EXPECT_EQ(client.GetClientSlots(), 0b110u);
    EXPECT_EQ(server.GetClientInfo().size(), 2u);
    client.Disconnect();
    client.Deinit();
    server.Stop();
}

} // namespace
