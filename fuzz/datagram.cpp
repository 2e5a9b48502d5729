// The room's datagrams as a peer receives them: header checks, then the joining of fragment
// groups. The input is a run of datagrams, each preceded by its length (two bytes, low first).
#include <string>

#include "fuzzsupport.h"
#include "network/datagram.h"

int FuzzDatagram(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    for (bool sequenceBound : {true, false})
    {
        Network::FragmentJoiner joiner(sequenceBound, 8, size_t(1) << 20);
        for (size_t at = 0; at + 2 <= size;)
        {
            const size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
            const uint8_t* datagram = data + at + 2;
            at += 2 + length;
            Network::UDPPacketHeader header;
            if (!Network::ReadDatagramHeader(datagram, length, header))
                continue;
            FUZZ_REQUIRE(length >= Network::kPayloadOffset);
            std::string joined;
            if (joiner.Add({header.sequence, 0, 0}, header, datagram + Network::kPayloadOffset,
                           length - Network::kPayloadOffset, 4, joined))
                FUZZ_REQUIRE(joined.size() <= size);
            FUZZ_REQUIRE(joiner.GetPartialGroupCount() <= 8);
        }
    }
    return 0;
}
