#pragma once
// The socket wrappers' common base and the small helpers they share.
//
// The wrappers sit on POSIX sockets. Failures are logged as warnings with the system's error
// code (errno) in the words of the program's socket messages ("bind failed with error: %d"),
// and the caller goes on. Every descriptor is non-blocking, so no call ever waits in the
// kernel; a worker waits in poll() beside a WakeEvent that its owner signals to end the wait
// (closing a descriptor does not wake a thread that waits on it, and the system hands the
// same number to the next socket at once).
//
// Thread safety: see each wrapper.

#include <atomic>
#include <cstdint>
#include <string>

struct sockaddr_in;

namespace Network
{

class Socket
{
public:
    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    virtual ~Socket() = default;

    virtual void Close() = 0;
    // The bound local port, 0 when there is none.
    virtual uint16_t GetPort() const = 0;
    bool IsBound() const { return m_bound.load(); }

protected:
    std::atomic<bool> m_bound{false};
};

// A readable descriptor for poll() that one thread raises to wake another.
class WakeEvent
{
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Makes the descriptor readable until Drain.
    void Signal();
    void Drain();
    int GetHandle() const { return m_handle; }

private:
    int m_handle;
};

// Dotted IPv4 text to the host-order number (the first number in the most significant byte):
// exactly four dot-separated decimals of 1 to 3 digits, each 0..255; anything else (fewer or
// more parts, signs, blanks, letters, a number past 255) gives 0, no address. The text is
// consumed either way.
uint32_t str2ip(std::string& text);
// The host-order address as dotted text, "%d.%d.%d.%d" from the most significant byte down.
std::string ip2str(uint32_t address);

namespace Detail
{
// IPv4 socket address of a host-order address and port, and back.
void ToSocketAddress(uint32_t address, uint16_t port, sockaddr_in& to);
void FromSocketAddress(const sockaddr_in& from, uint32_t& address, uint16_t& port);
// The bound local port of a descriptor, 0 on failure.
uint16_t LocalPort(int handle);
// Logs a socket failure as a warning: format takes the error code.
void SocketWarning(const char* format, long code);
} // namespace Detail

} // namespace Network
