/*
 * Cuts a byte stream back into length-prefixed messages, keeping the unfinished one in m_pending
 * from one Feed to the next. m_expected tells the two phases apart: 0 while the size field is
 * being collected, the full message size afterwards.
 */
#include "network/tcpmessage.h"

#include <algorithm>

namespace Network
{

bool TCPMessageAssembler::Feed(const uint8_t* data, size_t size, const MessageHandler& onMessage)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t position = 0;
    while (!m_failed && position < size)
    {
        if (m_expected == 0)
        {
            const size_t take = std::min(kTCPHeaderSize - m_pending.size(), size - position);
            m_pending.append(bytes + position, take);
            position += take;
            if (m_pending.size() < kTCPHeaderSize)
                break;
            uint64_t dataSize = 0;
            // The size is little-endian: bytes 2C 01 followed by six zeros give 44 + 256 = 300.
            for (size_t i = 0; i < kTCPHeaderSize; ++i)
                dataSize |= uint64_t(uint8_t(m_pending[i])) << (8 * i);
            if (dataSize == 0)
            {
                m_pending.clear();
                continue;
            }
            if (dataSize < kTCPHeaderSize || dataSize > kMaxMessageSize)
            {
                m_failed = true;
                m_pending.clear();
                break;
            }
            m_expected = dataSize;
        }
        // m_pending already holds the size field, so a size of 300 leaves 292 bytes to collect.
        // For a size of 8 nothing is left and the message is delivered in this same pass.
        const size_t take = size_t(std::min<uint64_t>(m_expected - m_pending.size(), size - position));
        m_pending.append(bytes + position, take);
        position += take;
        if (m_pending.size() == m_expected)
        {
            m_expected = 0;
            onMessage(m_pending);
            // The buffer is reused for the next message (fresh memory for every message costs
            // more than the copying), unless it grew far past the usual item.
            if (m_pending.capacity() > kKeptCapacity)
                std::string().swap(m_pending);
            m_pending.clear();
        }
    }
    return !m_failed;
}

void TCPMessageAssembler::Reset()
{
    m_pending.clear();
    m_pending.shrink_to_fit();
    m_expected = 0;
    m_failed = false;
}

} // namespace Network
