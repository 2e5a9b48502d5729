// The session: life cycle, discovery, the per-frame step and the handling of received
// datagrams ('f', 'h' and the acknowledgements) and TCP messages. Sending is in
// multiplayersending.cpp, the world-state reception in multiplayerreception.cpp, the
// publishing operations in multiplayerpublish.cpp.

#include "multiplayer/multiplayerclient.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "configsettings/configmanager.h"
#include "multiplayer/peerstate.h"
#include "network/socket.h"
#include "network/tcppacketmanager.h"
#include "network/udppacketmanager.h"
#include "sbframework/sblog.h"
#include "statesync/istateprocessor.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/worldstate.h"

namespace
{

// The room as the warnings about what it sent name it.
PeerState::Peer RoomOf(const ServerInfo& server)
{
    return {server.address, MultiplayerClient::SERVER_UDP_PORT};
}

int64_t Now()
{
    return int64_t(std::time(nullptr));
}

// Partial 'h' groups: at most as many datagrams as the largest joined message needs.
constexpr uint32_t kMaxStateGroupSize = uint32_t(MultiplayerClient::STREAM_BUFFER_SIZE / Network::kMaxPayloadSize) + 1;

} // namespace

// Resets the received state here as well as in Init, so that m_last is set up before the first
// Init.
MultiplayerClient::MultiplayerClient(StateSync::WorldState* worldState)
    : m_worldState(worldState)
{
    ResetReceivedState();
}

MultiplayerClient::~MultiplayerClient()
{
    // The helper thread writes to members of this object, and destroying a joinable std::thread
    // ends the program, so a running attempt is waited for first.
    FinishTCPConnection();
    m_udp.reset();
    m_tcp.reset();
}

void MultiplayerClient::Init()
{
    // A second Init without a Deinit in between leaves the running session untouched.
    if (m_udp != nullptr)
        return;
    FinishTCPConnection();
    const int port = ConfigManager::GetIntVariable("localUDP");
    // A configured port outside 0 to 65535 becomes 0 instead of being cut to 16 bits, which would
    // turn 65616 into 80.
    m_udp = std::make_shared<Network::UDPPacketManager>(uint16_t(port >= 0 && port <= 65535 ? port : 0));
    m_udp->Start();
    m_packetBuffer.assign(Network::s_maxPacketSize, 0);
    m_pending = SB::FileHandle();
    m_worldStateFragments.Clear();
    m_sendQueue.clear();
    m_unacknowledged.clear();
    m_tcp = std::make_shared<Network::TCPPacketManager>(CLIENT_TCP_LOWEST_PORT, CLIENT_TCP_HIGHEST_PORT);
    m_tcp->Prepare();
    m_tcpSlot = -1;
    m_tcpToken.clear();
    m_tcpMessages.Reset();
    m_received.Reset();
    m_stateFragments.Clear();
    m_history.clear();
    m_state = STATE_INITIALISED;
    ResetReceivedState();
    m_userId = -1;
    m_time = 0.0;
    if (m_worldState != nullptr)
        m_worldState->Reset();
}

void MultiplayerClient::Deinit()
{
    // The helper thread holds its own reference to the TCP manager; without this wait the manager
    // could outlive the reset below.
    FinishTCPConnection();
    m_udp.reset();
    m_tcp.reset();
}

// Sends nothing itself: it only sets the state that makes later Updates publish, send and listen
// for this room. The slot arrives afterwards in a world-state datagram.
void MultiplayerClient::Connect(const ServerInfo& server, const std::string& accessCode)
{
    m_menusDirty = {true, true};
    m_isMuted = true;
    if (!server.accessCode.empty() && server.accessCode != accessCode)
    {
        Print(LOG_INFO, "%lu\n", static_cast<unsigned long>(m_currentServer.address));
        return;
    }
    m_currentServer = server;
    m_state = STATE_CONNECTED;
    // Starts the silence count afresh; a time left from earlier would make the next Update report
    // the server as lost.
    m_lastReceived = Now();
    m_localSequence = 0;
    m_received.Reset();
    // With no slot and token remembered, the first join answer opens a channel whatever the
    // previous session used.
    m_tcpSlot = -1;
    m_tcpToken.clear();
    Print(LOG_INFO, "%lu\n", static_cast<unsigned long>(m_currentServer.address));
}

void MultiplayerClient::Disconnect()
{
    m_currentServer = ServerInfo();
    m_state = STATE_NOT_CONNECTED;
    m_userId = -1;
    m_tcpSlot = -1;
    m_tcpToken.clear();
    // Close must not run on a manager that the helper thread is still connecting, so this can
    // block until the attempt ends.
    FinishTCPConnection();
    if (m_udp != nullptr)
        m_udp->Close();
    if (m_tcp != nullptr)
        m_tcp->Close();
    m_menusDirty = {true, true};
    m_isMuted = false;
}

void MultiplayerClient::DiscoverLocalServers()
{
    // ProcessUDPPacket ignores an address already listed, so without this a server that has gone
    // or changed its name would keep its old entry.
    m_discovered.clear();
    if (m_udp == nullptr)
        return;
    SendHeaderOnly(Network::Discovery, 0xFFFFFFFFu, true);
}

std::vector<ServerInfo> MultiplayerClient::GetLocalServerList() const
{
    std::vector<ServerInfo> servers;
    for (const auto& [address, info] : m_discovered)
        servers.push_back(info);
    return servers;
}

void MultiplayerClient::Record(const SB::FileHandle& stream)
{
    m_state = STATE_RECORDING;
    m_recordStream = stream;
    m_userId = 0;
    m_recordedProjects.clear();
}

void MultiplayerClient::Update(float elapsedSeconds)
{
    m_time += elapsedSeconds;
    if (m_state == STATE_NOT_CONNECTED)
        return;

    if (m_state == STATE_CONNECTED)
    {
        // The settings are read again every frame, so a change made during the session is picked
        // up without a further call. This comes before SendStep, so the items can leave in the
        // same frame.
        UpdateUserName(ConfigManager::GetStringVariable("avatarName"));
        UpdateUserAffiliation(ConfigManager::GetStringVariable("avatarAffiliation"));
        UpdateUserColor(ConfigManager::GetIntVariable("avatarColorARGB"));
        UpdateIsMuted();
        UpdateUserAvatarInfo(ConfigManager::GetStringVariable("avatarGlbURL"),
                             uint8_t(ConfigManager::GetIntVariable("avatarGlbVersion") & 0xff), false);
    }

    // True only while the first datagram of this Update is handled. The loop runs until Receive
    // returns an empty packet.
    m_firstDatagramOfUpdate = true;
    if (m_udp != nullptr)
        for (Network::Packet packet = m_udp->Receive(); !packet.IsEmpty(); packet = m_udp->Receive())
        {
            ProcessUDPPacket(packet);
            m_firstDatagramOfUpdate = false;
        }
    if (!m_tcpConnecting.load() && m_tcp != nullptr)
        for (Network::Packet packet = m_tcp->Receive(); !packet.IsEmpty(); packet = m_tcp->Receive())
            ProcessTCPPacket(packet);
    // Clearing the flag is the helper's last act, so this join hardly waits, and m_tcpConnector is
    // free for the next attempt.
    if (m_tcpConnector.joinable() && !m_tcpConnecting.load())
        FinishTCPConnection();

    // Groups of versions older than the applied one can no longer matter.
    const uint32_t applied = m_last.version;
    m_worldStateFragments.EraseWhere([applied](const Network::FragmentJoiner::Key& key) { return key[0] < applied; });

    switch (m_state)
    {
    case STATE_INITIALISED:
        m_sendQueue.clear();
        m_unacknowledged.clear();
        break;
    case STATE_CONNECTED:
    case STATE_PAUSED:
        // Counted in whole seconds: with the last datagram at 100 the session survives 105 and
        // ends at 106. Datagrams were read above, so those that waited through a long frame count
        // first.
        if (Now() - m_lastReceived > LOST_SERVER_SECONDS)
        {
            // Copied because Disconnect clears m_currentServer, which the message below still
            // needs.
            const ServerInfo lost = m_currentServer;
            Disconnect();
            Deinit();
            Print(LOG_INFO, "C: Lost connection with %s (%s)", lost.name.c_str(), Network::ip2str(lost.address).c_str());
            return;
        }
        SendStep();
        break;
    case STATE_RECORDING:
        RecordStep();
        break;
    default:
        break;
    }
    TrimAndReapply();
}

void MultiplayerClient::StartTCPConnection(uint32_t address, uint16_t port, const std::string& token)
{
    // Assigning to a joinable std::thread ends the program, so an earlier attempt is joined first,
    // which may take as long as that attempt does.
    FinishTCPConnection();
    if (m_tcp == nullptr)
        return;
    // The room serves the slot's channel only to a connection that opens with the token.
    m_tcp->SetGreeting(token);
    // The connection may take seconds to fail: it is made beside the frame, which meanwhile
    // leaves the TCP manager alone except for its thread-safe queues.
    m_tcpConnecting = true;
    // The flag is set before the thread starts; set afterwards, it could overwrite the false of a
    // helper that had already finished and stop TCP reception. The copied pointer keeps the
    // manager alive for the helper.
    std::shared_ptr<Network::TCPPacketManager> tcp = m_tcp;
    m_tcpConnector = std::thread([this, tcp, address, port]() {
        if (!tcp->Connect(address, port))
            m_showTCPWarning = true;
        m_tcpConnecting = false;
    });
}

void MultiplayerClient::FinishTCPConnection()
{
    if (m_tcpConnector.joinable())
        m_tcpConnector.join();
    m_tcpConnecting = false;
}

void MultiplayerClient::AcknowledgeSent(const Network::UDPPacketHeader& header)
{
    for (auto it = m_unacknowledged.begin(); it != m_unacknowledged.end();)
    {
        // The sequence follows the magic in the stored datagram. It is copied out because that
        // address need not be aligned for a 32-bit read.
        uint32_t sequence = 0;
        std::memcpy(&sequence, it->GetData() + Network::kMagicSize, 4);
        if (Network::IsAcknowledged(header, sequence))
            it = m_unacknowledged.erase(it);
        else
            ++it;
    }
}

// An early return leaves the datagram's sequence out of m_received, so it is not recorded as
// received. Cases that end in break go on to the recording step, where counts decides.
void MultiplayerClient::ProcessUDPPacket(const Network::Packet& packet)
{
    // No datagram of the protocol is longer: a longer one is not ours to store.
    if (packet.GetSize() > Network::s_maxPacketSize)
        return;
    Network::UDPPacketHeader header;
    if (!Network::ReadDatagramHeader(packet.GetData(), packet.GetSize(), header))
        return;
    m_clientSlots = header.clientSlots;
    const uint8_t* payload = packet.GetData() + Network::kPayloadOffset;
    const size_t size = packet.GetSize() - Network::kPayloadOffset;

    // Discovery answers may come from any address, since no room need be joined yet. Everything
    // else must come from the joined server, and only that postpones the loss of the session.
    if (header.type != Network::ServerInfoReply)
    {
        if (packet.GetAddress() != m_currentServer.address)
            return;
        if (m_state == STATE_CONNECTED || m_state == STATE_PAUSED)
            m_lastReceived = Now();
        // State updates stay outside the acknowledgement exchange in both directions: their
        // headers confirm nothing here, and their sequences are not recorded below.
        if (header.type != Network::StateUpdate)
            AcknowledgeSent(header);
    }

    bool counts = header.type != Network::StateUpdate && header.type != Network::ServerInfoReply;
    switch (header.type)
    {
    case Network::ServerInfoReply:
    {
        SB::FileHandle body = StateSync::WorldState::ViewOf(payload, size);
        ServerInfo info;
        info.address = packet.GetAddress();
        if (!body.ReadString(info.name) || !body.ReadString(info.accessCode) || !body.ReadString(info.procHash))
            return;
        // The first answer from an address stands until the next discovery.
        if (m_discovered.count(info.address) != 0)
            return;
        Print(LOG_INFO, "C: Discovered ServerInfo: %s (%s)", info.name.c_str(), Network::ip2str(info.address).c_str());
        m_discovered.emplace(info.address, info);
        // A room in use keeps its slot: only the list changes.
        if (m_state != STATE_CONNECTED && m_state != STATE_PAUSED)
            m_userId = -1;
        return;
    }
    case Network::WorldStateSync:
    {
        uint32_t slot = 0;
        if (size < 4)
            return;
        std::memcpy(&slot, payload, 4);
        // Slot 0 belongs to no room client; the TCP port is 27028 + slot.
        if (slot < 1 || slot >= uint32_t(StateSync::WorldState::USER_SLOT_COUNT))
            return;
        // The emotion is not among the items Update publishes each frame, so it is published once
        // per new slot, after m_userId has taken the new value.
        if (int32_t(slot) != m_userId)
        {
            m_userId = int32_t(slot);
            UpdateAvatarEmotion(uint8_t(ConfigManager::GetIntVariable("avatarEmotion") & 0xff));
        }
        // A world state that ProcessWorldState turns down is not recorded as received.
        counts = ProcessWorldState(header, payload, size);
        break;
    }
    case Network::StateUpdate:
        ProcessStateUpdate(header, payload, size);
        break;
    case Network::JoinAnswer:
        ProcessJoinAnswer(payload, size);
        break;
    default:
        break;
    }
    if (counts)
        m_received.Received(header.sequence);
}

void MultiplayerClient::ProcessJoinAnswer(const uint8_t* payload, size_t size)
{
    // [u32 slot][token]
    if (size != 4 + Network::TCPPacketManager::kTokenSize)
        return;
    uint32_t slot = 0;
    std::memcpy(&slot, payload, 4);
    // Slot 0 belongs to no room client; the TCP port is 27028 + slot.
    if (slot < 1 || slot >= uint32_t(StateSync::WorldState::USER_SLOT_COUNT))
        return;
    const std::string token(reinterpret_cast<const char*>(payload + 4), Network::TCPPacketManager::kTokenSize);
    // The room repeats its answer until the channel is made: one made, or being made, with the
    // same slot and token is left alone.
    if (int32_t(slot) == m_tcpSlot && token == m_tcpToken)
        return;
    // Noted before the attempt starts, so that an answer repeated while the helper is still
    // connecting is recognised above.
    m_tcpSlot = int32_t(slot);
    m_tcpToken = token;
    // Slot 3, for example, leads to port 27031.
    StartTCPConnection(m_currentServer.address, uint16_t(SERVER_TCP_BASE_PORT + slot), token);
}

void MultiplayerClient::ProcessStateUpdate(const Network::UDPPacketHeader& header, const uint8_t* payload, size_t size)
{
    // An undivided datagram may carry several items back to back; a fragment group carries a
    // single item.
    if (header.groupSize <= 1)
    {
        SB::FileHandle items = StateSync::WorldState::ViewOf(payload, size);
        // An item that cannot be applied leaves the rest unreadable.
        while (items.BytesLeft() > 0)
            if (!PeerState::ApplyItem(m_worldState, items, false, RoomOf(m_currentServer)))
                break;
        return;
    }
    // The group size and the type are checked before m_stateFragments stores anything, so an
    // impossible group takes up no memory.
    if (size < 4 || header.groupSize > kMaxStateGroupSize)
        return;
    uint32_t type = 0;
    std::memcpy(&type, payload, 4);
    if (!PeerState::KnownType(type, RoomOf(m_currentServer)))
        return;
    uint32_t slot = 0;
    size_t prefix = 4;
    // Voice can come from several users at once. Each fragment therefore starts with type and
    // slot, 8 bytes instead of 4, and the slot in the key keeps two speakers' groups apart.
    if (type == IStateProcessor::UserAudioBuffer)
    {
        if (size < 8)
            return;
        std::memcpy(&slot, payload + 4, 4);
        prefix = 8;
    }
    std::string joined;
    // Nothing is applied until Add reports the group complete; joined then reads like an ordinary
    // item.
    if (!m_stateFragments.Add({type, slot, 0}, header, payload, size, prefix, joined))
        return;
    SB::FileHandle item = StateSync::WorldState::ViewOf(joined.data(), joined.size());
    PeerState::ApplyItem(m_worldState, item, false, RoomOf(m_currentServer));
}

void MultiplayerClient::ProcessTCPPacket(const Network::Packet& packet)
{
    // A TCP chunk need not line up with a message, so m_tcpMessages carries its state from one
    // call to the next and passes whole messages to the lambda.
    const bool whole = m_tcpMessages.Feed(packet.GetData(), packet.GetSize(), [this](std::string& message) {
        SB::FileHandle item = StateSync::WorldState::ViewOf(message.data(), message.size());
        item.Seek(Network::kTCPHeaderSize);
        // A message that is only its size header carries no item and is passed over.
        if (item.BytesLeft() > 0)
            PeerState::ApplyItem(m_worldState, item, false, RoomOf(m_currentServer));
    });
    // A broken size field leaves nothing to resynchronise on: start over with the next chunk.
    if (!whole)
        m_tcpMessages.Reset();
}

Network::TCPPacketHeader MultiplayerClient::NewTCPPacketHeader(uint64_t size)
{
    Network::TCPPacketHeader header;
    header.dataSize = size;
    return header;
}
