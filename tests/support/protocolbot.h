#pragma once
// ProtocolBot: a scripted peer that speaks the multiplayer protocol through the project's own
// datagram, world-state and delta code, so that a session client can be tested against a room
// before (or beside) the real room server, and a room server against scripted clients.
//
// The bot owns one UDP socket bound to an address and port of 127.0.0.0/8 (port 80 and the
// TCP ports 27028 on need a private network namespace, see netnamespace.h) and at most one
// TCP listening socket with its accepted connection. A test drives it step by step:
// receive a datagram (with a bounded wait), answer a discovery, send state items ('h', split
// into a group when large), world states ('g', complete or as deltas, split into fragments
// whose order the test may change), keep-alives; accept the TCP side channel and trade
// framed messages over it. Every wait is bounded; nothing runs in the background.
//
// Thread safety: one thread drives a bot.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "network/datagram.h"

class MultiplayerClient;

namespace StateSync
{
class WorldState;
}

namespace LvTest
{

class ProtocolBot
{
public:
    struct Datagram
    {
        std::string bytes;
        uint32_t address = 0; // host order
        uint16_t port = 0;
        Network::UDPPacketHeader header;
        // The bytes after magic and header.
        std::string Payload() const { return bytes.substr(Network::kPayloadOffset); }
    };

    // Binds UDP on address:port (host order; 0x7f000001 is 127.0.0.1). Fails the current
    // test when the socket cannot be made.
    explicit ProtocolBot(uint32_t address = 0x7f000001, uint16_t port = 80);
    ~ProtocolBot();
    ProtocolBot(const ProtocolBot&) = delete;
    ProtocolBot& operator=(const ProtocolBot&) = delete;

    uint32_t GetAddress() const { return m_address; }
    uint16_t GetPort() const { return m_port; }

    // The next datagram with a valid magic and header, waiting at most timeoutMs. The sender
    // becomes the peer that later sends go to.
    bool Receive(Datagram& datagram, int timeoutMs = 5000);
    // Receives until a datagram of the type arrives (others are dropped) or the wait ends.
    bool ReceiveType(uint8_t type, Datagram& datagram, int timeoutMs = 5000);
    // Drains everything that arrived.
    std::vector<Datagram> ReceiveAll(int timeoutMs = 100);

    // A header of the type with the bot's next sequence, its acknowledgements of the peer's
    // datagrams and the given occupied slots.
    Network::UDPPacketHeader NextHeader(uint8_t type);
    // Raw bytes to the peer (or to address:port).
    void Send(const std::string& bytes);
    void SendTo(const std::string& bytes, uint32_t address, uint16_t port);

    // A datagram: magic, the header (time stamped now), the payload.
    static std::string Build(Network::UDPPacketHeader header, const std::string& payload);
    // 'h' with the items back to back, built with the next header.
    std::string Items(const std::string& items) { return Build(NextHeader(Network::StateUpdate), items); }
    // 'f': name, access code, processor hash, to the peer.
    void SendServerInfo(const std::string& name, const std::string& accessCode, const std::string& procHash);
    // 'h' with the items back to back (one datagram).
    void SendItems(const std::string& items);
    // One item as an 'h' group of one sequence; the datagrams in the group's order. The
    // prefix is the type id (and for type 400 the slot) of the item.
    std::vector<std::string> ItemGroup(const std::string& item);
    // 'd'.
    void SendKeepAlive();
    // 'i': the slot and a token of its own (the same for the same slot); returns the token.
    std::string SendJoinAnswer(uint32_t slot);

    // Applies state items given back to back to a world state, as a room applies what a
    // client published; false when an item cannot be applied.
    static bool ApplyItems(StateSync::WorldState* state, const std::string& items);
    // The 'g' payload after slot and version: base version, state block, section table.
    static std::string CompleteState(const StateSync::WorldState& state);
    static std::string DeltaState(uint32_t baseVersion, const StateSync::WorldState& base,
                                  const StateSync::WorldState& next);
    // The 'g' datagrams of a message for the slot and version (one sequence each).
    std::vector<std::string> WorldStateGroup(uint32_t slot, uint32_t version, const std::string& message);

    // Occupied slots written into every header the bot sends.
    uint32_t clientSlots = 0;
    // Whether every datagram received counts for the acknowledgements the bot sends. A bot in
    // the client role clears it: it acknowledges, as a session client does, only what it
    // applied (keep-alive replies and the datagram that completes a world state).
    bool acknowledgeEverything = true;

    // TCP: listens on 127.0.0.1-range address:port; false when it cannot.
    bool ListenTCP(uint16_t port);
    // Accepts the side channel's connection within the wait.
    bool AcceptTCP(int timeoutMs = 10000);
    // Writes bytes on the accepted connection.
    bool SendTCP(const std::string& bytes);
    // Reads what arrives within the wait, at most expected bytes.
    std::string ReceiveTCP(size_t expected, int timeoutMs = 10000);
    // One whole framed message (size field included), or empty when none arrives in time; a
    // client's keep-alives (a bare zero header) are passed over.
    std::string ReceiveTCPMessage(int timeoutMs = 10000);
    void CloseTCP();
    // Whether the peer ends the side channel within the wait with no byte before its end.
    bool TCPEndedByPeer(int timeoutMs = 5000);

    // Seats a session client in the bot's room as a room does: the client initialises and
    // joins the bot's address, the bot answers its first datagram with a join answer (the
    // slot and a token) and a complete empty state naming the slot, accepts the side channel
    // on 27028 + slot and takes the token off it. The client's frames run meanwhile. False
    // when a step does not happen in time or the channel does not open with the token.
    bool SeatClient(MultiplayerClient& client, uint32_t slot);
    // A framed message: u64 size (whole message), then the item.
    static std::string TCPMessage(const std::string& item);

    // --- Client role: the bot as one of a room's clients. The datagrams are the session
    // client's; the TCP side channel connects from any local port, so that more bots than
    // the client's eleven side-channel ports fit one room.
    struct RoomView
    {
        uint32_t slot = 0;      // the slot the room names in its states
        uint32_t version = 0;   // of the state last applied
        uint32_t base = 0;      // of that state's message (0: complete)
        uint32_t slots = 0;     // the room's slot bit field of the last datagram
        uint64_t applied = 0;   // states applied
        uint64_t deltas = 0;    // of them deltas
        uint64_t refused = 0;   // messages that could not be applied
        uint64_t voices = 0;    // voice-relay datagrams received
        uint64_t keepAlives = 0;
        std::string token;      // of the last join answer: the side channel's first bytes
        std::unique_ptr<StateSync::WorldState> state;
    };
    // Sends later datagrams to the room at address:port.
    void SetPeer(uint32_t address, uint16_t port);
    // Takes everything that arrives within the wait (and what is queued), joining and
    // applying the room's states and acknowledging them; returns the number of datagrams.
    size_t PollRoom(int timeoutMs);
    const RoomView& Room() const { return m_room; }
    // The items a session client in the slot publishes through the operations publish calls.
    static std::string Published(uint32_t slot, const std::function<void(MultiplayerClient&)>& publish);
    // Connects the side channel to address:port within the wait and writes the token of the
    // room's join answer first (nothing when none arrived).
    bool ConnectTCP(uint32_t address, uint16_t port, int timeoutMs = 5000);
    // The whole messages (size field included) that what the side channel holds now
    // completes; never waits.
    std::vector<std::string> PollTCP();

    // --- Fuzzing role: one malformed datagram, drawn from the generator: foreign magic,
    // truncated headers, types no client sends, oversized datagrams, discoveries. None of
    // them is a complete keep-alive or state update, which would make the sender a client.
    static std::string FuzzDatagram(std::mt19937& random);
    // Bytes on a TCP side channel whose size field no message has.
    static std::string FuzzTCP(std::mt19937& random);

private:
    bool ApplyRoomMessage(uint32_t version, const std::string& message);

    RoomView m_room;
    std::string m_tcpPending;
    std::map<uint32_t, std::pair<std::string, std::string>> m_kept; // version: block, table
    std::unique_ptr<Network::FragmentJoiner> m_stateJoiner;
    int m_socket = -1;
    uint32_t m_address;
    uint16_t m_port = 0;
    uint32_t m_peerAddress = 0;
    uint16_t m_peerPort = 0;
    uint32_t m_sequence = 1;
    Network::AckTracker m_acks;
    int m_listen = -1;
    int m_connection = -1;
};

} // namespace LvTest
