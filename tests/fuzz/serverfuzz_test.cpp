// Mutation fuzzing of what a room server receives from its clients: keep-alives, discoveries,
// state updates whole and in groups, from a member and from strangers, and the TCP side
// channel's chunks; between them the tick runs. The server must neither crash, nor trip a
// sanitizer, nor allocate beyond what such small inputs could need, nor give a stranger's
// damaged datagram a slot.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzzsupport.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "protocolbot.h"
#include "statesync/worldstate.h"
#include "testsupport.h"

namespace
{

using Fuzz::FuzzBytes;
using Fuzz::SweepBoundaries;
using LvTest::ProtocolBot;

// The room without its channels: datagrams and chunks are handed in, nothing is sent.
class FuzzServer : public MultiplayerServer
{
public:
    FuzzServer() { m_room->Reset(); }
    void Datagram(const std::string& bytes, uint16_t port)
    {
        Network::Packet packet(bytes.data(), uint16_t(std::min<size_t>(bytes.size(), 65535)));
        packet.SetAddress(port, 0x7f000001);
        if (!packet.IsEmpty())
            HandleClientPacket(packet);
    }
    void Chunk(const std::string& bytes)
    {
        if (!bytes.empty())
            ApplyClientState(Network::Packet(bytes.data(), uint16_t(std::min<size_t>(bytes.size(), 65535))), 1);
    }
    void Tick() { ServerLoop(0.02); }
    uint32_t Slots() const { return m_slots; }
};

std::string Item(uint32_t type, const std::string& value)
{
    return std::string(reinterpret_cast<const char*>(&type), 4) + value;
}

TEST(ServerFuzz, ReceivedDatagrams)
{
    LvTest::ScopedDialogRecorder dialogs;
    LvTest::ScopedLogCapture log;
    FuzzServer server;
    ProtocolBot bot(0x7f000001, 0);
    constexpr uint16_t kMember = 5000;
    server.Datagram(bot.Build(bot.NextHeader(Network::KeepAlive), ""), kMember);
    ASSERT_EQ(server.Slots(), 0b10u);

    std::vector<std::string> seeds;
    seeds.push_back(bot.Build(bot.NextHeader(Network::KeepAlive), ""));
    seeds.push_back(bot.Build(bot.NextHeader(Network::Discovery), ""));
    seeds.push_back(bot.Items(Item(500, Item(3, "One")) + Item(204, Item(1, std::string(64, '\1')))));
    for (const std::string& datagram : bot.ItemGroup(Item(505, Item(1, Item(3000, std::string(3000, 'g'))))))
        seeds.push_back(datagram);
    for (const std::string& datagram : bot.ItemGroup(Item(400, Item(1, std::string(3000, 'v')))))
        seeds.push_back(datagram);
    uint32_t seed = 1900;
    for (const std::string& input : seeds)
    {
        FuzzBytes(input, seed++, 300, [&](const std::string& bytes) { server.Datagram(bytes, kMember); });
        SweepBoundaries(input, 4, std::min<size_t>(input.size(), 60),
                        [&](const std::string& bytes) { server.Datagram(bytes, kMember); });
        server.Tick();
    }
    // Strangers' damaged datagrams: only a whole keep-alive or update may take a slot.
    std::mt19937 random(77);
    for (int i = 0; i < 3000; ++i)
        server.Datagram(ProtocolBot::FuzzDatagram(random), uint16_t(6000 + i % 50));
    EXPECT_EQ(server.Slots(), 0b10u);
}

TEST(ServerFuzz, TCPChunks)
{
    LvTest::ScopedDialogRecorder dialogs;
    LvTest::ScopedLogCapture log;
    FuzzServer server;
    const std::string image = Item(700, Item(5, "slide") + std::string("\x03\0\0\0\0\0\0\0abc", 11));
    const std::string stream = ProtocolBot::TCPMessage(Item(500, Item(5, "Cells"))) + ProtocolBot::TCPMessage(image) +
                               std::string(8, '\0') + ProtocolBot::TCPMessage(Item(221, "\0\0\0\x3f"));
    FuzzBytes(stream, 1950, 2000,
              [&](const std::string& bytes)
              {
                  const size_t cut = bytes.empty() ? 0 : uint8_t(bytes[0]) % bytes.size();
                  server.Chunk(bytes.substr(0, cut));
                  server.Chunk(bytes.substr(cut));
              });
    SweepBoundaries(stream, 0, stream.size(), [&](const std::string& bytes) { server.Chunk(bytes); });
    server.Tick();
}

} // namespace
