// Mutation fuzzing of what the transport reads from peers: datagram headers with the joining
// of fragment groups, and the TCP channel's byte stream through the message reassembly. Each
// reader must return without a crash, a sanitizer report or an allocation beyond what such
// small inputs could need, and the reassembly must never deliver more bytes than it was fed.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzzsupport.h"
#include "network/datagram.h"
#include "network/tcpmessage.h"

namespace
{

using Fuzz::FuzzBytes;
using Fuzz::SweepBoundaries;

std::string Payload(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char(i * 37 % 251);
    return bytes;
}

TEST(NetworkFuzz, DatagramHeadersAndFragmentGroups)
{
    Network::UDPPacketHeader header;
    header.type = Network::StateUpdate;
    header.sequence = 7;
    const std::vector<std::string> group =
        Network::SplitPayload(header, std::string("\x0a\x00\x00\x00", 4), Payload(3000), false);
    ASSERT_EQ(group.size(), 3u);
    std::string joined;
    for (const std::string& datagram : group)
        joined += datagram;

    // The three datagrams are cut apart at their original lengths (or what is left), so a
    // mutation of one field reaches the joiner as a damaged datagram of the group.
    auto read = [&](const std::string& bytes)
    {
        Network::FragmentJoiner joiner(true);
        size_t at = 0;
        for (const std::string& original : group)
        {
            const size_t size = std::min(original.size(), bytes.size() - std::min(at, bytes.size()));
            const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data()) + std::min(at, bytes.size());
            at += size;
            Network::UDPPacketHeader read;
            if (!Network::ReadDatagramHeader(data, size, read))
                continue;
            std::string out;
            if (joiner.Add({read.sequence, 0, 0}, read, data + Network::kPayloadOffset,
                           size - Network::kPayloadOffset, 4, out))
            {
                ASSERT_LE(out.size(), bytes.size());
            }
        }
        ASSERT_LE(joiner.GetPartialGroupCount(), Network::FragmentJoiner::kMaxGroups);
    };
    SweepBoundaries(joined, 0, 34, read, 1);
    FuzzBytes(joined, 540, 3000, read);
}

TEST(NetworkFuzz, TCPStreams)
{
    std::string stream;
    for (size_t item : {size_t(0), size_t(1), size_t(600), size_t(2000)})
    {
        const uint64_t total = 12 + item;
        for (int i = 0; i < 8; ++i)
            stream += char((total >> (8 * i)) & 0xff);
        stream += std::string("\x2a\x00\x00\x00", 4) + Payload(item);
        stream += std::string(8, '\0');
    }
    auto read = [](const std::string& bytes)
    {
        // Once whole, once in the channel's reads, once in reads of 5 bytes.
        for (size_t chunk : {bytes.size() + 1, size_t(1400), size_t(5)})
        {
            Network::TCPMessageAssembler assembler;
            size_t delivered = 0;
            for (size_t at = 0; at < bytes.size(); at += chunk)
                if (!assembler.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                                    std::min(chunk, bytes.size() - at),
                                    [&](std::string& message) { delivered += message.size(); }))
                    break;
            ASSERT_LE(delivered + assembler.GetPendingSize(), bytes.size());
        }
    };
    SweepBoundaries(stream, 0, stream.size(), read, 4);
    FuzzBytes(stream, 541, 3000, read);
}

} // namespace
