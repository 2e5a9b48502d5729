/*
 * Writes and reads the datagram header, tracks acknowledgements, and cuts or joins payloads.
 * SplitPayload has ConstructPacketBody lay down magic and header for each chunk; on the way in,
 * ReadDatagramHeader checks the bytes and yields the header that IsAcknowledged and
 * FragmentJoiner::Add work from. Writer and reader share one field list, so their wire order
 * cannot differ. The protocol id is the only process-wide state; trackers and joiners keep theirs
 * in their own objects.
 */
#include "network/datagram.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <mutex>

#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sbserialisefields.h"

namespace Network
{

namespace
{

std::mutex& ProtocolIdMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Hands out a reference, so callers hold ProtocolIdMutex for as long as they use it.
std::string& ProtocolId()
{
    static std::string id = "lv01";
    return id;
}

} // namespace

std::string GetProtocolId()
{
    std::lock_guard<std::mutex> lock(ProtocolIdMutex());
    return ProtocolId();
}

void SetProtocolId(const std::string& id)
{
    std::lock_guard<std::mutex> lock(ProtocolIdMutex());
    // Compared as zero-terminated text: anything after an embedded zero never counts.
    ProtocolId() = std::string(id.c_str());
}

namespace
{

// The header's fields in wire order, named once for the writer and the reader.
template <typename Header, typename Use> void WithFields(Header& header, Use use)
{
    // The widths add up to kHeaderSize: 4 + 4 + 4 + 1 + 1 + 8 + 4 + 2 + 2 = 30. The type must stay
    // fourth for kTypeOffset, and groupSize last because SplitPayload overwrites the final two
    // bytes.
    use(header.sequence, header.ack, header.ackBitfield, header.type, header.retries, header.time, header.clientSlots,
        header.groupID, header.groupSize);
}

} // namespace

void Serialise(SB::FileHandle file, const UDPPacketHeader& header)
{
    WithFields(header, [&](const auto&... fields) { SB::SerialiseFields(file, fields...); });
}

void Deserialise(SB::FileHandle file, UDPPacketHeader& header)
{
    WithFields(header, [&](auto&... fields) { SB::DeserialiseFields(file, fields...); });
}

SB::FileHandle ConstructPacketBody(uint8_t* buffer, size_t size, UDPPacketHeader& header)
{
    SB::FileHandle file(new MemoryFileNoCopy(static_cast<void*>(buffer), size), "");
    char magic[kMagicSize] = {};
    const std::string id = GetProtocolId();
    std::memcpy(magic, id.data(), std::min(id.size(), kMagicSize));
    // Too small a buffer takes neither magic nor header; the caller sees position 0.
    if (size < kPayloadOffset)
        return file;
    file.Write(magic, kMagicSize);
    header.time = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
    Serialise(file, header);
    return file;
}

bool CheckMagic(const SB::FileHandle& file)
{
    char magic[kMagicSize + 1] = {};
    if (!file.Read(magic, kMagicSize))
        return false;
    return GetProtocolId() == magic;
}

bool ReadDatagramHeader(const uint8_t* data, size_t size, UDPPacketHeader& header)
{
    if (data == nullptr || size < kPayloadOffset)
        return false;
    SB::FileHandle file(new MemoryFileNoCopy(static_cast<const void*>(data), size), "");
    if (!CheckMagic(file))
        return false;
    // CheckMagic has moved the position past the magic, to where the header begins.
    Deserialise(file, header);
    return true;
}

bool HasDatagramShape(const uint8_t* data, size_t size)
{
    if (data == nullptr || size < kPayloadOffset || size > s_maxPacketSize)
        return false;
    // The id has no zero byte (SetProtocolId cuts it there), so four equal bytes are the
    // same match as CheckMagic's comparison of texts.
    const std::string id = GetProtocolId();
    return id.size() == kMagicSize && std::memcmp(id.data(), data, kMagicSize) == 0;
}

void AckTracker::Received(uint32_t sequence)
{
    if (m_count == 0 || sequence > m_remoteSequence)
        m_remoteSequence = std::max(m_remoteSequence, sequence);
    // A ring: once 33 are held, the next overwrites the oldest. That makes room for the remote
    // sequence and the 32 below it that the bitfield can express.
    m_received[m_next] = sequence;
    m_next = (m_next + 1) % kRemembered;
    m_count = std::min(m_count + 1, kRemembered);
}

void AckTracker::Fill(UDPPacketHeader& header) const
{
    header.ack = m_remoteSequence;
    header.ackBitfield = 0;
    for (size_t i = 0; i < m_count; ++i)
    {
        // Unsigned: the remote sequence itself and anything above it wrap past 31.
        const uint32_t bit = m_remoteSequence - m_received[i] - 1u;
        // With remote 10, a remembered 8 sets bit 1, while 10 itself gives 0xffffffff and is left
        // out.
        if (bit <= 31u)
            header.ackBitfield |= 1u << bit;
    }
}

void AckTracker::Reset()
{
    m_remoteSequence = 0;
    m_count = 0;
    m_next = 0;
}

bool IsAcknowledged(const UDPPacketHeader& header, uint32_t sequence)
{
    // For ack 10 and sequence 8 this is 2, so bit 1 decides. A sequence just above ack wraps to a
    // large number and fails the range test, which also keeps the shift within 0 to 31.
    const uint32_t below = header.ack - sequence;
    if (below == 0)
        return true;
    return below <= 32u && (header.ackBitfield & (1u << (below - 1u))) != 0;
}

std::vector<std::string> SplitPayload(UDPPacketHeader header, const std::string& prefix, const std::string& payload,
                                      bool nextSequencePerDatagram)
{
    std::vector<std::string> datagrams;
    // At least 1, so that the loop advances. An 8-byte prefix leaves 1366 - 8 = 1358, and a
    // 3000-byte payload becomes chunks of 1358, 1358 and 284.
    const size_t chunkSize = kMaxPayloadSize - std::min(prefix.size(), kMaxPayloadSize - 1);
    size_t position = 0;
    header.groupID = 0;
    header.groupSize = 1;
    do
    {
        const size_t chunk = std::min(chunkSize, payload.size() - position);
        std::string datagram(kPayloadOffset + prefix.size() + chunk, '\0');
        // The file writes straight into the string's bytes, so both payload writes must precede
        // the move.
        SB::FileHandle file = ConstructPacketBody(reinterpret_cast<uint8_t*>(datagram.data()), datagram.size(), header);
        file.Write(prefix.data(), prefix.size());
        file.Write(payload.data() + position, chunk);
        datagrams.push_back(std::move(datagram));
        position += chunk;
        ++header.groupID;
        if (nextSequencePerDatagram)
            ++header.sequence;
    } while (position < payload.size());

    // The total is known only after cutting, so the 1 written in each header is replaced here; 300
    // datagrams would be stored as 0x2c, 0x01.
    if (datagrams.size() > 1)
    {
        // groupSize sits in the header's last two bytes, little-endian.
        const uint16_t count = uint16_t(datagrams.size());
        for (std::string& datagram : datagrams)
        {
            datagram[kPayloadOffset - 2] = char(count & 0xff);
            datagram[kPayloadOffset - 1] = char(count >> 8);
        }
    }
    return datagrams;
}

bool FragmentJoiner::Add(const Key& key, const UDPPacketHeader& header, const uint8_t* payload, size_t size,
                         size_t prefixSize, std::string& joined)
{
    if (header.groupSize == 0 || header.groupID >= header.groupSize)
        return false;
    // Keeps size - skip below from wrapping; the first datagram is exempt because nothing is cut
    // from it.
    if (header.groupID > 0 && size < prefixSize)
        return false;
    // A lone datagram bypasses the storage, so a partial group under the same key stays.
    if (header.groupSize == 1)
    {
        joined.assign(reinterpret_cast<const char*>(payload), size);
        return true;
    }

    auto found = m_groups.find(key);
    if (found != m_groups.end() &&
        ((m_sequenceBound && found->second.sequence != header.sequence) || found->second.size != header.groupSize))
    {
        Erase(found);
        found = m_groups.end();
    }
    if (found == m_groups.end())
    {
        found = m_groups.emplace(key, Group{}).first;
        found->second.sequence = header.sequence;
        found->second.size = header.groupSize;
    }
    Group& group = found->second;
    // A counter, not a time: each stored datagram makes its group the youngest.
    group.age = ++m_clock;

    // The first datagram keeps its prefix; further ones contribute only what follows theirs.
    const size_t skip = header.groupID == 0 ? 0 : prefixSize;
    std::string part(reinterpret_cast<const char*>(payload) + skip, size - skip);
    auto existing = group.parts.find(header.groupID);
    if (existing != group.parts.end())
    {
        // A duplicate replaces its earlier copy.
        group.bytes -= existing->second.size();
        m_storedBytes -= existing->second.size();
        group.parts.erase(existing);
    }
    group.bytes += part.size();
    m_storedBytes += part.size();
    group.parts.emplace(header.groupID, std::move(part));

    // Ids are distinct and below the size, so equal counts mean that none is missing; the map then
    // yields them in ascending order.
    if (group.parts.size() == group.size)
    {
        joined.clear();
        joined.reserve(group.bytes);
        for (const auto& [id, bytes] : group.parts)
            joined += bytes;
        Erase(found);
        return true;
    }

    // The group just added to is the youngest and goes last, yet it too is discarded if it exceeds
    // the byte limit alone.
    while (!m_groups.empty() && (m_groups.size() > m_maxGroups || m_storedBytes > m_maxStoredBytes))
    {
        auto oldest = m_groups.begin();
        for (auto it = m_groups.begin(); it != m_groups.end(); ++it)
            if (it->second.age < oldest->second.age)
                oldest = it;
        Erase(oldest);
    }
    return false;
}

void FragmentJoiner::Erase(std::map<Key, Group>::iterator group)
{
    // Subtracted first, as the erase destroys the group that holds the count.
    m_storedBytes -= group->second.bytes;
    m_groups.erase(group);
}

void FragmentJoiner::EraseWhere(const std::function<bool(const Key&)>& pick)
{
    for (auto it = m_groups.begin(); it != m_groups.end();)
    {
        // Taken beforehand, since erasing from a map invalidates only the iterator to the erased
        // group.
        auto next = std::next(it);
        if (pick(it->first))
            Erase(it);
        it = next;
    }
}

void FragmentJoiner::Clear()
{
    m_groups.clear();
    m_storedBytes = 0;
}

} // namespace Network
