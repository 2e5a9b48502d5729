// The room's TCP byte stream, through the message reassembly every peer uses; fed whole, in
// the channel's reads and in reads of 5 bytes.
#include <string>

#include "fuzzsupport.h"
#include "network/tcpmessage.h"

int FuzzTcpMessage(const uint8_t* data, size_t size)
{
    FuzzSupport::Quiet();
    for (size_t chunk : {size + 1, size_t(1400), size_t(5)})
    {
        Network::TCPMessageAssembler assembler;
        size_t delivered = 0;
        for (size_t at = 0; at < size; at += chunk)
            if (!assembler.Feed(data + at, std::min(chunk, size - at),
                                [&](std::string& message) { delivered += message.size(); }))
                break;
        FUZZ_REQUIRE(delivered + assembler.GetPendingSize() <= size);
    }
    return 0;
}
