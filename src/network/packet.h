#pragma once
// Network::Packet is one message in memory on its way between a packet manager's socket
// workers and the manager's user: its bytes, its length and the peer's IPv4 address and port
// (host byte order), and whether a datagram goes out with the broadcast permission.
//
// A default-constructed packet is the empty packet: no bytes, size 0. A manager returns it
// when nothing has been received, so no packet that carries bytes is ever empty.
//
// Copies share the byte array (it is never changed after construction) and copy the other
// fields; copies may live on different threads.

#include <cstdint>
#include <memory>

namespace Network
{

class Packet
{
public:
    // The empty packet.
    Packet() = default;
    // Copies length bytes into a new array; address, port and broadcast clear. A length of 0
    // gives the empty packet.
    Packet(const void* bytes, uint16_t length);

    const uint8_t* GetData() const { return m_data.get(); }
    uint16_t GetSize() const { return m_size; }
    uint32_t GetAddress() const { return m_address; }
    uint16_t GetPort() const { return m_port; }
    bool IsBroadcast() const { return m_broadcast; }
    bool IsEmpty() const { return m_data == nullptr; }

    // Port and address in host byte order (address 0x7f000001 is 127.0.0.1).
    void SetAddress(uint16_t port, uint32_t address)
    {
        m_port = port;
        m_address = address;
    }
    // Marks a datagram for the broadcast permission.
    void SetBroadcast(bool broadcast = true) { m_broadcast = broadcast; }

private:
    std::shared_ptr<const uint8_t[]> m_data;
    uint16_t m_size = 0;
    uint32_t m_address = 0;
    uint16_t m_port = 0;
    bool m_broadcast = false;
};

} // namespace Network
