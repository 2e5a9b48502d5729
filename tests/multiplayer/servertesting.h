#pragma once
// What the room server's tests share: a server whose tick the test runs itself (the test
// thread plays the room thread), with a look at its bookkeeping, and bounded waits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "multiplayer/multiplayerserver.h"
#include "network/tcppacketmanager.h"
#include "network/udppacketmanager.h"
#include "online/urlrequest.h"
#include "statesync/worldstate.h"

namespace LvTest
{

// Polls the condition every 2 ms until it holds or the limit passes.
inline bool WaitUntil(const std::function<bool()>& condition, int limitMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class TestServer : public MultiplayerServer
{
public:
    using MultiplayerServer::Open;
    using MultiplayerServer::ServerLoop;

    // One tick (of 20 ms unless told), once the UDP channel holds at least the datagrams
    // expected (those its filter refused on arrival since the last tick count as arrived);
    // returns when what the tick sent has left.
    bool Tick(uint32_t datagrams = 0, double seconds = 0.02)
    {
        const bool arrived = WaitUntil(
            [&] { return m_udp->GetReceivedCount() + (m_udp->GetRefusedCount() - m_refusedSeen) >= datagrams; });
        m_refusedSeen = m_udp->GetRefusedCount();
        ServerLoop(seconds);
        m_udp->WaitUntilSent();
        return arrived;
    }
    // Ticks until the slot's TCP channel has something, then once more.
    bool TickTCP(int slot)
    {
        const bool arrived = WaitUntil([&] { return m_tcp[slot]->GetReceivedCount() > 0; });
        ServerLoop(0.02);
        return arrived;
    }
    // Whether the last status report is still queued or running (the room sends no other
    // until it has ended).
    bool StatusReportOut() const
    {
        if (m_statusReport == nullptr)
            return false;
        const int state = m_statusReport->GetState();
        return state == URLRequest::STATE_READY || state == URLRequest::STATE_RUNNING;
    }
    StateSync::WorldState& RoomState() { return *m_room; }
    uint32_t Slots() const { return m_slots; }
    uint32_t RoomTick() const { return m_tick; }
    size_t ClientCount() const { return m_clients.size(); }
    // The client's lastHeard set so many seconds back.
    void Silence(uint64_t key, int64_t seconds) { m_clients.at(key).lastHeard = int64_t(std::time(nullptr)) - seconds; }
    bool HasClient(uint64_t key) const { return m_clients.count(key) != 0; }
    uint8_t SlotOf(uint64_t key) const { return m_clients.at(key).slot; }
    size_t PartialGroups(uint64_t key) const
    {
        auto found = m_fragments.find(key);
        return found == m_fragments.end() ? 0 : found->second.GetPartialGroupCount();
    }
    bool HasFragmentStore(uint64_t key) const { return m_fragments.count(key) != 0; }
    size_t PendingTCP(int slot) const { return m_pendingTCP[slot].GetPendingSize(); }
    size_t TCPClients(int slot) const { return m_tcp[slot]->GetClientCount(); }
    // The channels' queues; safe while the room thread runs.
    size_t UDPSendQueue() const { return m_udp->GetSendQueueSize(); }
    uint32_t UDPReceived() const { return m_udp->GetReceivedCount(); }
    uint32_t TCPReceived(int slot) const { return m_tcp[slot]->GetReceivedCount(); }
    size_t FragmentStores() const { return m_fragments.size(); }

private:
    uint64_t m_refusedSeen = 0;
};

} // namespace LvTest
