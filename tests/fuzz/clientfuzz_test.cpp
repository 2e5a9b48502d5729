// Mutation fuzzing of what a session client receives from a room: datagrams of every type
// (discovery answers, state items whole and in groups, world states complete and as deltas
// in fragments) and the TCP channel's chunks. The client must neither crash, nor trip a
// sanitizer, nor allocate beyond what such small inputs could need.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzzsupport.h"
#include "multiplayer/multiplayerclient.h"
#include "protocolbot.h"
#include "statesync/worldstate.h"
#include "testsupport.h"

namespace
{

using StateSync::WorldState;
using Fuzz::FuzzBytes;
using Fuzz::SweepBoundaries;
using LvTest::ProtocolBot;

// Hands raw bytes straight to the inherited packet handlers, so a test decides exactly what each
// one receives, with no socket in between.
class FuzzClient : public MultiplayerClient
{
public:
    using MultiplayerClient::MultiplayerClient;
    void Datagram(const std::string& bytes)
    {
        // The length parameter is 16 bits wide: without the clamp, 65536 bytes would wrap to a
        // length of 0. Longer input is cut to its first 65535 bytes.
        Network::Packet packet(bytes.data(), uint16_t(std::min<size_t>(bytes.size(), 65535)));
        // The sender must carry the same address that ReceivedDatagrams sets in room.address, so
        // that the datagram appears to come from the joined room.
        packet.SetAddress(80, 0x7f000001);
        ProcessUDPPacket(packet);
    }
    void Chunk(const std::string& bytes)
    {
        // A cut at 0 leaves the first half of a split stream empty; such a chunk is dropped here
        // and never becomes a packet.
        if (!bytes.empty())
            ProcessTCPPacket(Network::Packet(bytes.data(), uint16_t(std::min<size_t>(bytes.size(), 65535))));
    }
};

// Two ticks give states that differ in both a block value and a section ("Cells 1" against "Cells
// 2"), so a delta between them has both kinds of change to carry.
WorldState Room(uint32_t tick)
{
    WorldState state;
    state.Reset();
    state.SetBlockValue(WorldState::StateBlock::ROOM_TICK, tick);
    state.SetSection(WorldState::SECTION_OPENED_PROJECT, "Cells " + std::to_string(tick));
    return state;
}

// Puts the type's four bytes, in host order, before the value and adds no length. Passing one Item
// as the value of another nests them.
std::string Item(uint32_t type, const std::string& value)
{
    return std::string(reinterpret_cast<const char*>(&type), 4) + value;
}

TEST(ClientFuzz, ReceivedDatagrams)
{
    LvTest::ScopedDialogRecorder dialogs;
    LvTest::ScopedLogCapture log;
    WorldState shared;
    shared.Reset();
    FuzzClient client(&shared);
    ServerInfo room;
    room.address = 0x7f000001;
    client.Connect(room, "");
    ProtocolBot bot(0x7f000001, 0);
    const WorldState v1 = Room(1);
    const WorldState v2 = Room(2);
    // Version 1 has to be applied before the fuzzing, because the delta seed below is built
    // against it; the assertion stops the test if that base is absent.
    for (const std::string& datagram : bot.WorldStateGroup(1, 1, ProtocolBot::CompleteState(v1)))
        client.Datagram(datagram);
    ASSERT_EQ(client.GetAppliedVersion(), 1u);

    std::vector<std::string> seeds;
    seeds.push_back(ProtocolBot::Build(bot.NextHeader(Network::ServerInfoReply),
                                       Item(4, "Room") + Item(0, "") + Item(3, "abc")));
    seeds.push_back(bot.Items(Item(500, Item(3, "One")) + Item(204, Item(2, std::string(64, '\1')))));
    for (const std::string& datagram : bot.ItemGroup(Item(400, Item(3, std::string(3000, 'v')))))
        seeds.push_back(datagram);
    for (const std::string& datagram : bot.WorldStateGroup(2, 2, ProtocolBot::DeltaState(1, v1, v2)))
        seeds.push_back(datagram);
    for (const std::string& datagram : bot.WorldStateGroup(2, 3, ProtocolBot::CompleteState(v2)))
        seeds.push_back(datagram);
    uint32_t seed = 900;
    for (const std::string& input : seeds)
    {
        // One client takes every mutation of every seed, so a failure may depend on the datagrams
        // that came before it.
        FuzzBytes(input, seed++, 300, [&](const std::string& bytes) { client.Datagram(bytes); });
        // The sweep leaves the first four bytes intact and ends within the first 60: in a longer
        // datagram the last value overwrites bytes 56 to 59.
        SweepBoundaries(input, 4, std::min<size_t>(input.size(), 60), [&](const std::string& bytes) {
            client.Datagram(bytes);
        });
    }
}

TEST(ClientFuzz, TCPChunks)
{
    LvTest::ScopedDialogRecorder dialogs;
    LvTest::ScopedLogCapture log;
    WorldState shared;
    shared.Reset();
    FuzzClient client(&shared);
    // The explicit length of 11 keeps the embedded zeros: eight bytes that hold 3 in little-endian
    // order, then the three bytes "abc".
    const std::string image = Item(700, Item(5, "slide") + std::string("\x03\0\0\0\0\0\0\0abc", 11));
    const std::string stream = ProtocolBot::TCPMessage(Item(500, Item(5, "Cells"))) + ProtocolBot::TCPMessage(image) +
                               std::string(8, '\0') + ProtocolBot::TCPMessage(Item(221, "\0\0\0\x3f"));
    FuzzBytes(stream, 950, 2000, [&](const std::string& bytes) {
        // Cut where the mutation says: the chunks need not align with messages.
        const size_t cut = bytes.empty() ? 0 : uint8_t(bytes[0]) % bytes.size();
        // A first byte of 200 in a 150-byte stream cuts at 200 % 150 = 50, giving chunks of 50 and
        // 100 bytes. The order matters, as the two together form the stream.
        client.Chunk(bytes.substr(0, cut));
        client.Chunk(bytes.substr(cut));
    });
    // Here each damaged stream arrives as a single chunk, with the boundary values written at
    // every offset up to the last four bytes.
    SweepBoundaries(stream, 0, stream.size(), [&](const std::string& bytes) { client.Chunk(bytes); });
}

} // namespace
