// Reassembly of the TCP channel's messages from reads that do not align with them.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network/tcpmessage.h"

namespace
{

using Network::TCPMessageAssembler;

// Writes the number as 8 bytes, lowest first, so 300 becomes 2c 01 and six zeros.
std::string SizeField(uint64_t size)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[size_t(i)] = char((size >> (8 * i)) & 0xff);
    return bytes;
}

// A message carrying one state item of type id and itemSize value bytes.
std::string Message(uint32_t type, size_t itemSize)
{
    std::string item(4 + itemSize, '\0');
    for (int i = 0; i < 4; ++i)
        item[size_t(i)] = char((type >> (8 * i)) & 0xff);
    for (size_t i = 0; i < itemSize; ++i)
        item[4 + i] = char((i * 7 + type) % 253);
    // The size counts its own 8 bytes as well: Message(12, 3000) announces 8 + 4 + 3000 = 3012,
    // and a message without value bytes announces 12.
    return SizeField(8 + item.size()) + item;
}

// Eight zero bytes read as a size field of 0. On the stream that is a keep-alive, which is skipped
// and not handed on as a message.
const std::string kKeepAlive(8, '\0');

// Feeds stream in reads of the given sizes (the last repeated); returns the messages.
std::vector<std::string> Reassemble(const std::string& stream, const std::vector<size_t>& reads, bool* ok = nullptr)
{
    TCPMessageAssembler assembler;
    std::vector<std::string> messages;
    size_t at = 0;
    bool fine = true;
    for (size_t i = 0; at < stream.size(); ++i)
    {
        // Past the end of the list the last read size is used again, and the final read is cut to
        // what is left. The list needs at least one entry and its last entry must be above 0, or
        // the loop would not advance.
        const size_t size = std::min(reads[std::min(i, reads.size() - 1)], stream.size() - at);
        // Feed stands on the left of && so that it still runs after an earlier read has failed;
        // the result then stays false for the rest of the stream.
        fine = assembler.Feed(reinterpret_cast<const uint8_t*>(stream.data()) + at, size,
                              [&](std::string& message) { messages.push_back(message); }) &&
               fine;
        at += size;
    }
    if (ok)
        *ok = fine;
    return messages;
}

TEST(TCPMessage, ReadsOfAnyCutGiveTheSameMessagesAndSkipKeepAlives)
{
    // SizeField(8) is the shortest message, a size field with nothing after it. Unlike a size of 0
    // it has to be delivered.
    const std::vector<std::string> expected = {Message(700, 1), Message(12, 3000), Message(400, 0),
                                               SizeField(8), Message(5, 100000)};
    const std::string stream = kKeepAlive + expected[0] + kKeepAlive + kKeepAlive + expected[1] + expected[2] +
                               expected[3] + kKeepAlive + expected[4] + kKeepAlive;
    struct Case
    {
        const char* name;
        std::vector<size_t> reads;
    };
    // In the last case the first read takes the 8-byte keep-alive and 12 of the 13 bytes of the
    // first message. The next read then holds that message's last byte, two keep-alives and the
    // start of the 3012-byte message.
    const Case cases[] = {
        {"all at once", {stream.size()}},
        {"byte by byte", {1}},
        {"size fields cut 3 + 5", {3, 5}},
        {"size field cut 7 + 1", {7}},
        {"reads of the channel's 1400", {1400}},
        {"ends and starts in one read", {20, 1400, 9, 32768}},
    };
    for (const Case& c : cases)
    {
        bool ok = false;
        EXPECT_EQ(Reassemble(stream, c.reads, &ok), expected) << c.name;
        EXPECT_TRUE(ok) << c.name;
    }
}

TEST(TCPMessage, AChunkHoldingTheEndOfOneMessageStartsTheNextWithItsOwnSize)
{
    // The messages are 62 and 42 bytes long. The three reads take 52, 20 and 32 bytes, and after
    // the second one 8 + 2 = 10 bytes of the second message are pending.
    const std::string first = Message(1, 50);
    const std::string second = Message(2, 30);
    TCPMessageAssembler assembler;
    std::vector<std::string> got;
    auto collect = [&](std::string& message) { got.push_back(message); };
    const std::string stream = first + second;
    // First read: all of the first message but its last 10 bytes.
    ASSERT_TRUE(assembler.Feed(reinterpret_cast<const uint8_t*>(stream.data()), first.size() - 10, collect));
    EXPECT_TRUE(got.empty());
    // Second read: the first's tail, the second's size field and 2 bytes of its item.
    ASSERT_TRUE(assembler.Feed(reinterpret_cast<const uint8_t*>(stream.data()) + first.size() - 10, 20, collect));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], first);
    EXPECT_EQ(assembler.GetPendingSize(), 10u);
    ASSERT_TRUE(assembler.Feed(reinterpret_cast<const uint8_t*>(stream.data()) + first.size() + 10,
                               stream.size() - first.size() - 10, collect));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], second);
}

TEST(TCPMessage, ImpossibleSizesBreakTheStreamUntilReset)
{
    // 1 and 7 are too small to cover the size field itself; the other two lie above the limit, the
    // last being the largest 64-bit number.
    for (uint64_t size : {uint64_t(1), uint64_t(7), TCPMessageAssembler::kMaxMessageSize + 1, ~uint64_t(0)})
    {
        TCPMessageAssembler assembler;
        std::vector<std::string> got;
        auto collect = [&](std::string& message) { got.push_back(message); };
        // A valid message on each side of the bad size: the one before must be delivered, the one
        // after must not.
        const std::string stream = Message(3, 4) + SizeField(size) + std::string(16, 'x') + Message(4, 4);
        bool ok = true;
        EXPECT_TRUE(Reassemble(stream, {stream.size()}, &ok).size() == 1) << size;
        EXPECT_FALSE(ok) << size;

        EXPECT_FALSE(assembler.Feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), collect));
        EXPECT_TRUE(assembler.Failed());
        EXPECT_EQ(got.size(), 1u) << "nothing after the violation is delivered";
        const std::string next = Message(9, 9);
        // The failure sticks: even a well-formed message is refused until Reset. After it, the
        // same bytes are accepted as the start of a new stream.
        EXPECT_FALSE(assembler.Feed(reinterpret_cast<const uint8_t*>(next.data()), next.size(), collect));
        assembler.Reset();
        EXPECT_TRUE(assembler.Feed(reinterpret_cast<const uint8_t*>(next.data()), next.size(), collect));
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1], next);
    }
}

TEST(TCPMessage, AnAnnouncedSizeHoldsOnlyTheBytesThatArrived)
{
    TCPMessageAssembler assembler;
    // Announces the largest message allowed but brings just 3 of its bytes. The pending size must
    // be the 11 bytes received and not the announced number.
    const std::string start = SizeField(TCPMessageAssembler::kMaxMessageSize) + "abc";
    ASSERT_TRUE(assembler.Feed(reinterpret_cast<const uint8_t*>(start.data()), start.size(),
                               [](std::string&) { FAIL() << "nothing is complete"; }));
    EXPECT_EQ(assembler.GetPendingSize(), start.size());
}

} // namespace
