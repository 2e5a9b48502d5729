#pragma once
// UDPSocket: one IPv4 datagram socket, non-blocking, optionally bound to a local port (with
// address reuse, so a restarted room server gets its port back at once). An unbound socket
// gets a port from the system at its first send.
//
// Thread safety: one thread may Receive while another Sends or switches the broadcast
// permission; Close only after both have stopped using the socket (the packet manager joins
// its workers first).

#include <cstddef>
#include <cstdint>

#include "network/socket.h"

namespace Network
{

class Packet;

class UDPSocket : public Socket
{
public:
    // port 0: unbound until the first send.
    explicit UDPSocket(uint16_t port);
    // Closes the descriptor when Close has not.
    ~UDPSocket() override;

    // Switches the broadcast permission on or off.
    void SetBroadcast(bool enabled);
    bool GetBroadcast() const;
    // Asks the system to hold up to bytes of datagrams not yet received (beyond its usual
    // limit where the process may); the size the system granted, or -1 when it refused.
    int SetReceiveBufferSize(int bytes);
    // One datagram into buffer: its length, with the sender's host-order address and port;
    // -1 when none is waiting (errno EAGAIN) or on failure. A datagram longer than size is
    // dropped and reported as -1 with errno EMSGSIZE.
    int32_t Receive(uint8_t* buffer, size_t size, uint32_t& fromAddress, uint16_t& fromPort);
    // Sends one datagram to a host-order address and port: the bytes sent, or -1. Afterwards
    // the socket counts as bound. A full send buffer gives -1 with errno EAGAIN, unlogged.
    int32_t Send(const uint8_t* data, size_t length, uint32_t toAddress, uint16_t toPort);
    // Sends the datagrams in order, several per system call, each to its packet's address and
    // port: how many went out before the first that could not (a full send buffer stops it
    // with errno EAGAIN, unlogged), or -1 when none could. The socket must be bound.
    int32_t SendMany(const Packet* packets, size_t count);
    void Close() override;
    uint16_t GetPort() const override;
    int GetHandle() const { return m_handle; }

private:
    int m_handle = -1;
};

} // namespace Network
