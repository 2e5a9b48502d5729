/*
 * Copies the caller's bytes into a shared array; a zero length allocates nothing.
 */
#include "network/packet.h"

#include <cstring>

namespace Network
{

Packet::Packet(const void* bytes, uint16_t length)
{
    if (length == 0)
        return;
    std::shared_ptr<uint8_t[]> data(new uint8_t[length]);
    std::memcpy(data.get(), bytes, length);
    m_data = std::move(data);
    m_size = length;
}

} // namespace Network
