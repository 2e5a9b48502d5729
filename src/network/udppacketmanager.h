#pragma once
// UDPPacketManager carries datagrams: the session client's and the room server's UDP channel.
//
// Start starts the send worker, and the receive worker when the socket is bound. A manager
// made on port 0 has no port until its first datagram goes out; the send worker starts the
// receive worker after that first successful send. A packet marked broadcast is sent with the
// socket's broadcast permission switched on for that one datagram.
//
// The receive worker waits in poll() beside a wake descriptor. Close and the destructor stop
// both workers and join them before the socket is closed, so no worker ever reads or writes
// a closed descriptor (or one the system already gave to another socket). Datagrams still
// queued when the manager stops are sent first; a send that cannot go out (full buffer) is
// given up when the manager stops.
//
// A manager that faces untrusted senders (the room server's) can hand the receive worker a
// filter: a datagram it refuses is dropped before it is copied or queued, so that garbage
// never takes the received queue's room from the datagrams its user wants, and it can ask the
// system for a larger socket buffer, so that a burst arriving while the worker waits for a
// processor is kept rather than dropped by the system. The receive worker hands what it took
// to the received queue in batches, one lock each.
//
// Failures of receiving and sending are logged as warnings with the source location, and the
// workers go on.
//
// Thread safety: as PacketManager; Start, Close, SetReceiveFilter and SetSystemReceiveBuffer
// on the owner's thread; GetRefusedCount from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "network/packetmanager.h"
#include "network/udpsocket.h"

namespace Network
{

class UDPPacketManager : public PacketManager
{
public:
    // Receive buffer: no datagram the system delivers is longer.
    static constexpr size_t kReceiveBufferSize = 32768;
    // Datagrams the receive worker queues under one lock at most.
    static constexpr size_t kReceiveBatch = 64;
    // Whether a datagram (its bytes and length) is worth queueing; called on the receive worker.
    using ReceiveFilter = std::function<bool(const uint8_t* data, size_t size)>;

    // Creates the socket on port (0: the system picks one at the first send).
    explicit UDPPacketManager(uint16_t port);
    ~UDPPacketManager() override;

    // Starts the workers. Does nothing when they run or after Close.
    void Start();
    // Stops and joins both workers, then closes the socket; nothing is sent or received
    // afterwards.
    void Close() override;
    // Sends the datagrams on the calling thread at once, in order, several per system call,
    // without waiting for the send worker: for a bound socket whose datagrams must not wait
    // behind others. What the socket cannot take now (a full send buffer), and everything
    // while the manager stops or on an unbound socket, is queued as Send would. Any thread;
    // batches sent from several threads at once may interleave, each keeping its own order;
    // never while Close runs.
    void SendNow(const std::vector<Packet>& packets);
    // REQUIRES: before Start. Datagrams the filter refuses are dropped unqueued and counted.
    void SetReceiveFilter(ReceiveFilter filter) { m_filter = std::move(filter); }
    // Datagrams the filter refused.
    uint64_t GetRefusedCount() const { return m_refused.load(); }
    // Asks the system to keep up to bytes of datagrams waiting for the receive worker; the
    // size granted (the system may cap it), or -1.
    int SetSystemReceiveBuffer(int bytes) { return m_socket.SetReceiveBufferSize(bytes); }
    // The bound local port, 0 while there is none.
    uint16_t GetPort() const { return m_socket.GetPort(); }
    // The socket's broadcast permission (off except while a broadcast datagram goes out).
    bool GetBroadcastPermission() const { return m_socket.GetBroadcast(); }

private:
    void ReceiveWorker();
    void SendWorker();
    void StartReceiveWorker();
    // Sends one datagram, waiting out a full send buffer while the manager runs.
    int32_t SendDatagram(const Packet& packet);

    UDPSocket m_socket;
    WakeEvent m_wake;
    ReceiveFilter m_filter;
    std::atomic<uint64_t> m_refused{0};
    // Guards starting and joining the workers (the send worker starts the receive worker).
    std::mutex m_workerMutex;
    bool m_started = false;
    bool m_closed = false;
};

} // namespace Network
