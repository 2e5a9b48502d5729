// What the client does with what a room sends: discovery answers, datagrams of other
// addresses, state items whole and in groups, world states complete and as deltas in
// fragments, TCP messages, and a room that falls silent. The protocol bot builds every
// datagram; the client receives them as its UDP manager would hand them over.

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "clienttesting.h"
#include "protocolbot.h"
#include "sbframework/sbserialise.h"
#include "statesync/worldstate.h"
#include "testsupport.h"

namespace
{

using WS = StateSync::WorldState;
using MC = MultiplayerClient;
using LvTest::ProtocolBot;
using LvTest::TestClient;
using LvTest::U32Bytes;

constexpr uint32_t kRoom = 0x7f000001;
constexpr uint32_t kOtherRoom = 0x7f000002;

ServerInfo Room(const std::string& accessCode = "")
{
    ServerInfo info;
    info.address = kRoom;
    info.name = "Room";
    info.accessCode = accessCode;
    return info;
}

std::string BlockOf(const WS& state)
{
    return std::string(reinterpret_cast<const char*>(state.GetStateBlock()), WS::StateBlock::SIZE);
}

std::string TableOf(const WS& state)
{
    SB::FileHandle file = WS::NewMemoryFile();
    state.Write(file);
    return file.ReadWholeFile();
}

// A room state told apart by its tick.
WS RoomState(uint32_t tick)
{
    WS state;
    state.Reset();
    state.SetBlockValue(WS::StateBlock::ROOM_TICK, tick);
    state.SetSection(WS::SECTION_OPENED_PROJECT, "Cells " + std::to_string(tick));
    return state;
}

struct Session
{
    WS shared;
    TestClient client{&shared};
    ProtocolBot bot{kRoom, 0}; // builds datagrams; nothing is sent
    Session()
    {
        shared.Reset();
        client.Connect(Room(), "");
    }
    void Send(const std::vector<std::string>& datagrams)
    {
        for (const std::string& datagram : datagrams)
            client.Feed(datagram);
    }
    // One complete or delta state as one group, fed whole.
    void State(uint32_t version, const std::string& message) { Send(bot.WorldStateGroup(1, version, message)); }
};

TEST(Reception, AccessCodes)
{
    struct Row
    {
        const char* room;
        const char* given;
        bool joined;
    };
    for (const Row& row : {Row{"", "", true}, Row{"", "any", true}, Row{"k1", "k1", true}, Row{"k1", "k2", false},
                           Row{"k1", "", false}})
    {
        SCOPED_TRACE(std::string(row.room) + "/" + row.given);
        MC client(nullptr);
        client.Connect(Room(row.room), row.given);
        EXPECT_EQ(client.GetState(), row.joined ? MC::STATE_CONNECTED : MC::STATE_NOT_CONNECTED);
        EXPECT_EQ(client.GetCurrentServer().address, row.joined ? kRoom : 0u);
        EXPECT_EQ(client.GetAreMenusDirty(), std::make_pair(true, true));
        EXPECT_TRUE(client.GetIsMuted());
    }
}

TEST(Reception, DiscoveryAnswersAndOtherAddresses)
{
    LvTest::ScopedLogCapture log;
    WS shared;
    shared.Reset();
    TestClient client(&shared);
    ProtocolBot bot(kRoom, 0);
    client.SetUserId(4);
    Network::UDPPacketHeader header = bot.NextHeader(Network::ServerInfoReply);
    header.clientSlots = 0b110;
    const std::string name = "Lab room";
    std::string reply(Network::kPayloadOffset, '\0');
    Network::ConstructPacketBody(reinterpret_cast<uint8_t*>(reply.data()), reply.size(), header);
    reply += U32Bytes(uint32_t(name.size())) + name + U32Bytes(2) + "k1" + U32Bytes(3) + "abc";
    client.Feed(reply);
    client.Feed(reply);
    const std::vector<ServerInfo> servers = client.GetLocalServerList();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].name, name);
    EXPECT_EQ(servers[0].accessCode, "k1");
    EXPECT_EQ(servers[0].procHash, "abc");
    EXPECT_EQ(servers[0].address, kRoom);
    EXPECT_EQ(client.GetUserId(), -1);
    EXPECT_EQ(client.GetClientSlots(), 0b110u);
    size_t lines = 0;
    for (const auto& call : log.Calls())
        lines += call.text.find("C: Discovered ServerInfo: Lab room (127.0.0.1)") != std::string::npos;
    EXPECT_EQ(lines, 1u);

    // In a room an answer only lists the server: the slot stays.
    client.Connect(Room(), "");
    client.SetUserId(4);
    client.Feed(reply, kOtherRoom);
    EXPECT_EQ(client.GetUserId(), 4);
    EXPECT_EQ(client.GetLocalServerList().size(), 2u);

    // A second server's keep-alive: its slots are taken, nothing else.
    client.LastReceived() = 100;
    Network::UDPPacketHeader keepAlive = bot.NextHeader(Network::KeepAlive);
    keepAlive.sequence = 7;
    keepAlive.clientSlots = 0b1000;
    std::string bytes(Network::kPayloadOffset, '\0');
    Network::ConstructPacketBody(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), keepAlive);
    client.Feed(bytes, kOtherRoom);
    EXPECT_EQ(client.GetClientSlots(), 0b1000u);
    EXPECT_EQ(client.RemoteSequence(), 0u);
    EXPECT_EQ(client.LastReceived(), 100);
    client.Feed(bytes, kRoom);
    EXPECT_EQ(client.RemoteSequence(), 7u);
    EXPECT_NE(client.LastReceived(), 100);

    // A wrong magic is dropped whole.
    bytes[0] = 'x';
    client.LastReceived() = 100;
    client.Feed(bytes, kRoom);
    EXPECT_EQ(client.LastReceived(), 100);
}

std::string OpenedProjectItem(const std::string& name)
{
    return U32Bytes(500) + U32Bytes(uint32_t(name.size())) + name;
}

TEST(Reception, StateItemsWholeAndInGroups)
{
    LvTest::ScopedDialogRecorder dialogs;
    LvTest::ScopedLogCapture log;
    Session s;
    // An unknown type id ends the datagram: the item after it is not applied. The room's
    // fault is warned about once, naming it and the type; the engine asserts nothing.
    s.client.Feed(s.bot.Items(OpenedProjectItem("A") + U32Bytes(999) + OpenedProjectItem("B")));
    std::string opened;
    s.shared.GetSection(WS::SECTION_OPENED_PROJECT, opened);
    EXPECT_EQ(opened, "A");
    EXPECT_EQ(dialogs->CountAssertions("Unknown state processor type"), 0u);
    size_t warnings = 0;
    for (const auto& call : log.Calls())
        warnings += call.text.find("Dropped a state update from 127.0.0.1:80: unknown state processor type 999") !=
                    std::string::npos;
    EXPECT_EQ(warnings, 1u);
    // 'h' datagrams acknowledge nothing and leave the remote sequence.
    EXPECT_EQ(s.client.RemoteSequence(), 0u);

    // A group arriving 2, 0, 1 is applied once, after the third.
    const std::string name(3000, 'n');
    std::vector<std::string> group = s.bot.ItemGroup(OpenedProjectItem(name));
    ASSERT_EQ(group.size(), 3u);
    s.shared.SetChanged(false);
    s.client.Feed(group[2]);
    s.client.Feed(group[0]);
    EXPECT_FALSE(s.shared.GetChanged());
    s.client.Feed(group[1]);
    EXPECT_TRUE(s.shared.GetChanged());
    s.shared.GetSection(WS::SECTION_OPENED_PROJECT, opened);
    EXPECT_EQ(opened, name);

    // A new sequence for the same item throws the unfinished group away.
    const std::vector<std::string> older = s.bot.ItemGroup(OpenedProjectItem(std::string(3000, 'o')));
    const std::vector<std::string> newer = s.bot.ItemGroup(OpenedProjectItem(std::string(3000, 'p')));
    s.shared.SetChanged(false);
    s.client.Feed(older[0]);
    s.client.Feed(older[1]);
    s.client.Feed(newer[0]);
    s.client.Feed(newer[1]);
    EXPECT_FALSE(s.shared.GetChanged());
    s.client.Feed(newer[2]);
    s.shared.GetSection(WS::SECTION_OPENED_PROJECT, opened);
    EXPECT_EQ(opened, std::string(3000, 'p'));
    s.shared.SetChanged(false);
    s.client.Feed(older[2]); // its group is gone
    EXPECT_FALSE(s.shared.GetChanged());

    // Refused groups: an unregistered type, an index past the size, a size no item needs.
    struct Row
    {
        const char* name;
        uint32_t type;
        uint16_t groupID;
        uint16_t groupSize;
    };
    for (const Row& row : {Row{"unknown type", 999, 0, 2}, Row{"index past size", 500, 5, 2},
                           Row{"huge group", 500, 0, 65535}})
    {
        SCOPED_TRACE(row.name);
        Network::UDPPacketHeader header = s.bot.NextHeader(Network::StateUpdate);
        header.groupID = row.groupID;
        header.groupSize = row.groupSize;
        const std::string datagram = ProtocolBot::Build(header, U32Bytes(row.type) + std::string(100, 'x'));
        s.shared.SetChanged(false);
        for (uint16_t id = 0; id < 2; ++id)
        {
            std::string copy = datagram;
            if (row.groupID == 0)
                std::memcpy(copy.data() + Network::kPayloadOffset - 4, &id, 2);
            s.client.Feed(copy);
        }
        EXPECT_FALSE(s.shared.GetChanged());
    }
}

TEST(Reception, TCPMessagesAcrossChunks)
{
    Session s;
    const std::string first = ProtocolBot::TCPMessage(OpenedProjectItem("One"));
    const std::string image = U32Bytes(700) + U32Bytes(5) + "slide" + std::string("\x03\0\0\0\0\0\0\0abc", 11);
    const std::string second = ProtocolBot::TCPMessage(image);
    // Two whole messages in one chunk.
    s.client.FeedTCP(first + second);
    std::string opened;
    s.shared.GetSection(WS::SECTION_OPENED_PROJECT, opened);
    EXPECT_EQ(opened, "One");
    EXPECT_EQ(s.shared.GetSupplementalImageName(), "slide");
    EXPECT_EQ(s.shared.GetSupplementalImage().ReadWholeFile(), "abc");
    // One message over three chunks, the size field itself cut.
    const std::string third = ProtocolBot::TCPMessage(OpenedProjectItem("Three"));
    s.client.FeedTCP(third.substr(0, 3));
    s.client.FeedTCP(third.substr(3, 10));
    s.shared.GetSection(WS::SECTION_OPENED_PROJECT, opened);
    EXPECT_EQ(opened, "One");
    s.client.FeedTCP(third.substr(13));
    s.shared.GetSection(WS::SECTION_OPENED_PROJECT, opened);
    EXPECT_EQ(opened, "Three");
    // A broken size field is dropped and the next message read afresh.
    s.client.FeedTCP(std::string("\x05\0\0\0\0\0\0\0", 8));
    s.client.FeedTCP(ProtocolBot::TCPMessage(OpenedProjectItem("Four")));
    s.shared.GetSection(WS::SECTION_OPENED_PROJECT, opened);
    EXPECT_EQ(opened, "Four");
    EXPECT_EQ(MC::NewTCPPacketHeader(42).dataSize, 42u);
}

TEST(Reception, AFragmentedCompleteStateIsAppliedOnceTheLastArrives)
{
    Session s;
    WS room = RoomState(1);
    std::vector<std::string> group = s.bot.WorldStateGroup(1, 1, ProtocolBot::CompleteState(room));
    const size_t n = group.size();
    ASSERT_GE(n, 7u);
    std::vector<uint32_t> sequences;
    for (const std::string& datagram : group)
        sequences.push_back(LvTest::ReadU32(datagram, 4));
    // The last datagram first, then the others in order: applied with the one before last.
    s.client.Feed(group[n - 1]);
    for (size_t index = 0; index + 1 < n; ++index)
    {
        EXPECT_EQ(s.client.GetAppliedVersion(), 0u);
        EXPECT_FALSE(s.shared.GetChanged());
        s.client.Feed(group[index]);
    }
    EXPECT_EQ(s.client.GetAppliedVersion(), 1u);
    EXPECT_TRUE(s.shared.GetChanged());
    EXPECT_EQ(BlockOf(s.shared), BlockOf(room));
    EXPECT_EQ(TableOf(s.shared), TableOf(room));
    EXPECT_EQ(s.client.GetUserId(), 1);
    for (size_t index = 0; index < n; ++index)
        EXPECT_EQ(s.client.Acknowledges(sequences[index]), index == n - 2) << index;
    // The same group again is applied again (a complete state), once.
    s.shared.SetChanged(false);
    s.Send(s.bot.WorldStateGroup(1, 1, ProtocolBot::CompleteState(room)));
    EXPECT_TRUE(s.shared.GetChanged());
}

TEST(Reception, DeltasAgainstKeptVersions)
{
    Session s;
    std::vector<WS> rooms;
    for (uint32_t v = 0; v <= 6; ++v)
        rooms.push_back(RoomState(v));
    s.State(1, ProtocolBot::CompleteState(rooms[1]));
    for (uint32_t v = 2; v <= 4; ++v)
        s.State(v, ProtocolBot::DeltaState(v - 1, rooms[v - 1], rooms[v]));
    EXPECT_EQ(s.client.GetAppliedVersion(), 4u);
    EXPECT_EQ(BlockOf(s.shared), BlockOf(rooms[4]));
    // Against the third-newest kept state (history: 0, 1, 2, 3).
    s.State(5, ProtocolBot::DeltaState(2, rooms[2], rooms[5]));
    EXPECT_EQ(s.client.GetAppliedVersion(), 5u);
    EXPECT_EQ(BlockOf(s.shared), BlockOf(rooms[5]));
    EXPECT_EQ(TableOf(s.shared), TableOf(rooms[5]));

    // The applied version again with a base: nothing changes, yet it counts.
    s.shared.SetChanged(false);
    std::vector<std::string> again = s.bot.WorldStateGroup(1, 5, ProtocolBot::DeltaState(4, rooms[4], rooms[6]));
    s.Send(again);
    EXPECT_FALSE(s.shared.GetChanged());
    EXPECT_TRUE(s.client.Acknowledges(LvTest::ReadU32(again[0], 4)));
    // An older state arriving late does not replace the newer one.
    std::vector<std::string> late = s.bot.WorldStateGroup(1, 3, ProtocolBot::CompleteState(rooms[3]));
    s.Send(late);
    EXPECT_EQ(s.client.GetAppliedVersion(), 5u);
    EXPECT_EQ(BlockOf(s.shared), BlockOf(rooms[5]));
    EXPECT_FALSE(s.client.Acknowledges(LvTest::ReadU32(late[0], 4)));
}

TEST(Reception, TheHistoryHoldsThirtyThreeStates)
{
    for (uint32_t back : {33u, 34u})
    {
        SCOPED_TRACE(back);
        Session s;
        std::vector<WS> rooms;
        for (uint32_t v = 0; v <= 41; ++v)
            rooms.push_back(RoomState(v));
        s.State(1, ProtocolBot::CompleteState(rooms[1]));
        for (uint32_t v = 2; v <= 40; ++v)
        {
            s.State(v, ProtocolBot::DeltaState(v - 1, rooms[v - 1], rooms[v]));
            s.client.Update(0.0f);
        }
        EXPECT_EQ(s.client.HistorySize(), 33u);
        s.State(41, ProtocolBot::DeltaState(40 - back, rooms[40 - back], rooms[41]));
        EXPECT_EQ(s.client.GetAppliedVersion(), back == 33 ? 41u : 40u);
    }
}

TEST(Reception, BrokenWorldStatesAreRefusedAndNotAcknowledged)
{
    WS room = RoomState(1);
    const std::string complete = ProtocolBot::CompleteState(room);
    // complete = [u32 base][u32 A][A bytes][u32 C][C bytes]
    std::string shortBlock = complete;
    shortBlock.erase(8 + 100, 1);
    uint32_t shorter = WS::StateBlock::SIZE - 1;
    std::memcpy(shortBlock.data() + 4, &shorter, 4);
    std::string longTable = complete;
    uint32_t tooLong = 1u << 30;
    std::memcpy(longTable.data() + 8 + WS::StateBlock::SIZE, &tooLong, 4);
    std::string badTable = complete;
    badTable[8 + WS::StateBlock::SIZE + 4] = '\x7f'; // a section count no table has
    const std::string garbageDelta = U32Bytes(1) + U32Bytes(3) + "\x0b\xff\xff" + U32Bytes(0);
    struct Row
    {
        const char* name;
        uint32_t slot;
        std::string message;
    };
    const Row rows[] = {
        {"block of 8043 bytes", 1, shortBlock},
        {"section table past the end", 1, longTable},
        {"unreadable section table", 1, badTable},
        {"corrupt delta", 1, garbageDelta},
        {"delta against an unknown base", 1, ProtocolBot::DeltaState(9, room, room)},
        {"slot 0", 0, complete},
        {"slot 32", 32, complete},
        {"cut short", 1, complete.substr(0, 6)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        LvTest::ScopedDialogRecorder dialogs;
        Session s;
        s.State(1, ProtocolBot::CompleteState(RoomState(0)));
        const std::string before = BlockOf(s.shared) + TableOf(s.shared);
        std::vector<std::string> group = s.bot.WorldStateGroup(row.slot, 2, row.message);
        s.Send(group);
        EXPECT_EQ(s.client.GetAppliedVersion(), 1u);
        EXPECT_EQ(BlockOf(s.shared) + TableOf(s.shared), before);
        EXPECT_FALSE(s.client.Acknowledges(LvTest::ReadU32(group.back(), 4)));
    }
    // A datagram longer than the protocol allows is not stored.
    Session s;
    std::vector<std::string> group = s.bot.WorldStateGroup(1, 1, complete);
    group[0] += std::string(2000, 'x');
    s.Send(group);
    EXPECT_EQ(s.client.GetAppliedVersion(), 0u);
}

TEST(Reception, StrokesOfTwoDeltasInOneFrameAreKept)
{
    Session s;
    WS v1 = RoomState(1);
    WS v2 = RoomState(2);
    WhiteboardStroke a;
    a.radius = 1.0f;
    WhiteboardStroke b;
    b.radius = 2.0f;
    v2.SetSection(WS::SECTION_WHITEBOARD_STROKES, std::vector<WhiteboardStroke>{a});
    WS v3 = RoomState(3);
    v3.SetSection(WS::SECTION_WHITEBOARD_STROKES, std::vector<WhiteboardStroke>{b});
    s.State(1, ProtocolBot::CompleteState(v1));
    s.client.BeginFrame();
    s.State(2, ProtocolBot::DeltaState(1, v1, v2));
    s.State(3, ProtocolBot::DeltaState(2, v2, v3));
    std::vector<WhiteboardStroke> strokes;
    s.shared.GetSection(WS::SECTION_WHITEBOARD_STROKES, strokes);
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_EQ(strokes[0].radius, 2.0f);
    EXPECT_EQ(strokes[1].radius, 1.0f);
}

TEST(Reception, ASilentRoomIsLostAfterSixSeconds)
{
    struct Row
    {
        int32_t state;
        int64_t silent;
        bool lost;
    };
    for (const Row& row : {Row{MC::STATE_CONNECTED, 5, false}, Row{MC::STATE_CONNECTED, 6, true},
                           Row{MC::STATE_PAUSED, 6, true}, Row{MC::STATE_RECORDING, 60, false}})
    {
        SCOPED_TRACE(std::to_string(row.state) + " after " + std::to_string(row.silent));
        LvTest::ScopedLogCapture log;
        Session s;
        if (row.state == MC::STATE_RECORDING)
            s.client.Record(WS::NewMemoryFile());
        else
            s.client.SetState(row.state);
        // The client counts silence in whole seconds of the wall clock: taken just before the
        // update, a second cannot tick over between the two (setting up the session can).
        s.client.LastReceived() = int64_t(std::time(nullptr)) - row.silent;
        s.client.Update(0.1f);
        EXPECT_EQ(s.client.GetState(), row.lost ? MC::STATE_NOT_CONNECTED : row.state);
        EXPECT_EQ(log.Text().find("C: Lost connection with Room (127.0.0.1)") != std::string::npos, row.lost);
        if (row.lost)
        {
            EXPECT_EQ(s.client.GetUserId(), -1);
            EXPECT_EQ(s.client.GetCurrentServer().address, 0u);
        }
    }
    // Before Init and after Deinit nothing reaches absent managers.
    MC alone(nullptr);
    alone.DiscoverLocalServers();
    alone.Disconnect();
    alone.Update(0.1f);
    EXPECT_NEAR(alone.GetTime(), 0.1, 1e-6);
}

} // namespace
