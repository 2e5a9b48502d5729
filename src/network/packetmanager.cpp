/*
 * Passes packets between threads through a send queue and a received queue, each with its own
 * mutex. m_receivedBytes changes together with the received queue under one lock, so the bound is
 * tested without walking the packets. Send wakes one waiter on m_sendSignal, while WaitUntilSent
 * sleeps on m_sendDrained until nothing is queued or in flight, or m_stop is set.
 */
#include "network/packetmanager.h"

namespace Network
{

void PacketManager::WaitUntilSent()
{
    std::unique_lock<std::mutex> lock(m_sendMutex);
    // An empty queue is not enough, as the last packet may have been taken off while still being
    // sent.
    m_sendDrained.wait(lock, [this] { return (m_sendQueue.empty() && !m_sendInFlight) || m_stop.load(); });
}

Packet PacketManager::Receive()
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    if (m_received.empty())
        return Packet();
    Packet packet = m_received.front();
    m_received.pop_front();
    m_receivedBytes -= packet.GetSize();
    return packet;
}

void PacketManager::Send(const Packet& packet)
{
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_sendQueue.push_back(Outgoing{m_nextOutgoingId++, packet});
    }
    // Signalled after unlocking, so the woken thread need not wait for this one to release the
    // mutex.
    m_sendSignal.notify_one();
}

uint32_t PacketManager::GetReceivedCount() const
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    return uint32_t(m_received.size());
}

size_t PacketManager::GetSendQueueSize() const
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    return m_sendQueue.size();
}

void PacketManager::ClearSendQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_sendQueue.clear();
    }
    m_sendDrained.notify_all();
}

uint64_t PacketManager::GetDroppedCount() const
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    return m_dropped;
}

void PacketManager::PushReceived(const std::vector<Packet>& packets)
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    for (const Packet& packet : packets)
    {
        // Only the packet that does not fit is dropped; a smaller one after it may still be
        // queued.
        if (m_receivedBytes + packet.GetSize() > kMaxReceivedBytes)
        {
            ++m_dropped;
            continue;
        }
        m_received.push_back(packet);
        m_receivedBytes += packet.GetSize();
    }
}

void PacketManager::PushReceivedTogether(const std::vector<Packet>& packets)
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    for (const Packet& packet : packets)
    {
        m_received.push_back(packet);
        // The total may pass the bound here, which IsReceivedQueueFull allows for with its >=
        // test.
        m_receivedBytes += packet.GetSize();
    }
}

bool PacketManager::IsReceivedQueueFull() const
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    return m_receivedBytes >= kMaxReceivedBytes;
}

void PacketManager::WakeAll()
{
    {
        // Taking the lock orders the stop flag before a waiter's next look at it.
        std::lock_guard<std::mutex> lock(m_sendMutex);
    }
    m_sendSignal.notify_all();
    m_sendDrained.notify_all();
}

} // namespace Network
