// The session client's frame: 30 small items published and one received world-state delta
// (another user's head moved) applied, as one Update. Anchor in the same run: the least any
// receiver does with that delta, ApplyBinaryDelta of its block and section table and
// WorldState::Read of the result. Goal: the client's frame at most twice the anchor.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "multiplayer/bdelta.h"
#include "multiplayer/multiplayerclient.h"
#include "network/datagram.h"
#include "statesync/worldstate.h"

namespace
{

using WS = StateSync::WorldState;

class BenchClient : public MultiplayerClient
{
public:
    using MultiplayerClient::MultiplayerClient;
    void Receive(const std::string& bytes)
    {
        // The room's address is the default 0 of a client that never joined.
        ProcessUDPPacket(Network::Packet(bytes.data(), uint16_t(bytes.size())));
    }
};

std::string Table(const WS& state)
{
    SB::FileHandle file = WS::NewMemoryFile();
    state.Write(file);
    return file.ReadWholeFile();
}

std::string Delta(const std::string& from, const std::string& to)
{
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    ComputeBinaryDelta(reinterpret_cast<const uint8_t*>(from.data()), from.size(),
                       reinterpret_cast<const uint8_t*>(to.data()), to.size(), &bytes, &size);
    std::string delta(reinterpret_cast<const char*>(bytes), size);
    std::free(bytes);
    return delta;
}

std::string U32(uint32_t value)
{
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

std::string BlockOf(const WS& state)
{
    return std::string(reinterpret_cast<const char*>(state.GetStateBlock()), WS::StateBlock::SIZE);
}

// Two room states that differ in user 2's head, and the deltas between them.
struct Room
{
    WS a;
    WS b;
    std::string blockAB, blockBA, tableAB, tableBA;
    Room()
    {
        a.Reset();
        a.SetSection(WS::SECTION_OPENED_PROJECT, std::string("Cells"));
        b = a.Clone();
        b.SetBlockValue(WS::StateBlock::HEAD_TRANSFORMS + 64 * 2, glm::translate(glm::mat4(1.0f), glm::vec3(0.1f)));
        blockAB = Delta(BlockOf(a), BlockOf(b));
        blockBA = Delta(BlockOf(b), BlockOf(a));
        tableAB = Delta(Table(a), Table(b));
        tableBA = Delta(Table(b), Table(a));
    }
    // The 'g' datagram of version against base.
    std::string Datagram(uint32_t version, uint32_t base, bool toB) const
    {
        Network::UDPPacketHeader header;
        header.sequence = version;
        header.type = Network::WorldStateSync;
        const std::string& block = toB ? blockAB : blockBA;
        const std::string& table = toB ? tableAB : tableBA;
        const std::string payload = U32(1) + U32(version) + U32(base) + U32(uint32_t(block.size())) + block +
                                    U32(uint32_t(table.size())) + table;
        std::string bytes(Network::kPayloadOffset + payload.size(), '\0');
        SB::FileHandle file = Network::ConstructPacketBody(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), header);
        file.Write(payload.data(), payload.size());
        return bytes;
    }
};

void BM_ClientFrame(benchmark::State& state)
{
    const Room room;
    WS shared;
    shared.Reset();
    BenchClient client(&shared);
    client.SetState(MultiplayerClient::STATE_INITIALISED);
    client.SetUserId(1);
    // A complete first state: the deltas apply against it.
    const std::string block = BlockOf(room.a);
    const std::string table = Table(room.a);
    Network::UDPPacketHeader header;
    header.type = Network::WorldStateSync;
    const std::string payload =
        U32(1) + U32(1) + U32(0) + U32(uint32_t(block.size())) + block + U32(uint32_t(table.size())) + table;
    const std::vector<std::string> group = Network::SplitPayload(header, payload.substr(0, 8), payload.substr(8), true);
    for (const std::string& datagram : group)
        client.Receive(datagram);
    uint32_t version = 1;
    const glm::mat4 head = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f));
    const std::string towardsB = room.Datagram(0, 0, true);
    const std::string towardsA = room.Datagram(0, 0, false);
    std::string datagram;
    for (auto _ : state)
    {
        // The next version against the applied one: the 'g' payload's version and base.
        datagram = version % 2 == 1 ? towardsB : towardsA;
        const uint32_t next = version + 1;
        std::memcpy(datagram.data() + Network::kPayloadOffset + 4, &next, 4);
        std::memcpy(datagram.data() + Network::kPayloadOffset + 8, &version, 4);
        for (int i = 0; i < 10; ++i)
        {
            client.UpdateHeadTransform(head);
            client.UpdateIsMirrorModeEnabled(false);
            client.UpdateSurfaceGlobalOpacity(0.5f);
        }
        client.Receive(datagram);
        client.Update(0.016f);
        ++version;
    }
    state.counters["applied"] = double(client.GetAppliedVersion());
}

void BM_DeltaAnchor(benchmark::State& state)
{
    const Room room;
    const std::string block = BlockOf(room.a);
    const std::string table = Table(room.a);
    for (auto _ : state)
    {
        uint8_t* newBlock = nullptr;
        uint64_t blockSize = 0;
        ApplyBinaryDelta(reinterpret_cast<const uint8_t*>(block.data()), block.size(),
                         reinterpret_cast<const uint8_t*>(room.blockAB.data()), room.blockAB.size(), &newBlock,
                         &blockSize);
        uint8_t* newTable = nullptr;
        uint64_t tableSize = 0;
        ApplyBinaryDelta(reinterpret_cast<const uint8_t*>(table.data()), table.size(),
                         reinterpret_cast<const uint8_t*>(room.tableAB.data()), room.tableAB.size(), &newTable,
                         &tableSize);
        WS result;
        benchmark::DoNotOptimize(result.Read(WS::ViewOf(newTable, tableSize)));
        std::free(newBlock);
        std::free(newTable);
    }
}

BENCHMARK(BM_ClientFrame);
BENCHMARK(BM_DeltaAnchor);

} // namespace

BENCHMARK_MAIN();
