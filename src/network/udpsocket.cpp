/*
 * Wraps one non-blocking IPv4 UDP descriptor, owned from the constructor until Close or the
 * destructor. Failures are logged and reported through return values, and the data calls leave the
 * reason in errno for the caller. Addresses and ports pass through the Detail helpers on their way
 * to and from the system's structures. A full send buffer or an empty receive queue is reported as
 * EAGAIN or EWOULDBLOCK without a log entry, since waiting is left to the caller.
 */
#include "network/udpsocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "network/packet.h"

namespace Network
{

// Does not throw: after a failed socket call m_handle is negative, and after a failed bind the
// descriptor stays open with m_bound not set here.
UDPSocket::UDPSocket(uint16_t port)
{
    m_handle = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_handle < 0)
    {
        Detail::SocketWarning("Error at socket(): %ld", errno);
        return;
    }
    // Left unbound; the system assigns a local port when the first datagram is sent.
    if (port == 0)
        return;
    const int yes = 1;
    setsockopt(m_handle, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in local{};
    Detail::ToSocketAddress(INADDR_ANY, port, local);
    if (bind(m_handle, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
        Detail::SocketWarning("bind failed with error: %ld", errno);
    else
        m_bound = true;
}

UDPSocket::~UDPSocket()
{
    if (m_handle >= 0)
        close(m_handle);
}

void UDPSocket::SetBroadcast(bool enabled)
{
    const int value = enabled ? 1 : 0;
    if (setsockopt(m_handle, SOL_SOCKET, SO_BROADCAST, &value, sizeof(value)) != 0)
        Detail::SocketWarning("setsockopt failed with error: %ld", errno);
}

bool UDPSocket::GetBroadcast() const
{
    int value = 0;
    socklen_t length = sizeof(value);
    return getsockopt(m_handle, SOL_SOCKET, SO_BROADCAST, &value, &length) == 0 && value != 0;
}

int UDPSocket::SetReceiveBufferSize(int bytes)
{
    // Forcing passes the system-wide cap but needs privileges; without them the request is
    // capped instead.
    if (setsockopt(m_handle, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) != 0 &&
        setsockopt(m_handle, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) != 0)
        return -1;
    // Reads back what is in force, which may differ from the request. Linux doubles the value it
    // is given to cover its own overhead, so 65536 reads back as 131072 where no cap applies.
    int granted = 0;
    socklen_t length = sizeof(granted);
    return getsockopt(m_handle, SOL_SOCKET, SO_RCVBUF, &granted, &length) == 0 ? granted : -1;
}

// The sender's address and port are written only on success; on -1 the caller's variables keep
// their values.
int32_t UDPSocket::Receive(uint8_t* buffer, size_t size, uint32_t& fromAddress, uint16_t& fromPort)
{
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    // MSG_TRUNC reports the datagram's real length, so a cut datagram is never taken whole.
    const ssize_t received =
        recvfrom(m_handle, buffer, size, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &length);
    if (received < 0)
    {
        // Saved because logging may change errno, which the caller uses to tell an empty queue
        // from a real error.
        const int error = errno;
        if (error != EAGAIN && error != EWOULDBLOCK)
            Detail::SocketWarning("Error at recvfrom(): %ld", error);
        errno = error;
        return -1;
    }
    // A datagram of 40000 bytes read into a buffer of 32768 reports 40000 and ends here as
    // EMSGSIZE. It has already left the socket's queue, so it cannot be read again with a larger
    // buffer.
    if (size_t(received) > size)
    {
        errno = EMSGSIZE;
        return -1;
    }
    Detail::FromSocketAddress(from, fromAddress, fromPort);
    return int32_t(received);
}

int32_t UDPSocket::Send(const uint8_t* data, size_t length, uint32_t toAddress, uint16_t toPort)
{
    sockaddr_in to{};
    Detail::ToSocketAddress(toAddress, toPort, to);
    const ssize_t sent =
        sendto(m_handle, data, length, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    m_bound = true;
    if (sent < 0)
    {
        // A full send buffer is the caller's to wait out; errno tells it.
        const int error = errno;
        if (error != EAGAIN && error != EWOULDBLOCK)
            Detail::SocketWarning("Error at sendto(): %ld", error);
        errno = error;
    }
    return sent < 0 ? -1 : int32_t(sent);
}

// Returns how many packets from the front of the array went out, so the caller can go on at that
// index, or -1 if the first call already failed.
int32_t UDPSocket::SendMany(const Packet* packets, size_t count)
{
    // One call carries at most this many; larger batches take several.
    constexpr size_t kBatch = 64;
    // Each message points to the entries of the same index in pieces and targets, so all three
    // arrays must stay in place until sendmmsg returns.
    mmsghdr messages[kBatch];
    iovec pieces[kBatch];
    sockaddr_in targets[kBatch];
    size_t done = 0;
    while (done < count)
    {
        // 150 packets go out as 64, 64 and 22.
        const size_t take = std::min(kBatch, count - done);
        for (size_t i = 0; i < take; ++i)
        {
            const Packet& packet = packets[done + i];
            Detail::ToSocketAddress(packet.GetAddress(), packet.GetPort(), targets[i]);
            // The cast is needed because iovec has no const form; sending only reads the bytes.
            pieces[i] = {const_cast<uint8_t*>(packet.GetData()), packet.GetSize()};
            // Clears the fields not set below, such as control data and flags, since the array
            // starts uninitialised and is reused for the next batch.
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &targets[i];
            messages[i].msg_hdr.msg_namelen = sizeof(targets[i]);
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = sendmmsg(m_handle, messages, unsigned(take), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0)
        {
            const int error = errno;
            if (error != EAGAIN && error != EWOULDBLOCK)
                Detail::SocketWarning("Error at sendmmsg(): %ld", error);
            errno = error;
            // A failure after earlier full batches still reports those: 64 sent and then an error
            // gives 64, with errno telling why it stopped.
            return done > 0 ? int32_t(done) : -1;
        }
        done += size_t(sent);
        // sendmmsg stopped partway and gives only the count, not the reason, so EAGAIN is set
        // here. With 150 packets, 64 and then 40 sent returns 104.
        if (size_t(sent) < take)
        {
            errno = EAGAIN;
            break;
        }
    }
    return int32_t(done);
}

void UDPSocket::Close()
{
    if (m_handle < 0)
        return;
    if (close(m_handle) != 0)
        Detail::SocketWarning("closesocket failed with error: %ld", errno);
    // The negative value makes a second Close return early and keeps the destructor from closing a
    // descriptor number the system may have given out again.
    m_handle = -1;
    m_bound = false;
}

uint16_t UDPSocket::GetPort() const
{
    // Asked from the system each time, because an unbound socket gets its port only at the first
    // send.
    return Detail::LocalPort(m_handle);
}

} // namespace Network
