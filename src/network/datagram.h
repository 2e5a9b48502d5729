#pragma once
// The program's own UDP datagram: [4-byte magic][30-byte UDPPacketHeader][payload], at most
// s_maxPacketSize bytes in all, every field little-endian and written field by field (never
// as a memory image). The byte layout, the packet types and the fragment rules are described
// in docs/datagrams.md.
//
// What lives here:
// - the protocol id whose first four bytes are the magic (process-wide, replaceable by the
//   host front end);
// - writing a datagram's magic and header (ConstructPacketBody) and reading them back
//   (ReadDatagramHeader, which refuses a datagram too short to hold both or with a foreign
//   magic, so that no caller ever works on zero-filled fields);
// - the acknowledgement fields: AckTracker on the receiving side of a peer's sequence
//   numbers, IsAcknowledged on the side that reads a peer's acknowledgements;
// - fragment groups: SplitPayload cuts a payload too large for one datagram into a group,
//   FragmentJoiner joins the group's datagrams again, whatever order they arrive in.
//
// Thread safety: the protocol id is guarded and may be read and replaced from any thread;
// AckTracker and FragmentJoiner objects belong to one thread at a time; the functions are
// free of shared state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sbframework/sbfilesystem/filehandle.h"

namespace Network
{

// No datagram of the protocol is larger, magic and header included.
constexpr uint16_t s_maxPacketSize = 1400;
constexpr size_t kMagicSize = 4;
constexpr size_t kHeaderSize = 30;
// Magic and header: where a datagram's payload starts.
constexpr size_t kPayloadOffset = kMagicSize + kHeaderSize;
constexpr size_t kMaxPayloadSize = s_maxPacketSize - kPayloadOffset;

enum PacketType : uint8_t
{
    KeepAlive = 'd',       // header only
    Discovery = 'e',       // header only, broadcast by a client
    ServerInfoReply = 'f', // [string name][string accessCode][string procHash]
    WorldStateSync = 'g',  // [u32 user slot][u32 world-state version] and the state or its patch
    StateUpdate = 'h',     // state items back to back
    JoinAnswer = 'i',      // [u32 user slot][16-byte token the slot's TCP side channel opens with]
};

struct UDPPacketHeader
{
    uint32_t sequence = 0;    // all datagrams of an 'h' group share it; 'g' datagrams count on
    uint32_t ack = 0;         // highest sequence received from the peer
    uint32_t ackBitfield = 0; // bit k: sequence ack - 1 - k received as well
    uint8_t type = 0;         // a PacketType
    uint8_t retries = 0;      // resends left when dropped unacknowledged
    uint64_t time = 0;        // seconds since 1970 UTC, stamped by ConstructPacketBody
    uint32_t clientSlots = 0; // the room server's occupied user slots, bit i for slot i
    uint16_t groupID = 0;     // index within the fragment group
    uint16_t groupSize = 1;   // datagrams in the group
};

// The protocol id, "lv01" until replaced. SetProtocolId keeps its own copy of the text; an
// id of other than four characters matches no datagram.
std::string GetProtocolId();
void SetProtocolId(const std::string& id);

// The header's nine fields in wire order, through the serialiser (a failed read leaves the
// field as it was and is reported as "IO Error").
void Serialise(SB::FileHandle file, const UDPPacketHeader& header);
void Deserialise(SB::FileHandle file, UDPPacketHeader& header);

// Opens a fixed-size memory file over buffer[0, size), writes the magic and the header (with
// header.time set to now) and returns the handle positioned after them; the caller appends
// the payload, and the datagram's length is the handle's position. Nothing is ever written
// past size: a write that does not fit is refused as a whole.
SB::FileHandle ConstructPacketBody(uint8_t* buffer, size_t size, UDPPacketHeader& header);

// Reads four bytes at the handle's position; true when they, followed by a zero byte, equal
// the protocol id as text.
bool CheckMagic(const SB::FileHandle& file);

// True, with the header read, when the datagram holds at least magic and header and its magic
// matches; false (header untouched) otherwise, and the caller drops the datagram.
bool ReadDatagramHeader(const uint8_t* data, size_t size, UDPPacketHeader& header);
// Where the header's type byte lies (after magic, sequence, ack and ackBitfield).
constexpr size_t kTypeOffset = kMagicSize + 12;
// Whether bytes can be a datagram of the protocol: no longer than s_maxPacketSize, long enough
// for magic and header, opening with the protocol id's magic (as ReadDatagramHeader checks it).
// Reads nothing else and allocates nothing: a receiver's first, cheap look at what arrived.
bool HasDatagramShape(const uint8_t* data, size_t size);

// The receiving side's memory of a peer's sequence numbers, from which every header sent back
// to that peer takes its ack and ackBitfield.
class AckTracker
{
public:
    // Notes a received sequence: it joins the last 33 received, and becomes the remote
    // sequence when it is higher (unsigned comparison).
    void Received(uint32_t sequence);
    // Fills header.ack and header.ackBitfield: bit (remote - s - 1) for every remembered s
    // that lies 1 to 32 below the remote sequence.
    void Fill(UDPPacketHeader& header) const;
    uint32_t GetRemoteSequence() const { return m_remoteSequence; }
    void Reset();

private:
    static constexpr size_t kRemembered = 33;
    uint32_t m_remoteSequence = 0;
    std::array<uint32_t, kRemembered> m_received{};
    size_t m_count = 0;
    size_t m_next = 0;
};

// Whether a header's acknowledgement fields say that sequence reached the peer: it is ack
// itself, or lies 1 to 32 below it with its bit set.
bool IsAcknowledged(const UDPPacketHeader& header, uint32_t sequence);

// Cuts payload into whole datagrams of at most s_maxPacketSize bytes. Each carries the header
// (type, sequence, acknowledgements and slots as given), then prefix, then the next chunk of
// payload. groupID counts 0, 1, 2, ...; groupSize is the number of datagrams in all of them
// (1 and groupID 0 for a payload that fits). With nextSequencePerDatagram each datagram after
// the first takes the next sequence number, else all share header.sequence. An empty payload
// still gives one datagram. REQUIRES: prefix.size() < kMaxPayloadSize.
std::vector<std::string> SplitPayload(UDPPacketHeader header, const std::string& prefix, const std::string& payload,
                                      bool nextSequencePerDatagram);

// Joins fragment groups. Datagrams are stored by groupID under a key the caller chooses (for
// example state type, user slot; or the world-state version); when as many are stored as
// groupSize says, the joined payload is the first datagram's payload followed by every
// further datagram's payload without its first prefixSize bytes, in groupID order.
//
// In the sequence-bound mode (state updates, whose datagrams share one sequence) a datagram
// whose sequence differs from the stored group's starts the group afresh; so does one whose
// groupSize differs. A datagram with groupSize 0, groupID not below groupSize or a payload
// shorter than its prefix is ignored. Partial groups that never complete are bounded: past
// maxGroups groups or maxStoredBytes bytes (kMaxGroups and kMaxStoredBytes unless the owner
// gives tighter limits) the oldest partial group is discarded.
class FragmentJoiner
{
public:
    using Key = std::array<uint32_t, 3>;
    static constexpr size_t kMaxGroups = 256;
    static constexpr size_t kMaxStoredBytes = size_t(64) << 20;

    explicit FragmentJoiner(bool sequenceBound, size_t maxGroups = kMaxGroups, size_t maxStoredBytes = kMaxStoredBytes)
        : m_sequenceBound(sequenceBound), m_maxGroups(maxGroups), m_maxStoredBytes(maxStoredBytes)
    {
    }

    // payload: the datagram's bytes after magic and header. Returns true with joined filled
    // when this datagram completes its group (whose storage is released).
    bool Add(const Key& key, const UDPPacketHeader& header, const uint8_t* payload, size_t size,
             size_t prefixSize, std::string& joined);
    size_t GetPartialGroupCount() const { return m_groups.size(); }
    size_t GetStoredBytes() const { return m_storedBytes; }
    void Clear();
    // Discards the partial groups whose key the predicate picks (e.g. stale versions).
    void EraseWhere(const std::function<bool(const Key&)>& pick);

private:
    struct Group
    {
        uint32_t sequence = 0;
        uint16_t size = 0;
        uint64_t age = 0;
        size_t bytes = 0;
        std::map<uint16_t, std::string> parts;
    };
    void Erase(std::map<Key, Group>::iterator group);

    bool m_sequenceBound;
    size_t m_maxGroups;
    size_t m_maxStoredBytes;
    std::map<Key, Group> m_groups;
    size_t m_storedBytes = 0;
    uint64_t m_clock = 0;
};

} // namespace Network
