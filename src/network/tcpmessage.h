#pragma once
// The TCP channel's framing and its reassembly. The channel is a byte stream of messages
// [u64 dataSize][payload], dataSize counting the whole message with its own eight bytes; a
// message of eight zero bytes is a keep-alive. Writers cut the stream into chunks of any size
// and readers get reads that need not align with messages.
//
// TCPMessageAssembler turns the reads of one connection back into whole messages. It is the
// one reassembly of the program: the TCP packet manager runs one per connection, and the
// session client and the room server run one over the chunks they receive.
// - dataSize 0: a keep-alive; its eight bytes are skipped and nothing is delivered.
// - dataSize 8: a message without payload, delivered as its eight bytes.
// - dataSize 1 to 7 or above kMaxMessageSize: a violation. Feed returns false and refuses
//   everything after it until Reset; the owner drops the connection.
// - A size field cut across two reads is carried over to the next read.
// Memory grows with the bytes that actually arrived, never with a size a peer announced.
//
// Thread safety: none; one assembler belongs to one reader.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Network
{

struct TCPPacketHeader
{
    uint64_t dataSize = 0;
};

// The size field's bytes.
constexpr size_t kTCPHeaderSize = 8;

class TCPMessageAssembler
{
public:
    // Far above any supplemental image a room shares, far below what would exhaust memory.
    static constexpr uint64_t kMaxMessageSize = uint64_t(256) << 20;
    // Buffer capacity kept between messages.
    static constexpr size_t kKeptCapacity = size_t(8) << 20;
    // Receives one whole message, size field included; it may take the string's content.
    using MessageHandler = std::function<void(std::string& message)>;

    // Consumes size bytes, handing every message they complete to onMessage. False on a
    // violation (now or earlier).
    bool Feed(const uint8_t* data, size_t size, const MessageHandler& onMessage);
    // Forgets a partial message and a violation.
    void Reset();
    bool Failed() const { return m_failed; }
    // Bytes of the message (or size field) in progress.
    size_t GetPendingSize() const { return m_pending.size(); }

private:
    std::string m_pending;
    uint64_t m_expected = 0; // 0 until the size field is complete
    bool m_failed = false;
};

} // namespace Network
