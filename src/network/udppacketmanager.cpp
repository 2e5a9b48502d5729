/*
 * Moves datagrams between a UDP socket and the packet queues on two threads. The send worker takes
 * packets from the send queue one by one, while the receive worker polls the socket, filters what
 * arrives and passes it on in batches through PushReceived. SendNow bypasses the send queue and
 * falls back to it for what the socket did not take. Both workers watch m_stop, which Close sets
 * before it wakes and joins them; m_workerMutex orders starting a worker against stopping it.
 */
#include "network/udppacketmanager.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "sbframework/sblog.h"

namespace Network
{

UDPPacketManager::UDPPacketManager(uint16_t port) : m_socket(port) {}

UDPPacketManager::~UDPPacketManager()
{
    Print(LOG_INFO, "UDPPacketManager. Waiting for workers to finish");
    // The workers use m_socket, m_wake and m_filter, so they have to end before those members are
    // destroyed.
    Close();
    Print(LOG_INFO, "UDPPacketManager. Done, all workers are deleted");
}

void UDPPacketManager::Start()
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    if (m_started || m_closed)
        return;
    m_started = true;
    m_stop = false;
    // Sized before either worker starts, because the receive worker, even one started later by the
    // send worker, reads straight into this buffer.
    m_receiveBuffer.resize(kReceiveBufferSize);
    if (m_socket.IsBound())
        m_receiveWorker = std::thread(&UDPPacketManager::ReceiveWorker, this);
    m_sendWorker = std::thread(&UDPPacketManager::SendWorker, this);
}

void UDPPacketManager::Close()
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    if (m_closed)
        return;
    m_closed = true;
    // Set before the wake calls, so that a worker they wake finds the flag and ends instead of
    // waiting again.
    m_stop = true;
    m_wake.Signal();
    WakeAll();
    // The send worker may start the receive worker; once it has ended, nothing starts more.
    if (m_sendWorker.joinable())
    {
        // The send worker may be blocked on this mutex in StartReceiveWorker, and joining it with
        // the mutex held would deadlock. It is locked again because the guard unlocks it at the
        // end of the scope.
        m_workerMutex.unlock();
        m_sendWorker.join();
        m_workerMutex.lock();
    }
    if (m_receiveWorker.joinable())
        m_receiveWorker.join();
    m_socket.Close();
}

void UDPPacketManager::StartReceiveWorker()
{
    std::lock_guard<std::mutex> lock(m_workerMutex);
    // The send worker calls this after each successful send on a bound socket; the joinable test
    // makes only the first call start a thread, and m_stop keeps one from starting during Close.
    if (!m_receiveWorker.joinable() && !m_stop)
        m_receiveWorker = std::thread(&UDPPacketManager::ReceiveWorker, this);
}

void UDPPacketManager::ReceiveWorker()
{
    std::vector<Packet> batch;
    batch.reserve(kReceiveBatch);
    while (!m_stop)
    {
        pollfd waits[2] = {{m_socket.GetHandle(), POLLIN, 0}, {m_wake.GetHandle(), POLLIN, 0}};
        // A timeout or a failed poll goes back to the loop condition, so m_stop is looked at about
        // once a second even without a wake.
        if (poll(waits, 2, 1000) <= 0 || m_stop)
            continue;
        // POLLERR counts as readable because reading is what clears a pending socket error; left
        // alone, it would make poll return at once again and again.
        if ((waits[0].revents & (POLLIN | POLLERR)) == 0)
            continue;
        // Everything waiting, then back to the wait.
        for (;;)
        {
            uint32_t address = 0;
            uint16_t port = 0;
            const int32_t received =
                m_socket.Receive(m_receiveBuffer.data(), m_receiveBuffer.size(), address, port);
            if (received < 0)
            {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK)
                    break;
                // The oversized datagram has already been taken off the socket, so it is counted
                // and the reading goes on.
                if (error == EMSGSIZE)
                {
                    std::lock_guard<std::mutex> lock(m_receiveMutex);
                    ++m_dropped;
                    continue;
                }
                Print(LOG_WARNING, "recvfrom");
                PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
                break;
            }
            // An empty datagram carries nothing and would read as "no packet" to the user.
            if (received == 0)
                continue;
            if (m_filter && !m_filter(m_receiveBuffer.data(), size_t(received)))
            {
                m_refused.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            // The length fits 16 bits, since Receive reports nothing longer than the buffer of
            // 32768 bytes.
            batch.emplace_back(m_receiveBuffer.data(), uint16_t(received));
            batch.back().SetAddress(port, address);
            // A flood never lets the loop end: what it took reaches the user meanwhile.
            if (batch.size() == kReceiveBatch)
            {
                PushReceived(batch);
                batch.clear();
            }
        }
        // The remainder below a full batch: of 150 accepted datagrams, two batches of 64 were
        // pushed in the loop and 22 are pushed here.
        if (!batch.empty())
        {
            PushReceived(batch);
            batch.clear();
        }
    }
}

int32_t UDPPacketManager::SendDatagram(const Packet& packet)
{
    for (;;)
    {
        const int32_t sent = m_socket.Send(packet.GetData(), packet.GetSize(), packet.GetAddress(), packet.GetPort());
        if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || m_stop)
            return sent;
        // Waits up to 100 ms for room in the send buffer and then tries again whatever poll
        // returned. Close signals the wake descriptor, so the next refused attempt sees m_stop and
        // gives up.
        pollfd waits[2] = {{m_socket.GetHandle(), POLLOUT, 0}, {m_wake.GetHandle(), POLLIN, 0}};
        poll(waits, 2, 100);
    }
}

// A single broadcast packet sends the whole batch through the queue, which keeps the order within
// the batch.
void UDPPacketManager::SendNow(const std::vector<Packet>& packets)
{
    size_t sent = 0;
    // A broadcast datagram needs the permission the send worker switches on for it alone.
    const bool direct = !m_stop && m_socket.IsBound() &&
                        std::none_of(packets.begin(), packets.end(), [](const Packet& p) { return p.IsBroadcast(); });
    if (direct && !packets.empty())
        sent = size_t(std::max(0, m_socket.SendMany(packets.data(), packets.size())));
    // If SendMany took 7 of 10 packets, those at index 7 to 9 are queued; its -1 counts as 0, so
    // the whole batch is queued.
    for (size_t i = sent; i < packets.size(); ++i)
        Send(packets[i]);
}

void UDPPacketManager::SendWorker()
{
    for (;;)
    {
        Packet packet;
        {
            std::unique_lock<std::mutex> lock(m_sendMutex);
            while (m_sendQueue.empty())
            {
                // Looked at only when the queue is empty, so packets queued before the stop still
                // get their attempt.
                if (m_stop)
                    return;
                // Here the queue is empty and m_sendInFlight is false, so no packet is waiting or
                // half sent.
                m_sendDrained.notify_all();
                m_sendSignal.wait(lock);
            }
            packet = m_sendQueue.front().packet;
            m_sendQueue.pop_front();
            // Set under the same lock as the pop, so no thread holding that lock sees an empty
            // queue while the last packet is still on its way.
            m_sendInFlight = true;
        }
        if (packet.IsBroadcast())
            m_socket.SetBroadcast(true);
        // Runs without m_sendMutex, so other threads can queue packets while this one waits for
        // buffer room. A packet that fails is logged and not queued again.
        if (SendDatagram(packet) < 0)
        {
            Print(LOG_WARNING, "sendto");
            PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
        }
        else if (m_socket.IsBound())
        {
            StartReceiveWorker();
        }
        if (packet.IsBroadcast())
            m_socket.SetBroadcast(false);
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_sendInFlight = false;
    }
}

} // namespace Network
