// The datagram format: header bytes at their offsets, the magic check, refusing short
// datagrams, acknowledgement fields, fragment groups, str2ip and Network::Packet.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network/datagram.h"
#include "network/packet.h"
#include "network/socket.h"
#include "testsupport.h"

namespace
{

using namespace Network;

// Builds the number from the least significant byte up, so the bytes 05 00 00 80 give 0x80000005.
// The cast through uint8_t keeps a char of 0x80 or more from sign-extending into the higher bits.
// The caller keeps at + width within the string and width at 8 or less.
uint64_t ReadLE(const std::string& bytes, size_t at, size_t width)
{
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= uint64_t(uint8_t(bytes[at + i])) << (8 * i);
    return value;
}

uint64_t NowSeconds()
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Restores the protocol id after a test changed it.
struct ProtocolIdGuard
{
    // The id is shared by the whole process, so a test that changes it has to put it back for the
    // tests after it. A destructor does this even when an ASSERT leaves the test early. It sets
    // the fixed id "lv01", not the one found before.
    ~ProtocolIdGuard() { SetProtocolId("lv01"); }
};

TEST(Datagram, HeaderFieldsSitAtTheirOffsetsAfterTheMagic)
{
    UDPPacketHeader header;
    // The bytes within a field differ, so a wrong byte order shows: 0x04030201 must appear in the
    // datagram as 01 02 03 04.
    header.sequence = 0x04030201;
    header.ack = 0x08070605;
    header.ackBitfield = 0x0c0b0a09;
    header.type = StateUpdate;
    header.retries = 3;
    header.clientSlots = 0x80000005;
    header.groupID = 0x0102;
    header.groupSize = 0x0304;
    // The filler makes a stray write visible: the byte at index 34, right after the header, must
    // still be 0xee at the end.
    std::string datagram(s_maxPacketSize, '\xee');
    // The test does not set header.time; building the datagram is expected to stamp it into the
    // header passed in. Clock readings on both sides bracket the stamp, so the check holds even
    // when a second ticks over in between.
    const uint64_t before = NowSeconds();
    SB::FileHandle body = ConstructPacketBody(reinterpret_cast<uint8_t*>(datagram.data()), datagram.size(), header);
    const uint64_t after = NowSeconds();
    // 34 is 4 magic bytes plus 30 header bytes; the last field, groupSize, starts at 28 and is 2
    // wide.
    EXPECT_EQ(body.Tell(), 34u);
    EXPECT_GE(header.time, before);
    EXPECT_LE(header.time, after);

    EXPECT_EQ(datagram.substr(0, 4), "lv01");
    struct Field
    {
        const char* name;
        size_t offset; // from the start of the header
        size_t width;
        uint64_t value;
    };
    // The fields follow each other without padding: time starts at 14 and clientSlots at 22,
    // neither aligned to its width. The type is compared with the literal 'h', so a changed enum
    // value fails here too.
    const Field fields[] = {
        {"sequence", 0, 4, 0x04030201},     {"ack", 4, 4, 0x08070605},      {"ackBitfield", 8, 4, 0x0c0b0a09},
        {"type", 12, 1, 'h'},               {"retries", 13, 1, 3},          {"time", 14, 8, header.time},
        {"clientSlots", 22, 4, 0x80000005}, {"groupID", 26, 2, 0x0102},     {"groupSize", 28, 2, 0x0304},
    };
    for (const Field& field : fields)
        EXPECT_EQ(ReadLE(datagram, 4 + field.offset, field.width), field.value) << field.name;
    EXPECT_EQ(datagram[34], '\xee') << "nothing written past the header";

    UDPPacketHeader read;
    ASSERT_TRUE(ReadDatagramHeader(reinterpret_cast<const uint8_t*>(datagram.data()), 34, read));
    // Compares the whole object, including the time stamped while the datagram was built, so the
    // header read back must equal the one sent byte for byte.
    EXPECT_EQ(std::memcmp(&read, &header, sizeof(read)), 0);
}

TEST(Datagram, ABodyTooSmallForMagicAndHeaderIsNotWritten)
{
    // 20 bytes would hold the 4-byte magic but not the 34 bytes of magic and header. The buffer
    // must stay as it was, without even the magic written.
    std::string buffer(20, '\xee');
    UDPPacketHeader header;
    SB::FileHandle body = ConstructPacketBody(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size(), header);
    EXPECT_EQ(body.Tell(), 0u);
    EXPECT_EQ(buffer, std::string(20, '\xee'));
}

TEST(Datagram, ShortOrForeignDatagramsAreRefusedWithoutTouchingTheHeader)
{
    ProtocolIdGuard guard;
    LvTest::ScopedLogCapture log;
    UDPPacketHeader header;
    header.type = KeepAlive;
    // The datagram is valid at its full 34 bytes, so in the first loop the shortened size is the
    // one reason for refusing it.
    std::string datagram(34, '\0');
    ConstructPacketBody(reinterpret_cast<uint8_t*>(datagram.data()), datagram.size(), header);

    UDPPacketHeader sentinel;
    sentinel.sequence = 77;
    // The sizes cover no bytes, a cut magic, the magic alone, a cut header and one byte short of
    // the whole. The preset sequence 77 must survive, so a refused read leaves the caller's header
    // as it was.
    for (size_t size : {0u, 3u, 4u, 20u, 33u})
    {
        UDPPacketHeader read = sentinel;
        EXPECT_FALSE(ReadDatagramHeader(reinterpret_cast<const uint8_t*>(datagram.data()), size, read)) << size;
        EXPECT_EQ(read.sequence, 77u) << size;
    }
    EXPECT_EQ(log.Text().find("IO Error"), std::string::npos) << "a short datagram is dropped before any read";

    struct Case
    {
        const char* id;
        bool matches;
    };
    // The magic is compared as text with the id: only an id of exactly those four
    // characters matches.
    for (const Case& c : {Case{"lv01", true}, Case{"lv01x", false}, Case{"lv0", false}, Case{"LV01", false},
                          Case{"", false}})
    {
        // The datagram keeps the "lv01" it was built with; just the id it is compared with changes
        // from case to case.
        SetProtocolId(c.id);
        UDPPacketHeader read;
        EXPECT_EQ(ReadDatagramHeader(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), read),
                  c.matches)
            << c.id;
    }
}

TEST(Datagram, TheShapeLookTakesWhatReadingWouldTakeUpToTheProtocolsLength)
{
    ProtocolIdGuard guard;
    UDPPacketHeader header;
    header.type = StateUpdate;
    // One byte more than the protocol allows, so that the case of s_maxPacketSize + 1 still points
    // at real memory.
    std::string datagram(s_maxPacketSize + 1, 'p');
    ConstructPacketBody(reinterpret_cast<uint8_t*>(datagram.data()), datagram.size(), header);
    const auto* bytes = reinterpret_cast<const uint8_t*>(datagram.data());
    EXPECT_EQ(bytes[kTypeOffset], StateUpdate);
    struct Case
    {
        const char* id;
        size_t size;
        bool shaped;
    };
    // Both ends of the range are included: a datagram of exactly kPayloadOffset bytes, which has
    // no payload, and one of exactly s_maxPacketSize have the shape, while one byte less or more
    // does not.
    for (const Case& c : {Case{"lv01", kPayloadOffset, true}, Case{"lv01", s_maxPacketSize, true},
                          Case{"lv01", kPayloadOffset - 1, false}, Case{"lv01", s_maxPacketSize + 1, false},
                          Case{"lv01", 0, false}, Case{"LV01", kPayloadOffset, false}, Case{"lv01x", 100, false},
                          Case{"", 100, false}})
    {
        SetProtocolId(c.id);
        EXPECT_EQ(HasDatagramShape(bytes, c.size), c.shaped) << c.id << " " << c.size;
        // Within the protocol's length the look agrees with reading the header.
        UDPPacketHeader read;
        // The over-long case is left out because the agreement is asked for just up to
        // s_maxPacketSize; beyond it, only the shape look is tested.
        if (c.size <= s_maxPacketSize)
        {
            EXPECT_EQ(ReadDatagramHeader(bytes, c.size, read), c.shaped) << c.id << " " << c.size;
        }
    }
    EXPECT_FALSE(HasDatagramShape(nullptr, 100));
}

TEST(Datagram, AnIdOfFiveCharactersSendsItsFirstFourAndMatchesNothing)
{
    ProtocolIdGuard guard;
    // The id is kept whole, but the magic has room for four characters. A received "zz99" is then
    // compared with "zz992" and differs, so even the sender's own datagrams are refused under this
    // id.
    SetProtocolId("zz992");
    EXPECT_EQ(GetProtocolId(), "zz992");
    std::string datagram(34, '\0');
    UDPPacketHeader header;
    ConstructPacketBody(reinterpret_cast<uint8_t*>(datagram.data()), datagram.size(), header);
    EXPECT_EQ(datagram.substr(0, 4), "zz99");
    UDPPacketHeader read;
    EXPECT_FALSE(ReadDatagramHeader(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), read));
}

TEST(Datagram, AckFieldsFollowTheReceivedSequences)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> received;
        uint32_t ack;
        uint32_t bits;
    };
    std::vector<uint32_t> oneToForty(40);
    for (uint32_t i = 0; i < 40; ++i)
        oneToForty[i] = i + 1;
    // Bit n of the bitfield stands for sequence ack - 1 - n. With 10, 9 and 7 received, 9 is bit 0
    // and 7 is bit 2, giving 0b101. With ack 40, sequence 8 is bit 31 and 7 falls outside. The
    // highest sequence is found by plain unsigned comparison, so 1 does not count as newer than
    // 0xffffffff.
    const Case cases[] = {
        {"none received", {}, 0, 0},
        {"10, 9, 7", {10, 9, 7}, 10, 0b101},
        {"out of order 7, 10, 9", {7, 10, 9}, 10, 0b101},
        {"duplicate of the highest", {5, 5}, 5, 0},
        {"33 below is outside", {40, 7, 8}, 40, 1u << 31},
        {"only the last 33 count", oneToForty, 40, 0xffffffffu},
        {"higher is unsigned", {0xfffffffeu, 0xffffffffu, 1}, 0xffffffffu, 1},
    };
    for (const Case& c : cases)
    {
        AckTracker tracker;
        for (uint32_t sequence : c.received)
            tracker.Received(sequence);
        UDPPacketHeader header;
        // Values no case expects, so Fill must overwrite both fields, also when nothing was
        // received and both become 0.
        header.ack = 99;
        header.ackBitfield = 99;
        tracker.Fill(header);
        EXPECT_EQ(header.ack, c.ack) << c.name;
        EXPECT_EQ(header.ackBitfield, c.bits) << c.name;
    }
}

TEST(Datagram, AcknowledgedSequencesAreTheAckAndItsSetBits)
{
    UDPPacketHeader header;
    header.ack = 10;
    header.ackBitfield = 0b101 | (1u << 31);
    // Bits 0, 2 and 31 are set, which stand for 9, 7 and 10 - 32. The last wraps to 4294967274 as
    // an unsigned number and still counts as acknowledged, while 10 - 33 is one past the window
    // and 11 is above the ack.
    const std::pair<uint32_t, bool> cases[] = {{10, true}, {9, true},  {8, false},       {7, true},
                                               {11, false}, {0, false}, {10 - 32, true}, {10 - 33, false}};
    for (const auto& [sequence, acknowledged] : cases)
        EXPECT_EQ(IsAcknowledged(header, sequence), acknowledged) << sequence;
}

// An ASSERT cannot be used in a function that returns a value, so a refused datagram is recorded
// as a failure and the header is returned regardless.
UDPPacketHeader HeaderOf(const std::string& datagram)
{
    UDPPacketHeader header;
    EXPECT_TRUE(ReadDatagramHeader(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), header));
    return header;
}

// 251 is prime, so the bytes run through 251 different values before they repeat. The 1362 bytes
// of a full fragment are not a multiple of 251, so swapped or shifted fragments change the joined
// text.
std::string Pattern(size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + size_t(seed) * 7) % 251);
    return bytes;
}

TEST(Datagram, PayloadsSplitIntoGroupsOfWholeDatagrams)
{
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    const std::string typeId("\x68\x01\x00\x00", 4);
    struct Case
    {
        size_t payload;
        size_t datagrams;
    };
    // 1362 bytes fill one datagram to 1400 after the 4-byte prefix; one more needs a second.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{1362, 1}, Case{1363, 2}, Case{3 * 1362, 3}, Case{3 * 1362 + 1, 4}})
    {
        UDPPacketHeader header;
        header.type = StateUpdate;
        header.sequence = 500;
        // With false as the last argument the group shares one sequence; with true, as for the
        // world state below, the sequence counts up. A payload of 0 bytes still makes one
        // datagram.
        const std::vector<std::string> group = SplitPayload(header, typeId, Pattern(c.payload, 1), false);
        ASSERT_EQ(group.size(), c.datagrams) << c.payload;
        std::string rejoined;
        for (size_t i = 0; i < group.size(); ++i)
        {
            const UDPPacketHeader read = HeaderOf(group[i]);
            EXPECT_LE(group[i].size(), size_t(s_maxPacketSize));
            EXPECT_EQ(read.groupID, i);
            EXPECT_EQ(read.groupSize, c.datagrams);
            EXPECT_EQ(read.sequence, 500u) << "an update group shares its sequence";
            EXPECT_EQ(group[i].substr(34, 4), typeId);
            // Cuts off 38 bytes, the 34 of magic and header and the 4-byte prefix, which is
            // repeated in each fragment of the group.
            rejoined += group[i].substr(38);
        }
        EXPECT_EQ(rejoined, Pattern(c.payload, 1)) << c.payload;
    }

    UDPPacketHeader header;
    header.type = WorldStateSync;
    header.sequence = 9;
    // An 8-byte prefix leaves 1400 - 34 - 8 = 1358 payload bytes per datagram, so 3000 bytes split
    // into 1358, 1358 and 284.
    const std::vector<std::string> sync = SplitPayload(header, std::string(8, '\x01'), Pattern(3000, 2), true);
    ASSERT_EQ(sync.size(), 3u);
    for (size_t i = 0; i < sync.size(); ++i)
        EXPECT_EQ(HeaderOf(sync[i]).sequence, 9 + i) << "each world-state datagram takes the next sequence";
}

// Feeds a group's datagrams in the given order; returns the joined payload or "<none>".
std::string Join(FragmentJoiner& joiner, const std::vector<std::string>& group, const std::vector<size_t>& order,
                 size_t prefix, FragmentJoiner::Key key = {1, 0, 0})
{
    // The joiner belongs to the caller, so fragments stored in one call still count in the next.
    // The marker tells a group that did not join from one that joined to an empty payload.
    std::string joined = "<none>";
    for (size_t index : order)
    {
        const std::string& datagram = group[index];
        std::string out;
        if (joiner.Add(key, HeaderOf(datagram), reinterpret_cast<const uint8_t*>(datagram.data()) + 34,
                       datagram.size() - 34, prefix, out))
            joined = out;
    }
    return joined;
}

TEST(Datagram, AWorldStateGroupJoinsFromByte42OfEveryFurtherDatagram)
{
    UDPPacketHeader header;
    header.type = WorldStateSync;
    std::string slotAndVersion("\x03\x00\x00\x00\x2a\x00\x00\x00", 8);
    const std::vector<std::string> group = SplitPayload(header, slotAndVersion, Pattern(3000, 3), true);
    ASSERT_EQ(group.size(), 3u);
    // Computed from the raw datagrams: the first one's payload, then the others from byte 42.
    const std::string expected = group[0].substr(34) + group[1].substr(42) + group[2].substr(42);
    EXPECT_EQ(expected, slotAndVersion + Pattern(3000, 3));

    // Each order gets a fresh joiner: in sequence, last fragment first, and with a fragment
    // repeated before the group is whole. Once joined, the group must leave neither an entry nor
    // stored bytes behind.
    for (const std::vector<size_t>& order : {std::vector<size_t>{0, 1, 2}, {2, 0, 1}, {1, 1, 2, 0}})
    {
        FragmentJoiner joiner(false);
        EXPECT_EQ(Join(joiner, group, order, 8), expected);
        EXPECT_EQ(joiner.GetPartialGroupCount(), 0u);
        EXPECT_EQ(joiner.GetStoredBytes(), 0u);
    }
    FragmentJoiner joiner(false);
    EXPECT_EQ(Join(joiner, group, {0, 2}, 8), "<none>") << "a lost datagram never completes its group";
}

TEST(Datagram, AnUpdateGroupOfANewSequenceStartsAfresh)
{
    UDPPacketHeader header;
    header.type = StateUpdate;
    header.sequence = 1;
    const std::string prefix("\x0a\x00\x00\x00", 4);
    const std::vector<std::string> first = SplitPayload(header, prefix, Pattern(2000, 4), false);
    header.sequence = 2;
    const std::vector<std::string> second = SplitPayload(header, prefix, Pattern(2000, 5), false);

    // Both groups use the same key and differ in their sequence. 2000 bytes split into 1362 and
    // 638, so each group has two datagrams.
    FragmentJoiner joiner(true);
    EXPECT_EQ(Join(joiner, first, {0}, 4), "<none>");
    // The second group's first datagram discards the first group's.
    EXPECT_EQ(Join(joiner, second, {0}, 4), "<none>");
    // The late fragment of sequence 1 replaces the stored start of sequence 2. That is why the
    // next line does not complete the group; it leaves fragment 1 waiting, and sending fragment 0
    // again completes it.
    EXPECT_EQ(Join(joiner, first, {1}, 4), "<none>");
    EXPECT_EQ(Join(joiner, second, {1}, 4), "<none>") << "the stray of the first group broke the second";
    EXPECT_EQ(Join(joiner, second, {0, 1}, 4), prefix + Pattern(2000, 5));
}

TEST(Datagram, ImpossibleGroupFieldsAreIgnoredAndPartialGroupsAreBounded)
{
    FragmentJoiner joiner(true);
    const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::string out;
    struct Case
    {
        uint16_t id;
        uint16_t size;
        size_t bytes;
    };
    // In turn: a group of size 0, an id equal to the size, an id far above it, and 3 bytes that
    // cannot hold the 4-byte prefix. None of them may leave a partial group behind.
    for (const Case& c : {Case{0, 0, 8}, Case{2, 2, 8}, Case{65535, 3, 8}, Case{1, 2, 3}})
    {
        UDPPacketHeader header;
        header.groupID = c.id;
        header.groupSize = c.size;
        EXPECT_FALSE(joiner.Add({0, 0, 0}, header, payload, c.bytes, 4, out)) << c.id << "/" << c.size;
    }
    EXPECT_EQ(joiner.GetPartialGroupCount(), 0u);

    // Each key opens a group of 60000 fragments that gets a single one, so no group can complete
    // and the joiner itself has to keep the count within kMaxGroups.
    for (uint32_t key = 0; key < 1000; ++key)
    {
        UDPPacketHeader header;
        header.groupSize = 60000;
        joiner.Add({key, 0, 0}, header, payload, sizeof(payload), 4, out);
    }
    EXPECT_LE(joiner.GetPartialGroupCount(), FragmentJoiner::kMaxGroups);
}

TEST(Datagram, Str2ipTakesExactlyFourDottedNumbersAndConsumesTheText)
{
    struct Case
    {
        const char* text;
        uint32_t address;
    };
    // Only four decimals 0..255 name an address; anything else is 0, never a near host.
    for (const Case& c :
         {Case{"192.168.1.20", 0xc0a80114u}, Case{"127.0.0.1", 0x7f000001u}, Case{"255.255.255.255", 0xffffffffu},
          Case{"0.0.0.0", 0u}, Case{"010.001.0.9", 0x0a010009u}, Case{"1.2.3", 0u}, Case{"10.1", 0u}, Case{"10", 0u},
          Case{"1.2.3.4.5", 0u}, Case{"1.2.3.4.", 0u}, Case{".1.2.3", 0u}, Case{"1..2.3", 0u}, Case{"300.1.1.1", 0u},
          Case{"256.1.1.1", 0u}, Case{"1.2.3.256", 0u}, Case{"a.b.c.d", 0u}, Case{"", 0u}, Case{" 1.2.3.4", 0u},
          Case{"+1.2.3.4", 0u}, Case{"-1.2.3.4", 0u}, Case{"1.2.3.4 ", 0u}, Case{"1.2.3.0004", 0u}})
    {
        std::string text = c.text;
        EXPECT_EQ(str2ip(text), c.address) << c.text;
        EXPECT_TRUE(text.empty()) << c.text;
    }
}

TEST(Datagram, PacketsShareTheirBytesAndTheEmptyPacketHasNone)
{
    const Packet empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetSize(), 0);
    EXPECT_EQ(empty.GetData(), nullptr);
    EXPECT_TRUE(Packet("x", 0).IsEmpty());

    char bytes[3] = {'a', 'b', 'c'};
    Packet packet(bytes, 3);
    // Changing the source after construction shows that the packet copied the bytes; the text read
    // back below is still "abc".
    bytes[0] = 'z';
    packet.SetAddress(80, 0x7f000001);
    packet.SetBroadcast();
    const Packet copy = packet;
    // The same pointer in both packets: copying a packet shares its bytes and does not duplicate
    // them.
    EXPECT_EQ(copy.GetData(), packet.GetData());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.GetData()), copy.GetSize()), "abc");
    EXPECT_EQ(copy.GetAddress(), 0x7f000001u);
    EXPECT_EQ(copy.GetPort(), 80);
    EXPECT_TRUE(copy.IsBroadcast());
}

} // namespace
