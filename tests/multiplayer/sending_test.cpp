// The sending side: fragment groups, the record stream, and a client in a room played by the
// protocol bot over loopback (in a network namespace of the test's own, for port 80 and the
// broadcast): discovery, keep-alives and update datagrams, acknowledgements, the unconfirmed
// items applied again, and the TCP side channel.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "clienttesting.h"
#include "netnamespace.h"
#include "protocolbot.h"
#include "sbframework/sbserialise.h"
#include "statesync/worldstate.h"

namespace
{

using WS = StateSync::WorldState;
using MC = MultiplayerClient;
using LvTest::ProtocolBot;
using LvTest::ReadU32;
using LvTest::TestClient;
using LvTest::U32Bytes;

constexpr uint32_t kRoom = 0x7f000001;

Network::UDPPacketHeader HeaderOf(const Network::Packet& packet)
{
    Network::UDPPacketHeader header;
    EXPECT_TRUE(Network::ReadDatagramHeader(packet.GetData(), packet.GetSize(), header));
    return header;
}

// An item whose value has 2996 bytes, behind a 34-byte prefix.
SB::FileHandle LargeItem()
{
    SB::FileHandle source = WS::NewMemoryFile();
    source.Write(std::string(Network::kPayloadOffset, '\0').data(), Network::kPayloadOffset);
    SB::Serialise(source, uint32_t(502));
    SB::Serialise(source, std::string(2992, 'v'));
    return source;
}

TEST(Sending, ALargeItemBecomesOneGroupOfOneSequence)
{
    TestClient client(nullptr);
    client.SetState(MC::STATE_CONNECTED);
    client.Reserve(Network::s_maxPacketSize + 1); // a fresh pending datagram
    client.WritePendingPacketFragments(LargeItem(), false);
    const auto& queue = client.GetSendQueue();
    ASSERT_EQ(queue.size(), 3u);
    const uint16_t sizes[] = {1400, 1400, 310};
    const uint32_t sequence = HeaderOf(queue[0]).sequence;
    for (size_t i = 0; i < 3; ++i)
    {
        const Network::UDPPacketHeader header = HeaderOf(queue[i]);
        EXPECT_EQ(queue[i].GetSize(), sizes[i]);
        EXPECT_EQ(header.sequence, sequence);
        EXPECT_EQ(header.groupID, i);
        EXPECT_EQ(header.groupSize, 3);
        EXPECT_EQ(ReadU32(std::string(reinterpret_cast<const char*>(queue[i].GetData()), queue[i].GetSize()), 34),
                  502u);
    }
    // The next pending datagram takes the sequence after theirs; a fitting item is alone.
    client.UpdateShaderUniforms("{}");
    ASSERT_EQ(queue.size(), 5u);
    EXPECT_EQ(HeaderOf(queue[3]).sequence, sequence + 1);
    EXPECT_EQ(HeaderOf(queue[4]).groupID, 0);
    EXPECT_EQ(HeaderOf(queue[4]).groupSize, 1);
    EXPECT_EQ(client.TakePendingUpdate().substr(0, 3000), LargeItem().ReadWholeFile().substr(34));
}

TEST(Sending, RecordingWritesTimeStampedRecords)
{
    TestClient client(nullptr);
    SB::FileHandle stream = WS::NewMemoryFile();
    client.Record(stream);
    EXPECT_EQ(client.GetUserId(), 0);
    client.SetTime(2.5);
    client.WritePendingPacketFragments(LargeItem(), false);
    EXPECT_EQ(client.GetSendQueueSize(), 0u);
    std::string bytes = stream.ReadWholeFile();
    ASSERT_EQ(bytes.size(), 12 + 3000u);
    double time = 0;
    std::memcpy(&time, bytes.data(), 8);
    EXPECT_EQ(time, 2.5);
    EXPECT_EQ(ReadU32(bytes, 8), 3000u);
    EXPECT_EQ(bytes.substr(12), LargeItem().ReadWholeFile().substr(34));

    // A frame: the small items published in it become one record; an idle frame an empty one.
    client.UpdateSkyboxID(3);
    client.UpdateIsRoomOn(true);
    client.Update(0.5f);
    client.Update(0.5f);
    bytes = stream.ReadWholeFile().substr(12 + 3000);
    ASSERT_EQ(bytes.size(), 12 + 13 + 12u);
    std::memcpy(&time, bytes.data(), 8);
    EXPECT_EQ(time, 3.0);
    EXPECT_EQ(bytes.substr(12, 13), U32Bytes(225) + U32Bytes(3) + U32Bytes(224) + std::string(1, '\x01'));
    EXPECT_EQ(ReadU32(bytes, 25 + 8), 0u);
}

// Waits, with frames, until the condition holds (bounded).
template <typename Condition> bool Frames(MC& client, Condition condition, int frames = 1000)
{
    for (int i = 0; i < frames && !condition(); ++i)
    {
        client.Update(0.01f);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

ServerInfo Room()
{
    ServerInfo info;
    info.address = kRoom;
    info.name = "Room";
    return info;
}

TEST(SendingOverLoopback, DiscoveryKeepAlivesUpdatesAndAcknowledgements)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    ProtocolBot room(kRoom, 80);
    ProtocolBot second(0x7f000002, 80);
    WS shared;
    TestClient client(&shared);
    client.Init();
    EXPECT_EQ(client.GetState(), MC::STATE_INITIALISED);
    EXPECT_EQ(client.GetUserId(), -1);

    client.DiscoverLocalServers();
    ProtocolBot::Datagram datagram;
    ASSERT_TRUE(room.ReceiveType(Network::Discovery, datagram));
    EXPECT_EQ(datagram.bytes.size(), 34u);
    room.SendServerInfo("Room", "", "hash");
    second.SendTo(ProtocolBot::Build(second.NextHeader(Network::ServerInfoReply),
                                     U32Bytes(3) + "Two" + U32Bytes(0) + U32Bytes(0)),
                  kRoom, datagram.port);
    ASSERT_TRUE(Frames(client, [&] { return client.GetLocalServerList().size() == 2; }));
    EXPECT_EQ(client.GetLocalServerList()[0].name, "Room");
    EXPECT_EQ(client.GetLocalServerList()[1].address, 0x7f000002u);

    client.Connect(client.GetLocalServerList()[0], "");
    // Paused before anything was published: a keep-alive.
    client.Pause();
    client.Update(0.01f);
    ASSERT_TRUE(room.Receive(datagram));
    EXPECT_EQ(datagram.header.type, Network::KeepAlive);
    EXPECT_EQ(datagram.bytes.size(), 34u);
    // Connected: the profile items, every frame.
    client.Unpause();
    client.Update(0.01f);
    ASSERT_TRUE(room.ReceiveType(Network::StateUpdate, datagram));
    EXPECT_EQ(ReadU32(datagram.Payload(), 0), 510u);
    // Unacknowledged: at most 33 are kept.
    for (int i = 0; i < 40; ++i)
        client.Update(0.01f);
    EXPECT_EQ(client.GetUnacknowledged().size(), 33u);
    // The room's keep-alive acknowledges what it has received; the frames that pass before the
    // client reads it send more, which stay unacknowledged, so the test asks only that none the
    // room received is still kept.
    std::vector<ProtocolBot::Datagram> received = room.ReceiveAll(200);
    ASSERT_FALSE(received.empty());
    const uint32_t lastReceived = received.back().header.sequence;
    room.SendKeepAlive();
    ASSERT_TRUE(Frames(client, [&] {
        for (const Network::Packet& packet : client.GetUnacknowledged())
            if (HeaderOf(packet).sequence <= lastReceived)
                return false;
        return true;
    }));

    // Not yet confirmed, a published transform is applied again every frame until the room
    // confirms it; a header-only datagram ends the pass.
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(4.0f));
    client.UpdateProjectTransform(moved);
    EXPECT_NE(shared.GetProjectTransform(false), moved);
    client.Update(0.01f);
    EXPECT_EQ(shared.GetProjectTransform(false), moved);
    const glm::mat4 later = glm::translate(glm::mat4(1.0f), glm::vec3(5.0f));
    uint8_t bare[34];
    Network::UDPPacketHeader header;
    header.type = Network::StateUpdate;
    Network::ConstructPacketBody(bare, sizeof(bare), header);
    client.PushUpdatePacket(Network::Packet(bare, 34));
    client.UpdateProjectTransform(later);
    shared.SetProjectTransform(false, glm::mat4(2.0f));
    client.Update(0.01f);
    EXPECT_EQ(shared.GetProjectTransform(false), moved);

    client.Disconnect();
    EXPECT_EQ(client.GetState(), MC::STATE_NOT_CONNECTED);
    client.Deinit();
}

TEST(SendingOverLoopback, TheSideChannelOpensWithTheSlot)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    ProtocolBot room(kRoom, 80);
    WS shared;
    TestClient client(&shared);
    ASSERT_TRUE(room.SeatClient(client, 3));
    WS state;
    state.Reset();

    // Messages from the room, and the supplemental image to it.
    const std::string item = U32Bytes(500) + U32Bytes(5) + "Cells";
    ASSERT_TRUE(room.SendTCP(ProtocolBot::TCPMessage(item)));
    std::string opened;
    ASSERT_TRUE(Frames(client, [&] {
        shared.GetSection(WS::SECTION_OPENED_PROJECT, opened);
        return opened == "Cells";
    }));
    SB::FileHandle image = WS::NewMemoryFile();
    const std::string pixels(40000, 'p');
    image.Write(pixels.data(), pixels.size());
    client.UpdateSupplementalImage("slide", image);
    const uint64_t total = pixels.size() + 5 + 24;
    const std::string expected = std::string(reinterpret_cast<const char*>(&total), 8) + U32Bytes(700) +
                                 U32Bytes(5) + "slide" + std::string("\x40\x9c\0\0\0\0\0\0", 8) + pixels;
    EXPECT_EQ(room.ReceiveTCP(expected.size()), expected);
    // No handle: the size counts the name alone and the blob is empty.
    client.UpdateSupplementalImage("none", SB::FileHandle());
    const uint64_t bare = 4 + 24;
    EXPECT_EQ(room.ReceiveTCP(bare), std::string(reinterpret_cast<const char*>(&bare), 8) + U32Bytes(700) +
                                         U32Bytes(4) + "none" + std::string(8, '\0'));

    // The same slot and token again open nothing new.
    room.SendJoinAnswer(3);
    for (const std::string& bytes : room.WorldStateGroup(3, 2, ProtocolBot::CompleteState(state)))
        room.Send(bytes);
    ASSERT_TRUE(Frames(client, [&] { return client.GetAppliedVersion() == 2; }));
    EXPECT_FALSE(room.AcceptTCP(300));
    EXPECT_FALSE(client.GetShowTCPWarning());
    client.Disconnect();
    client.Deinit();
}

TEST(SendingOverLoopback, ARefusedSideChannelShowsTheWarningOnce)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    ProtocolBot room(kRoom, 80);
    TestClient client(nullptr);
    client.Init();
    client.Connect(Room(), "");
    client.Update(0.01f);
    ProtocolBot::Datagram datagram;
    ASSERT_TRUE(room.Receive(datagram));
    WS state;
    state.Reset();
    room.SendJoinAnswer(2);
    for (const std::string& bytes : room.WorldStateGroup(2, 1, ProtocolBot::CompleteState(state)))
        room.Send(bytes);
    ASSERT_TRUE(Frames(client, [&] { return client.GetUserId() == 2; }));
    ASSERT_TRUE(Frames(client, [&] { return client.GetShowTCPWarning(); }, 400));
    client.SetShowTCPWarning(false);
    // A room repeats its join answer until the channel is made: the client does not retry.
    room.SendJoinAnswer(2);
    for (const std::string& bytes : room.WorldStateGroup(2, 2, ProtocolBot::CompleteState(state)))
        room.Send(bytes);
    Frames(client, [] { return false; }, 30);
    EXPECT_FALSE(client.GetShowTCPWarning());
    client.Deinit();
}

} // namespace
