/*
 * Plays either end of the multiplayer protocol over real UDP and TCP sockets, so that a test can
 * face a client or a room with a scripted partner. As a room, SeatClient listens, answers the
 * join, sends a complete state and checks the token on TCP. As a client, PollRoom reads the room's
 * datagrams, rebuilds world states from complete or delta messages and keeps the token that
 * ConnectTCP later sends. Both roles share the sequence counter, the acknowledgement record and
 * the peer address, which Receive sets from the latest datagram with a valid header. The fuzz
 * builders at the end produce broken input for a receiver.
 */
#include "protocolbot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "multiplayer/bdelta.h"
#include "multiplayer/multiplayerclient.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/worldstate.h"

namespace LvTest
{

namespace
{

sockaddr_in Endpoint(uint32_t address, uint16_t port)
{
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr.s_addr = htonl(address);
    endpoint.sin_port = htons(port);
    return endpoint;
}

// A hang-up counts as readable because the recv that follows then returns at once and reports the
// end. A timeout or a poll error gives false. Callers rule out a negative timeout first, since
// poll would wait without limit.
bool WaitReadable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) > 0 && (entry.revents & (POLLIN | POLLHUP)) != 0;
}

// Uses the steady clock, so that setting the system time cannot stretch or cut a deadline.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string U32(uint32_t value)
{
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

// Prefixes the bytes with their 32-bit size, which does not count itself: three bytes become
// seven. ApplyRoomMessage takes the state block and the table apart by these sizes.
std::string Block(const void* bytes, size_t size)
{
    return U32(uint32_t(size)) + std::string(static_cast<const char*>(bytes), size);
}

std::string TableBytes(const StateSync::WorldState& state)
{
    SB::FileHandle file = StateSync::WorldState::NewMemoryFile();
    state.Write(file);
    return file.ReadWholeFile();
}

// ComputeBinaryDelta hands over a buffer that is released here with free, so the bytes are copied
// into the string first.
std::string Delta(const std::string& from, const std::string& to)
{
    uint8_t* delta = nullptr;
    uint64_t size = 0;
    ComputeBinaryDelta(reinterpret_cast<const uint8_t*>(from.data()), from.size(),
                       reinterpret_cast<const uint8_t*>(to.data()), to.size(), &delta, &size);
    std::string bytes(reinterpret_cast<const char*>(delta), size_t(size));
    std::free(delta);
    return bytes;
}

std::string BlockBytes(const StateSync::WorldState& state)
{
    return std::string(reinterpret_cast<const char*>(state.GetStateBlock()), StateSync::WorldState::StateBlock::SIZE);
}

} // namespace

// With port 0 the kernel picks a free port. A constructor cannot return an error, so a failed bind
// is recorded as a test failure and m_port is not set from the socket.
ProtocolBot::ProtocolBot(uint32_t address, uint16_t port) : m_address(address)
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Address reuse lets a room on the wildcard address and one on 127.0.0.2 share port 80.
    // A bot that takes any free port must not ask for it: the kernel then counts ports that
    // other reusing sockets hold as free, two bots may get the same port, and the later one
    // takes every datagram meant for both.
    if (port != 0)
        ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    ::setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    // A room sends a bot some ten datagrams a tick: room for a few seconds of them.
    const int buffer = 8 << 20;
    // The forced variant may exceed the system's receive buffer limit but needs CAP_NET_ADMIN;
    // without it the plain option asks for the same 8 MiB and the kernel caps it.
    if (::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof(buffer)) != 0)
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    // Broadcasts to 255.255.255.255 reach sockets bound to the wildcard address only; a bot
    // on 127.0.0.1 is the usual room, one on another loopback address a second room.
    sockaddr_in endpoint = Endpoint(address == 0x7f000001 ? INADDR_ANY : address, port);
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&endpoint), sizeof(endpoint)) != 0)
    {
        ADD_FAILURE() << "protocol bot: cannot bind UDP port " << port << ": " << std::strerror(errno);
        return;
    }
    socklen_t length = sizeof(endpoint);
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&endpoint), &length);
    // Read back from the socket, because for port 0 the number is known only after the bind.
    m_port = ntohs(endpoint.sin_port);
}

ProtocolBot::~ProtocolBot()
{
    CloseTCP();
    if (m_listen >= 0)
        ::close(m_listen);
    if (m_socket >= 0)
        ::close(m_socket);
}

// Returns the next datagram whose header can be read. Empty datagrams, receive errors and
// unreadable headers are skipped without extending the wait, since the deadline is fixed at the
// start. A skipped datagram leaves the peer and the output argument as they were.
bool ProtocolBot::Receive(Datagram& datagram, int timeoutMs)
{
    const int64_t end = NowMs() + timeoutMs;
    for (;;)
    {
        const int64_t left = end - NowMs();
        if (left < 0 || !WaitReadable(m_socket, int(left)))
            return false;
        // Larger than the biggest UDP payload, so recvfrom cannot cut a datagram short.
        char buffer[65536];
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t got = ::recvfrom(m_socket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got <= 0)
            continue;
        Datagram received;
        received.bytes.assign(buffer, size_t(got));
        received.address = ntohl(from.sin_addr.s_addr);
        received.port = ntohs(from.sin_port);
        if (!Network::ReadDatagramHeader(reinterpret_cast<const uint8_t*>(buffer), size_t(got), received.header))
            continue;
        // Send answers whoever was heard last, so a datagram from a second sender redirects later
        // sends.
        m_peerAddress = received.address == 0 ? 0x7f000001 : received.address;
        m_peerPort = received.port;
        // PollRoom turns this off and acknowledges by itself, after it has seen whether a world
        // state could be applied.
        if (acknowledgeEverything)
            m_acks.Received(received.header.sequence);
        datagram = std::move(received);
        return true;
    }
}

// Datagrams of other types that arrive meanwhile are dropped, not queued, though they still update
// the peer and, where enabled, the acknowledgements.
bool ProtocolBot::ReceiveType(uint8_t type, Datagram& datagram, int timeoutMs)
{
    const int64_t end = NowMs() + timeoutMs;
    while (NowMs() <= end)
        if (Receive(datagram, int(std::max<int64_t>(0, end - NowMs()))) && datagram.header.type == type)
            return true;
    return false;
}

// The timeout is the length of silence that ends the collection, and it starts again after each
// datagram. With 50 ms, datagrams arriving 30 ms apart keep the call going.
std::vector<ProtocolBot::Datagram> ProtocolBot::ReceiveAll(int timeoutMs)
{
    std::vector<Datagram> all;
    Datagram datagram;
    while (Receive(datagram, timeoutMs))
        all.push_back(datagram);
    return all;
}

// Uses up one sequence number per call, whether or not the datagram is sent, so a test can leave a
// gap by dropping one. The acknowledgements are those known now, not at the time of sending.
Network::UDPPacketHeader ProtocolBot::NextHeader(uint8_t type)
{
    Network::UDPPacketHeader header;
    header.sequence = m_sequence++;
    m_acks.Fill(header);
    header.type = type;
    header.clientSlots = clientSlots;
    return header;
}

// Sends the bytes exactly as given, with no header added, and leaves the stored peer alone. Fuzzed
// or hand-cut datagrams can therefore go out unchanged.
void ProtocolBot::SendTo(const std::string& bytes, uint32_t address, uint16_t port)
{
    sockaddr_in to = Endpoint(address, port);
    ::sendto(m_socket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

void ProtocolBot::Send(const std::string& bytes)
{
    SendTo(bytes, m_peerAddress, m_peerPort);
}

std::string ProtocolBot::Build(Network::UDPPacketHeader header, const std::string& payload)
{
    std::string bytes(Network::kPayloadOffset + payload.size(), '\0');
    // The returned file writes into the string's own memory and stands behind the header, so the
    // payload write fills the rest. The string must keep its size until then.
    SB::FileHandle file = Network::ConstructPacketBody(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), header);
    file.Write(payload.data(), payload.size());
    return bytes;
}

void ProtocolBot::SendServerInfo(const std::string& name, const std::string& accessCode, const std::string& procHash)
{
    auto text = [](const std::string& value) { return U32(uint32_t(value.size())) + value; };
    Send(Build(NextHeader(Network::ServerInfoReply), text(name) + text(accessCode) + text(procHash)));
}

void ProtocolBot::SendItems(const std::string& items)
{
    Send(Build(NextHeader(Network::StateUpdate), items));
}

// The item must hold at least its four type bytes. What SplitPayload gets as the prefix is kept
// apart from the body it divides: eight bytes for type 400, four for other types.
std::vector<std::string> ProtocolBot::ItemGroup(const std::string& item)
{
    uint32_t type = 0;
    std::memcpy(&type, item.data(), 4);
    const size_t prefix = type == 400 ? 8 : 4;
    return Network::SplitPayload(NextHeader(Network::StateUpdate), item.substr(0, prefix), item.substr(prefix), false);
}

void ProtocolBot::SendKeepAlive()
{
    Send(Build(NextHeader(Network::KeepAlive), ""));
}

// Reads items laid end to end until the stream is used up. It stops at the first one refused, and
// the items before it stay applied to the state.
bool ProtocolBot::ApplyItems(StateSync::WorldState* state, const std::string& items)
{
    SB::FileHandle stream = StateSync::WorldState::ViewOf(items.data(), items.size());
    while (stream.BytesLeft() > 0)
        if (!StateProcessorRegister::ProcessState(state, stream, false))
            return false;
    return true;
}

// The leading zero stands where a delta names its base version, which tells the reader that block
// and table are complete. ApplyRoomMessage reads the same layout.
std::string ProtocolBot::CompleteState(const StateSync::WorldState& state)
{
    const std::string block = BlockBytes(state);
    const std::string table = TableBytes(state);
    return U32(0) + Block(block.data(), block.size()) + Block(table.data(), table.size());
}

// Same layout as CompleteState, with deltas in place of the full bytes. The receiver must still
// hold baseVersion, and it must not be 0, which would mark the message as complete.
std::string ProtocolBot::DeltaState(uint32_t baseVersion, const StateSync::WorldState& base,
                                    const StateSync::WorldState& next)
{
    const std::string block = Delta(BlockBytes(base), BlockBytes(next));
    const std::string table = Delta(TableBytes(base), TableBytes(next));
    return U32(baseVersion) + Block(block.data(), block.size()) + Block(table.data(), table.size());
}

std::vector<std::string> ProtocolBot::WorldStateGroup(uint32_t slot, uint32_t version, const std::string& message)
{
    Network::UDPPacketHeader header = NextHeader(Network::WorldStateSync);
    std::vector<std::string> group = Network::SplitPayload(header, U32(slot) + U32(version), message, true);
    // NextHeader counted one datagram, but the group needs one number per fragment. A group of
    // three starting at 10 leaves the counter at 13 rather than 11.
    m_sequence = header.sequence + uint32_t(group.size());
    return group;
}

// Binds to the bot's own address, even where the UDP socket uses the wildcard, so bots on
// different loopback addresses can listen on the same port.
bool ProtocolBot::ListenTCP(uint16_t port)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in endpoint = Endpoint(m_address, port);
    return m_listen >= 0 && ::bind(m_listen, reinterpret_cast<sockaddr*>(&endpoint), sizeof(endpoint)) == 0 &&
           ::listen(m_listen, 4) == 0;
}

// Needs a successful ListenTCP before it; without a listening socket it returns false at once.
// Nagle's delay is switched off so that small messages leave immediately.
bool ProtocolBot::AcceptTCP(int timeoutMs)
{
    if (m_listen < 0 || !WaitReadable(m_listen, timeoutMs))
        return false;
    m_connection = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    const int on = 1;
    ::setsockopt(m_connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return m_connection >= 0;
}

// send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into an error return, where SIGPIPE would end the whole test process.
bool ProtocolBot::SendTCP(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        const ssize_t wrote = ::send(m_connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0)
            return false;
        sent += size_t(wrote);
    }
    return true;
}

// Returns fewer bytes than expected when the time runs out or the connection ends, so callers
// compare the size to tell success from failure.
std::string ProtocolBot::ReceiveTCP(size_t expected, int timeoutMs)
{
    std::string bytes;
    const int64_t end = NowMs() + timeoutMs;
    while (bytes.size() < expected && m_connection >= 0)
    {
        const int64_t left = end - NowMs();
        if (left < 0 || !WaitReadable(m_connection, int(left)))
            break;
        // Never past what is expected: the rest stays for the next call.
        char buffer[65536];
        const ssize_t got = ::recv(m_connection, buffer, std::min(sizeof(buffer), expected - bytes.size()), 0);
        if (got <= 0)
            break;
        bytes.append(buffer, size_t(got));
    }
    return bytes;
}

// True for an orderly close or a reset. Read pending data beforehand: a waiting byte is taken from
// the stream here and gives false.
bool ProtocolBot::TCPEndedByPeer(int timeoutMs)
{
    if (m_connection < 0 || !WaitReadable(m_connection, timeoutMs))
        return false;
    char byte = 0;
    const ssize_t got = ::recv(m_connection, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && (errno == ECONNRESET || errno == EPIPE));
}

// Returns one message with its eight-byte size in front, or an empty string if no whole header
// arrives in time. One deadline covers header, keep-alives and body, so a body cut off by it comes
// back short.
std::string ProtocolBot::ReceiveTCPMessage(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto left = [&] {
        return int(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count()));
    };
    for (;;)
    {
        std::string size = ReceiveTCP(8, left());
        if (size.size() != 8)
            return "";
        uint64_t total = 0;
        std::memcpy(&total, size.data(), 8);
        // A client idle for a second sends a bare zero header to keep the channel open.
        if (total == 0)
            continue;
        // The size counts its own eight bytes, so a smaller one cannot be valid. The bare header
        // is returned for the test to inspect. A size of 20 means 12 more bytes to read.
        if (total < 8)
            return size;
        return size + ReceiveTCP(size_t(total - 8), left());
    }
}

// The token depends on the slot, so tokens of neighbouring slots differ: slot 2 gets the bytes
// 0xa2 to 0xb1. The caller keeps it to compare with what the client sends over TCP.
std::string ProtocolBot::SendJoinAnswer(uint32_t slot)
{
    std::string token(16, '\0');
    for (size_t i = 0; i < token.size(); ++i)
        token[i] = char(0xa0 + i + slot);
    Send(Build(NextHeader(Network::JoinAnswer), U32(slot) + token));
    return token;
}

// Takes a client through the whole join and returns false at the first step that fails. The
// listener must exist before the client learns its slot, because the TCP port is derived from the
// slot.
bool ProtocolBot::SeatClient(MultiplayerClient& client, uint32_t slot)
{
    if (!ListenTCP(uint16_t(MultiplayerClient::SERVER_TCP_BASE_PORT + slot)))
        return false;
    client.Init();
    ServerInfo room;
    room.address = m_address;
    room.name = "Bot room";
    client.Connect(room, "");
    client.Update(0.0f);
    Datagram first;
    // Besides proving that the client has spoken, this stores its address as the peer, which the
    // answers below are sent to.
    if (!Receive(first))
        return false;
    const std::string token = SendJoinAnswer(slot);
    StateSync::WorldState state;
    state.Reset();
    // A client that has just joined holds no earlier version, so the first state has to be
    // complete.
    for (const std::string& datagram : WorldStateGroup(slot, 1, CompleteState(state)))
        Send(datagram);
    // Gives the client up to 1000 frames of 10 ms, about ten seconds, to take on the slot as its
    // user id.
    for (int frame = 0; frame < 1000 && client.GetUserId() != int32_t(slot); ++frame)
    {
        client.Update(0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The order matters: the connection is accepted first, then its first 16 bytes must be the
    // token that was handed out over UDP.
    return client.GetUserId() == int32_t(slot) && AcceptTCP(10000) && ReceiveTCP(token.size(), 5000) == token;
}

// Needed before the first Send of a bot that speaks first; the next valid datagram received
// replaces this peer.
void ProtocolBot::SetPeer(uint32_t address, uint16_t port)
{
    m_peerAddress = address;
    m_peerPort = port;
}

// Handles the datagrams of one burst and returns how many came, including those that were ignored
// or refused. Automatic acknowledgement stays off afterwards, for direct Receive calls too.
size_t ProtocolBot::PollRoom(int timeoutMs)
{
    acknowledgeEverything = false;
    if (m_stateJoiner == nullptr)
        m_stateJoiner = std::make_unique<Network::FragmentJoiner>(false);
    size_t count = 0;
    Datagram datagram;
    // After the first datagram, the rest of a burst: until 5 ms pass without one, within the
    // wait given.
    const int64_t end = NowMs() + timeoutMs;
    // With a timeout of 100 ms and a first datagram after 30, the next wait is 5 ms, not 70; after
    // 98 ms it is 2.
    for (int wait = timeoutMs; Receive(datagram, wait); wait = int(std::clamp<int64_t>(end - NowMs(), 0, 5)))
    {
        ++count;
        m_room.slots = datagram.header.clientSlots;
        const std::string payload = datagram.Payload();
        switch (datagram.header.type)
        {
        case Network::KeepAlive:
            ++m_room.keepAlives;
            // Acknowledged by hand, as automatic acknowledgement is off. Besides this, only a
            // world state that could be applied is acknowledged here.
            m_acks.Received(datagram.header.sequence);
            break;
        case Network::StateUpdate:
            ++m_room.voices;
            break;
        case Network::JoinAnswer:
            // The first four bytes are the slot; the rest is the token, which ConnectTCP sends as
            // soon as it is connected.
            if (payload.size() >= 4)
                m_room.token = payload.substr(4);
            break;
        case Network::WorldStateSync:
        {
            if (payload.size() < 8)
                break;
            uint32_t version = 0;
            // Each fragment repeats the eight-byte prefix of slot and version, so any of them can
            // be assigned to its group, whatever order they arrive in.
            std::memcpy(&version, payload.data() + 4, 4);
            std::string joined;
            if (!m_stateJoiner->Add({version, 0, 0}, datagram.header, reinterpret_cast<const uint8_t*>(payload.data()),
                                    payload.size(), 8, joined))
                break;
            std::memcpy(&m_room.slot, joined.data(), 4);
            // The joined bytes still begin with that prefix, which is cut off here. The
            // acknowledged sequence is that of the datagram that completed the group; a refused
            // state is counted and left unacknowledged.
            if (ApplyRoomMessage(version, joined.substr(8)))
                m_acks.Received(datagram.header.sequence);
            else
                ++m_room.refused;
            break;
        }
        default:
            break;
        }
    }
    // Partial groups of versions long applied never complete.
    const uint32_t applied = m_room.version;
    // With version 100 applied, groups below 36 are dropped, while 36 itself stays because 36 + 64
    // is not below 100.
    m_stateJoiner->EraseWhere([applied](const Network::FragmentJoiner::Key& key) { return key[0] + 64 < applied; });
    return count;
}

// Checks a joined message, turns deltas into full bytes and loads them as a state. False means
// refused, and then neither the current state nor the kept versions have changed.
bool ProtocolBot::ApplyRoomMessage(uint32_t version, const std::string& message)
{
    if (message.size() < 8)
        return false;
    uint32_t base = 0;
    uint32_t blockSize = 0;
    std::memcpy(&base, message.data(), 4);
    std::memcpy(&blockSize, message.data() + 4, 4);
    // The 64-bit constant keeps the sum from wrapping for a huge block size, which would let a
    // short message pass. The four extra bytes are the table's size field.
    if (message.size() - 8 < blockSize + 4ull)
        return false;
    std::string block = message.substr(8, blockSize);
    uint32_t tableSize = 0;
    std::memcpy(&tableSize, message.data() + 8 + blockSize, 4);
    // The table must fill the rest exactly. For a block of 10 and a table of 6 the message has 28
    // bytes, and 28 - 12 - 10 gives 6.
    if (message.size() - 12 - blockSize != tableSize)
        return false;
    std::string table = message.substr(12 + blockSize, tableSize);
    if (base != 0)
    {
        // A delta can be resolved only against a version still kept; one whose base was dropped or
        // never applied is refused.
        auto kept = m_kept.find(base);
        if (kept == m_kept.end())
            return false;
        // Replaces the delta with the full bytes it yields, so that the code below treats complete
        // and delta messages alike.
        auto apply = [](const std::string& from, std::string& delta)
        {
            uint8_t* bytes = nullptr;
            uint64_t size = 0;
            if (ApplyBinaryDelta(reinterpret_cast<const uint8_t*>(from.data()), from.size(),
                                 reinterpret_cast<const uint8_t*>(delta.data()), delta.size(), &bytes,
                                 &size) != BinaryDelta::RESULT_OK)
                return false;
            delta.assign(reinterpret_cast<const char*>(bytes), size_t(size));
            std::free(bytes);
            return true;
        };
        if (!apply(kept->second.first, block) || !apply(kept->second.second, table))
            return false;
        ++m_room.deltas;
    }
    // SetStateBlockBytes gets a pointer without a length, so the size has to be right before the
    // call.
    if (block.size() != StateSync::WorldState::StateBlock::SIZE)
        return false;
    // Loaded into a fresh object, so that a table that cannot be read leaves the current state
    // untouched.
    auto state = std::make_unique<StateSync::WorldState>();
    state->Reset();
    state->SetStateBlockBytes(reinterpret_cast<const uint8_t*>(block.data()));
    SB::FileHandle tableFile = StateSync::WorldState::ViewOf(table.data(), table.size());
    if (!state->Read(tableFile))
        return false;
    // The unsigned difference survives a wrap of the version: 5 after 0xfffffffe gives 7 and is
    // newer, 3 after 5 gives 0xfffffffe and is older. An older state arriving late does not
    // replace the current one, but is still kept below as a base for deltas.
    if (m_room.state == nullptr || version - m_room.version < 0x80000000u)
    {
        m_room.state = std::move(state);
        m_room.version = version;
        m_room.base = base;
    }
    ++m_room.applied;
    // Stores full bytes even for a delta message, so a later delta needs just this one entry and
    // no chain of earlier ones.
    m_kept[version] = {std::move(block), std::move(table)};
    while (m_kept.size() > 40)
        m_kept.erase(m_kept.begin());
    return true;
}

// Collects the bytes a client would send for what publish does, without a room: the connected
// state and user id are set by hand, and the pending update is taken before the client goes away.
std::string ProtocolBot::Published(uint32_t slot, const std::function<void(MultiplayerClient&)>& publish)
{
    MultiplayerClient client(nullptr);
    client.SetState(MultiplayerClient::STATE_CONNECTED);
    client.SetUserId(int32_t(slot));
    publish(client);
    return client.TakePendingUpdate();
}

// Connects without blocking, so that timeoutMs limits the wait. The token goes first on the
// connection, so PollRoom must have read the join answer before; with no token yet, the bot
// connects and sends nothing.
bool ProtocolBot::ConnectTCP(uint32_t address, uint16_t port, int timeoutMs)
{
    CloseTCP();
    m_connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_connection < 0)
        return false;
    sockaddr_in endpoint = Endpoint(address, port);
    if (::connect(m_connection, reinterpret_cast<sockaddr*>(&endpoint), sizeof(endpoint)) != 0 && errno != EINPROGRESS)
    {
        CloseTCP();
        return false;
    }
    pollfd entry{m_connection, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof(error);
    // A failed connection attempt also ends the poll, so the socket's own error decides whether it
    // was established.
    if (::poll(&entry, 1, timeoutMs) <= 0 ||
        ::getsockopt(m_connection, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
    {
        CloseTCP();
        return false;
    }
    // Blocking again: SendTCP writes everything.
    ::fcntl(m_connection, F_SETFL, ::fcntl(m_connection, F_GETFL) & ~O_NONBLOCK);
    const int on = 1;
    ::setsockopt(m_connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return m_room.token.empty() || SendTCP(m_room.token);
}

// Takes what has arrived without waiting and returns the whole messages, each with its size
// header. An incomplete one stays in m_tcpPending for the next call: of 30 bytes starting with a
// size of 20, one message is returned and 10 bytes remain.
std::vector<std::string> ProtocolBot::PollTCP()
{
    std::vector<std::string> messages;
    char buffer[65536];
    for (;;)
    {
        const ssize_t got = m_connection < 0 ? -1 : ::recv(m_connection, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got <= 0)
            break;
        m_tcpPending.append(buffer, size_t(got));
    }
    while (m_tcpPending.size() >= 8)
    {
        uint64_t total = 0;
        std::memcpy(&total, m_tcpPending.data(), 8);
        // A bare zero header keeps the channel open and is not a message.
        if (total == 0)
        {
            m_tcpPending.erase(0, 8);
            continue;
        }
        if (total < 8 || m_tcpPending.size() < total)
            break;
        messages.push_back(m_tcpPending.substr(0, size_t(total)));
        m_tcpPending.erase(0, size_t(total));
    }
    return messages;
}

// All randomness comes from the generator passed in, so a seed repeats a run. Adding or reordering
// draws changes what a given seed produces.
std::string ProtocolBot::FuzzDatagram(std::mt19937& random)
{
    auto noise = [&random](size_t size)
    {
        std::string bytes(size, '\0');
        for (char& byte : bytes)
            byte = char(random() & 0xff);
        return bytes;
    };
    Network::UDPPacketHeader header;
    header.sequence = random();
    header.ack = random();
    header.ackBitfield = random();
    header.groupID = uint16_t(random());
    header.groupSize = uint16_t(random());
    const uint8_t others[] = {Network::Discovery, Network::ServerInfoReply, Network::WorldStateSync, 0, 'x', 0xff};
    switch (random() % 5)
    {
    case 0: // foreign magic
        return "LV99" + noise(random() % 200);
    case 1: // magic and a cut header, of any type
        header.type = random() % 2 ? Network::KeepAlive : Network::StateUpdate;
        // The remainder is below kHeaderSize, so at least the last header byte is missing, while
        // the magic stays whole.
        return Build(header, "").substr(0, Network::kMagicSize + random() % Network::kHeaderSize);
    case 2: // a type no client sends, with any payload
        header.type = others[random() % sizeof(others)];
        return Build(header, noise(random() % 1300));
    case 3: // longer than any datagram of the protocol
        header.type = random() % 2 ? Network::KeepAlive : Network::StateUpdate;
        return Build(header, noise(Network::s_maxPacketSize + random() % 6000));
    default: // a discovery, which is answered
        header.type = Network::Discovery;
        return Build(header, noise(random() % 16));
    }
}

// At least eight bytes long, so that the size field is complete. Setting the top bit of byte 7,
// the highest byte in little-endian order, gives a size of 2^63 or more; the other branch gives 5,
// less than the header itself.
std::string ProtocolBot::FuzzTCP(std::mt19937& random)
{
    std::string bytes(8 + random() % 2000, '\0');
    for (char& byte : bytes)
        byte = char(random() & 0xff);
    // Sizes from 1 to 7 or far above any message: the framing is broken.
    if (random() % 2)
        bytes[7] = char(0x80 | (random() & 0x7f));
    else
        bytes.replace(0, 8, std::string("\x05\0\0\0\0\0\0\0", 8));
    return bytes;
}

// Resetting to -1 makes repeated calls harmless, such as the destructor's after a test has closed
// the connection.
void ProtocolBot::CloseTCP()
{
    if (m_connection >= 0)
        ::close(m_connection);
    m_connection = -1;
}

// The size includes its own eight bytes, as ReceiveTCPMessage and PollTCP expect: a three-byte
// item is announced as 11.
std::string ProtocolBot::TCPMessage(const std::string& item)
{
    const uint64_t size = 8 + item.size();
    return std::string(reinterpret_cast<const char*>(&size), 8) + item;
}

} // namespace LvTest
