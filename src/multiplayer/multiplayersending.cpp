// The sending side of the session: the pending update datagram, fragment groups, the send
// and recording steps, acknowledgement bookkeeping and the local re-application of what the
// room has not confirmed yet.

#include <algorithm>
#include <cstring>

#include "multiplayer/multiplayerclient.h"
#include "network/udppacketmanager.h"
#include "sbframework/sbserialise.h"
#include "statesync/istateprocessor.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/worldstate.h"

namespace
{

// Items the room echoes per user or that change every frame: applying an old copy again
// would fight the newer value.
bool IsReappliedLocally(uint32_t type)
{
    switch (type)
    {
    case IStateProcessor::HeadTransform:
    case IStateProcessor::HandleTransforms:
    case IStateProcessor::TimepointID:
    case IStateProcessor::AttachedTimepointID:
    case IStateProcessor::IsMoviePlaying:
    case IStateProcessor::IsAttachedMoviePlaying:
    case IStateProcessor::FrameHz:
    case IStateProcessor::AttachedFrameHz:
    case IStateProcessor::MultiTrackingHash:
    case IStateProcessor::IsMirrorModeEnabled:
    case IStateProcessor::UserAudioBuffer:
    case IStateProcessor::ShaderUniforms:
    case IStateProcessor::AttachedShaderUniforms:
    case IStateProcessor::UserGeometry:
    case IStateProcessor::CountingPoints:
    case IStateProcessor::ArrowDecorations:
    case IStateProcessor::BoxDecorations:
    case IStateProcessor::MultiTrackingSeries:
    case IStateProcessor::DrawingPoints:
        return false;
    default:
        // A type missing from the list above is applied again, so a new item type that changes
        // every frame has to be added there.
        return true;
    }
}

// Byte 17 of a datagram: the header's retries field.
constexpr size_t kRetriesOffset = Network::kMagicSize + 13;
// Bytes 32..33: groupSize.
constexpr size_t kSendGroupSizeOffset = Network::kPayloadOffset - 2;

} // namespace

// Each call uses up one sequence number, whether or not the datagram built from the header is ever
// sent.
Network::UDPPacketHeader MultiplayerClient::NewUDPPacketHeader(uint8_t type)
{
    Network::UDPPacketHeader header;
    header.sequence = m_localSequence++;
    m_received.Fill(header);
    header.type = type;
    return header;
}

// Opens a fresh datagram in m_packetBuffer, overwriting what the buffer held, so the previous
// datagram has to be queued or deliberately given up first. m_pending writes into that buffer, and
// its Tell() is the datagram's size so far, header included.
void MultiplayerClient::StartPendingPacket()
{
    if (m_packetBuffer.size() != Network::s_maxPacketSize)
        m_packetBuffer.assign(Network::s_maxPacketSize, 0);
    Network::UDPPacketHeader header = NewUDPPacketHeader(Network::StateUpdate);
    m_pending = Network::ConstructPacketBody(m_packetBuffer.data(), m_packetBuffer.size(), header);
}

Network::Packet MultiplayerClient::AddressedToServer(const uint8_t* bytes, size_t size) const
{
    Network::Packet packet(bytes, uint16_t(size));
    packet.SetAddress(SERVER_UDP_PORT, m_currentServer.address);
    return packet;
}

// Leaves m_pending as it was, so callers open a new datagram straight afterwards; otherwise the
// same bytes would be queued again.
void MultiplayerClient::PushPendingPacket()
{
    m_sendQueue.push_back(AddressedToServer(m_packetBuffer.data(), size_t(m_pending.Tell())));
}

void MultiplayerClient::PushUpdatePacket(const Network::Packet& packet)
{
    Network::Packet copy = packet;
    copy.SetAddress(SERVER_UDP_PORT, m_currentServer.address);
    m_sendQueue.push_back(copy);
}

// Makes room for an item of the given size before it is written. With a limit of 1400, a datagram
// at 1380 still takes 20 bytes, while 21 closes it and opens the next. The size is not compared
// with an empty datagram's room: longer items need WritePendingPacketFragments.
void MultiplayerClient::CheckUpdatePacketSize(uint64_t bytes)
{
    if (m_pending.Valid() && m_pending.Tell() + bytes <= Network::s_maxPacketSize)
        return;
    if (m_pending.Valid())
        PushPendingPacket();
    StartPendingPacket();
}

// A record is the time, a 32-bit size and then the bytes; size 0 leaves just the first two.
void MultiplayerClient::WriteRecord(const void* bytes, uint64_t size)
{
    if (!m_recordStream.Valid())
        return;
    SB::Serialise(m_recordStream, m_time);
    SB::Serialise(m_recordStream, uint32_t(size));
    if (size != 0)
        m_recordStream.Write(bytes, size);
}

// Appends one item to the pending datagram and splits it when it does not fit. With a 34-byte
// header and an empty datagram, a 3000-byte item is its 4-byte type id plus 2996 bytes, which go
// out as chunks of 1362, 1362 and 272 with groupIDs 0, 1 and 2.
void MultiplayerClient::WritePendingPacketFragments(SB::FileHandle source, bool payloadOnly)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(source.GetPointerConst());
    const uint64_t size = source.GetSize();
    if (m_state == STATE_RECORDING)
    {
        // The source carries its own magic and header; the record keeps the item whole.
        if (size >= Network::kPayloadOffset)
            WriteRecord(bytes + Network::kPayloadOffset, size - Network::kPayloadOffset);
        return;
    }
    uint64_t position = payloadOnly ? 0 : Network::kPayloadOffset;
    // Without a complete type id nothing is written and the pending datagram stays untouched.
    if (size < position + 4)
        return;
    if (!m_pending.Valid())
        StartPendingPacket();
    uint32_t type = 0;
    std::memcpy(&type, bytes + position, 4);
    position += 4;
    m_pending.Write(&type, 4);

    // Held back from the send queue because the group's size is known only once the last chunk is
    // cut.
    std::vector<Network::Packet> made;
    uint64_t room = Network::s_maxPacketSize - m_pending.Tell();
    // The comparison is strict, so an item that fits exactly does not open another datagram.
    while (room < size - position)
    {
        m_pending.Write(bytes + position, room);
        position += room;
        made.push_back(AddressedToServer(m_packetBuffer.data(), size_t(m_pending.Tell())));
        // Every datagram of the group carries the sequence of the one the item started in.
        Network::UDPPacketHeader header;
        header.sequence = m_localSequence - 1;
        m_received.Fill(header);
        header.type = Network::StateUpdate;
        header.groupID = uint16_t(made.size());
        m_pending = Network::ConstructPacketBody(m_packetBuffer.data(), m_packetBuffer.size(), header);
        // The server reads the type id at the start of every fragment, joins the group under it
        // and drops the repeated copies.
        m_pending.Write(&type, 4);
        room = Network::s_maxPacketSize - m_pending.Tell();
    }
    m_pending.Write(bytes + position, size - position);
    made.push_back(AddressedToServer(m_packetBuffer.data(), size_t(m_pending.Tell())));
    // The item's last datagram is closed even if it has room left, so no later item ends up inside
    // a fragment.
    StartPendingPacket();

    for (Network::Packet& packet : made)
    {
        if (made.size() > 1)
        {
            // Packets own their bytes; the count goes into a copy.
            std::vector<uint8_t> copy(packet.GetData(), packet.GetData() + packet.GetSize());
            const uint16_t count = uint16_t(made.size());
            std::memcpy(copy.data() + kSendGroupSizeOffset, &count, 2);
            packet = AddressedToServer(copy.data(), copy.size());
        }
        m_sendQueue.push_back(packet);
    }
}

// Sends at once, past m_sendQueue and m_unacknowledged, so the datagram is neither repeated nor
// applied again. m_udp must be set; SendStep returns earlier when it is null.
void MultiplayerClient::SendHeaderOnly(uint8_t type, uint32_t address, bool broadcast)
{
    // Built in a buffer of its own, so that it never overwrites the pending datagram.
    uint8_t bytes[Network::kPayloadOffset] = {};
    Network::UDPPacketHeader header = NewUDPPacketHeader(type);
    SB::FileHandle body = Network::ConstructPacketBody(bytes, sizeof(bytes), header);
    Network::Packet packet(bytes, uint16_t(body.Tell()));
    packet.SetAddress(SERVER_UDP_PORT, address);
    packet.SetBroadcast(broadcast);
    m_udp->Send(packet);
}

void MultiplayerClient::SendStep()
{
    if (m_pending.Valid())
    {
        PushPendingPacket();
        StartPendingPacket();
    }
    if (m_udp == nullptr)
    {
        // Nothing can leave without the manager (Update before Init or after Deinit).
        m_sendQueue.clear();
        return;
    }
    // Reached with an empty queue only if no datagram was pending, since an open one has just been
    // queued even when it holds no items.
    if (m_sendQueue.empty())
    {
        SendHeaderOnly(Network::KeepAlive, m_currentServer.address, false);
        return;
    }
    while (!m_sendQueue.empty())
    {
        m_udp->Send(m_sendQueue.front());
        // The copy kept here is what TrimAndReapply later repeats or applies again.
        m_unacknowledged.push_back(m_sendQueue.front());
        m_sendQueue.pop_front();
    }
}

// The recording counterpart of SendStep: payloads go to the record stream, and nothing enters
// m_unacknowledged. A datagram without items still leaves a record of size 0.
void MultiplayerClient::RecordStep()
{
    if (m_pending.Valid())
    {
        PushPendingPacket();
        StartPendingPacket();
    }
    while (!m_sendQueue.empty())
    {
        const Network::Packet& packet = m_sendQueue.front();
        if (packet.GetSize() >= Network::kPayloadOffset)
            WriteRecord(packet.GetData() + Network::kPayloadOffset, packet.GetSize() - Network::kPayloadOffset);
        m_sendQueue.pop_front();
    }
}

// Bounds both histories, then applies the client's own unacknowledged items in sending order,
// because PublishReceivedState replaces the shared state with the room's, which may not contain
// them yet.
void MultiplayerClient::TrimAndReapply()
{
    while (m_unacknowledged.size() > HISTORY_LENGTH)
    {
        Network::Packet oldest = m_unacknowledged.front();
        m_unacknowledged.pop_front();
        // Read as signed, so values from 128 up count as negative and are not repeated. A datagram
        // starting with 2 is sent again with 1, then with 0, and then dropped.
        const int8_t retries = int8_t(oldest.GetData()[kRetriesOffset]);
        if (retries > 0)
        {
            std::vector<uint8_t> copy(oldest.GetData(), oldest.GetData() + oldest.GetSize());
            copy[kRetriesOffset] = uint8_t(retries - 1);
            Network::Packet again(copy.data(), uint16_t(copy.size()));
            again.SetAddress(oldest.GetPort(), oldest.GetAddress());
            // Only the retries byte differs; the repeat keeps its original sequence and address.
            m_sendQueue.push_back(again);
        }
    }
    // A delta whose base has been dropped here is refused by ApplyWorldState.
    while (m_history.size() > HISTORY_LENGTH)
        m_history.pop_front();

    if (m_state == STATE_PAUSED)
    {
        m_unacknowledged.clear();
        return;
    }
    for (const Network::Packet& packet : m_unacknowledged)
    {
        Network::UDPPacketHeader header;
        if (!Network::ReadDatagramHeader(packet.GetData(), packet.GetSize(), header) ||
            packet.GetSize() <= Network::kPayloadOffset + 1)
            break;
        // A fragment holds only part of its item: only whole items are applied again.
        if (header.groupSize > 1 || packet.GetSize() < Network::kPayloadOffset + 4)
            continue;
        uint32_t type = 0;
        std::memcpy(&type, packet.GetData() + Network::kPayloadOffset, 4);
        if (!IsReappliedLocally(type))
            continue;
        SB::FileHandle item = StateSync::WorldState::ViewOf(packet.GetData() + Network::kPayloadOffset,
                                                            packet.GetSize() - Network::kPayloadOffset);
        StateProcessorRegister::ProcessState(m_worldState, item, false);
    }
}

// Returns the unsent items as one byte string, queue first and pending datagram last, without
// changing either. Split items come out whole: the 3000-byte example gives 1366 + 1362 + 272.
std::string MultiplayerClient::GetPendingUpdate() const
{
    std::string items;
    for (const Network::Packet& packet : m_sendQueue)
    {
        Network::UDPPacketHeader header;
        if (!Network::ReadDatagramHeader(packet.GetData(), packet.GetSize(), header))
            continue;
        // Further datagrams of a group repeat the type id before their chunk.
        const size_t skip = Network::kPayloadOffset + (header.groupID > 0 ? 4 : 0);
        if (packet.GetSize() > skip)
            items.append(reinterpret_cast<const char*>(packet.GetData()) + skip, packet.GetSize() - skip);
    }
    if (m_pending.Valid() && m_pending.Tell() > Network::kPayloadOffset)
        items.append(reinterpret_cast<const char*>(m_packetBuffer.data()) + Network::kPayloadOffset,
                     size_t(m_pending.Tell()) - Network::kPayloadOffset);
    return items;
}

std::string MultiplayerClient::TakePendingUpdate()
{
    // Must come first, as the steps below wipe both sources; after them the returned items are no
    // longer sent from here.
    std::string items = GetPendingUpdate();
    m_sendQueue.clear();
    if (m_pending.Valid())
        StartPendingPacket();
    return items;
}
