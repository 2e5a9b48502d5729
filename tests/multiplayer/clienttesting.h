#pragma once
// What the session client's tests share: a client that lets a test hand it datagrams and TCP
// chunks as if its managers had received them, and look at its bookkeeping.

#include <cstdint>
#include <cstring>
#include <string>

#include "multiplayer/multiplayerclient.h"
#include "network/packet.h"

namespace LvTest
{

class TestClient : public MultiplayerClient
{
public:
    using MultiplayerClient::MultiplayerClient;

    void Feed(const std::string& bytes, uint32_t address = 0x7f000001)
    {
        Network::Packet packet(bytes.data(), uint16_t(bytes.size()));
        packet.SetAddress(80, address);
        ProcessUDPPacket(packet);
        m_firstDatagramOfUpdate = false;
    }
    void FeedTCP(const std::string& chunk)
    {
        ProcessTCPPacket(Network::Packet(chunk.data(), uint16_t(chunk.size())));
    }
    // A frame begins: the next datagram is its first.
    void BeginFrame() { m_firstDatagramOfUpdate = true; }
    uint32_t RemoteSequence() const { return m_received.GetRemoteSequence(); }
    // Whether the client's next header acknowledges the sequence.
    bool Acknowledges(uint32_t sequence) const
    {
        Network::UDPPacketHeader header;
        m_received.Fill(header);
        return Network::IsAcknowledged(header, sequence);
    }
    int64_t& LastReceived() { return m_lastReceived; }
    size_t HistorySize() const { return m_history.size(); }
    size_t PendingPosition() const { return m_pending.Valid() ? size_t(m_pending.Tell()) : 0; }
    void Reserve(uint64_t bytes) { CheckUpdatePacketSize(bytes); }
    // Fills the pending datagram so that exactly free bytes remain.
    void LeaveFree(size_t free)
    {
        CheckUpdatePacketSize(Network::s_maxPacketSize + 1);
        const std::string filler(Network::s_maxPacketSize - Network::kPayloadOffset - free, '\0');
        m_pending.Write(filler.data(), filler.size());
    }
};

inline uint32_t ReadU32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

inline std::string U32Bytes(uint32_t value)
{
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

} // namespace LvTest
