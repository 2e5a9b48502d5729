#pragma once
// PacketManager: the common half of the UDP and TCP packet managers. A manager owns one socket
// and two workers, one receiving and one sending, and trades Network::Packets with its user
// through two queues; the user never touches the socket.
//
// - The user queues packets with Send; the send worker takes them in order. WaitUntilSent
//   blocks until every queued packet has been sent (or given up) or the manager stops.
// - The receive worker appends what arrives to the received queue; the user polls Receive
//   until it returns the empty packet.
// - The received queue is bounded (kMaxReceivedBytes): a UDP manager drops datagrams that
//   arrive while it is full and counts them (GetDroppedCount); a TCP manager stops reading
//   until the user catches up, so nothing of the stream is lost.
//
// Thread safety: Send, Receive, WaitUntilSent, GetReceivedCount, GetSendQueueSize,
// GetDroppedCount and ClearSendQueue may be called from any thread. Starting, connecting,
// listening, closing and destroying belong to the owner's thread. The received queue is guarded by the receive
// mutex, the send queue by the send mutex; the two are never held together.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "network/packet.h"

namespace Network
{

class PacketManager
{
public:
    // Far above what a user that drains the queue every frame ever leaves in it.
    static constexpr size_t kMaxReceivedBytes = size_t(16) << 20;

    PacketManager(const PacketManager&) = delete;
    PacketManager& operator=(const PacketManager&) = delete;
    virtual ~PacketManager() = default;

    // Blocks until the send queue is empty or the manager stops.
    virtual void WaitUntilSent();
    // The oldest received packet, or the empty packet when none is waiting.
    virtual Packet Receive();
    // Queues a packet and wakes the send worker. A datagram goes to the packet's address and
    // port (with the broadcast permission when it is so marked); TCP ignores them.
    virtual void Send(const Packet& packet);
    // Ends the manager's traffic (see the managers).
    virtual void Close() = 0;
    // Received packets waiting.
    uint32_t GetReceivedCount() const;
    // Packets queued and not yet taken by the send worker.
    size_t GetSendQueueSize() const;
    // Drops every queued packet that is not being sent.
    void ClearSendQueue();
    // Received datagrams dropped because the received queue was full.
    uint64_t GetDroppedCount() const;

protected:
    PacketManager() = default;

    struct Outgoing
    {
        uint64_t id;
        Packet packet;
    };

    // Appends the packets to the received queue under one lock; those that would take it past
    // its bound are dropped and counted.
    void PushReceived(const std::vector<Packet>& packets);
    // Appends packets at once, so that no other delivery falls between them; never drops.
    void PushReceivedTogether(const std::vector<Packet>& packets);
    bool IsReceivedQueueFull() const;
    // Wakes every waiter of both condition variables (used when stopping).
    void WakeAll();

    std::atomic<bool> m_stop{false};
    std::vector<uint8_t> m_receiveBuffer;
    std::thread m_receiveWorker;
    std::thread m_sendWorker;

    mutable std::mutex m_receiveMutex;
    std::deque<Packet> m_received;
    size_t m_receivedBytes = 0;
    uint64_t m_dropped = 0;

    mutable std::mutex m_sendMutex;
    std::deque<Outgoing> m_sendQueue;
    uint64_t m_nextOutgoingId = 0;
    // A packet taken off the queue is still being sent.
    bool m_sendInFlight = false;
    std::condition_variable m_sendSignal;
    std::condition_variable m_sendDrained;
};

} // namespace Network
