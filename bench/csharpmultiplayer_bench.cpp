// The two multiplayer exports a front end calls most, each beside the engine's own call in
// the same run:
// - `CSharp_MultiplayerClient_UpdateHeadTransform` once per frame's head pose, beside
//   `MultiplayerClient::UpdateHeadTransform` on a second client in the same state: the ratio
//   shows what the export adds (the null test of the matrix);
// - `CSharp_ConstructPacketBody` over a 1 KB datagram buffer, beside
//   `Network::ConstructPacketBody` on the same buffer: the ratio shows what the export adds
//   (the header record's conversion and the returned file's own heap cell, freed by the
//   front end's delete).
// Both clients are made connected without a room: publishing then fills their pending updates,
// which are emptied outside the timed passes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "multiplayer/multiplayerclient.h"
#include "network/datagram.h"
#include "sbframework/sbfilesystem/filehandle.h"
#include "statesync/worldstate.h"

#include "benchcsharp.h"

namespace {

using Bench::Export;

void BM_UpdateHeadTransform(benchmark::State& state)
{
    auto update = reinterpret_cast<void (*)(void*, void*)>(Export("CSharp_MultiplayerClient_UpdateHeadTransform"));
    StateSync::WorldState exportState, anchorState;
    MultiplayerClient viaExport(&exportState), direct(&anchorState);
    for (MultiplayerClient* client : {&viaExport, &direct})
    {
        client->SetState(MultiplayerClient::STATE_CONNECTED);
        client->SetUserId(1);
    }
    glm::mat4 head(1.0f);
    constexpr int kCalls = 256;
    int frame = 0;
    // Each client's pending update is emptied between the timed passes, so that neither
    // side's time includes the other's bookkeeping.
    Bench::TimePair(
        state, kCalls,
        [&] {
            for (int i = 0; i < kCalls; ++i)
            {
                head[3][0] = float(++frame);
                update(&viaExport, &head);
            }
        },
        [&] {
            for (int i = 0; i < kCalls; ++i)
            {
                head[3][0] = float(++frame);
                direct.UpdateHeadTransform(head);
            }
        },
        [&] {
            viaExport.TakePendingUpdate();
            direct.TakePendingUpdate();
        });
}
BENCHMARK(BM_UpdateHeadTransform)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

void BM_ConstructPacketBody(benchmark::State& state)
{
    auto construct = reinterpret_cast<void* (*)(void*, void*)>(Export("CSharp_ConstructPacketBody"));
    auto newHeader = reinterpret_cast<void* (*)()>(Export("CSharp_new_UDPPacketHeader"));
    auto deleteHeader = reinterpret_cast<void (*)(void*)>(Export("CSharp_delete_UDPPacketHeader"));
    auto deleteFile = reinterpret_cast<void (*)(void*)>(Export("CSharp_delete_FileHandle"));
    void* record = newHeader();
    std::vector<char> buffer(1024);
    std::vector<uint8_t> anchorBuffer(1024);
    Network::UDPPacketHeader header;
    // Passes of several calls: a pass of one call is about as long as the two clock reads that
    // time it, which both sides then count as their own.
    constexpr int kCalls = 32;
    Bench::TimePair(
        state, kCalls,
        [&] {
            for (int i = 0; i < kCalls; ++i)
            {
                void* file = construct(&buffer, record);
                benchmark::DoNotOptimize(file);
                deleteFile(file);
            }
        },
        [&] {
            for (int i = 0; i < kCalls; ++i)
            {
                SB::FileHandle file = Network::ConstructPacketBody(anchorBuffer.data(), anchorBuffer.size(), header);
                benchmark::DoNotOptimize(file);
            }
        });
    deleteHeader(record);
}
BENCHMARK(BM_ConstructPacketBody)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
