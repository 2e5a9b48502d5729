/*
 * Converts IPv4 addresses between dotted text, host-order numbers and the system's socket
 * structure, and wraps an eventfd so that one thread can end another's poll(). Numbers stay in
 * host order everywhere outside sockaddr_in; the two socket address helpers are where the byte
 * order changes. Failures show up as 0 or a logged warning rather than an exception.
 */
#include "network/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sbframework/sblog.h"

namespace Network
{

WakeEvent::WakeEvent() : m_handle(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_handle < 0)
        Detail::SocketWarning("eventfd failed with error: %ld", errno);
}

WakeEvent::~WakeEvent()
{
    if (m_handle >= 0)
        close(m_handle);
}

void WakeEvent::Signal()
{
    const uint64_t one = 1;
    // A full counter is still readable, which is all a waiter needs.
    [[maybe_unused]] ssize_t written = write(m_handle, &one, sizeof(one));
}

void WakeEvent::Drain()
{
    // One read sets the counter back to zero however many signals came before it. With none
    // pending it fails at once instead of blocking, because the eventfd is non-blocking.
    uint64_t value = 0;
    [[maybe_unused]] ssize_t read = ::read(m_handle, &value, sizeof(value));
}

uint32_t str2ip(std::string& text)
{
    // Anything but four dot-separated decimals 0..255 is no address: a short or over-long
    // text, a sign, a blank or a number past 255 would otherwise name some other host.
    uint32_t result = 0;
    int parts = 0;
    size_t start = 0;
    bool valid = true;
    while (valid)
    {
        const size_t dot = text.find('.', start);
        const size_t end = dot == std::string::npos ? text.size() : dot;
        const size_t length = end - start;
        // The three-digit limit keeps value at 999 or less, so it cannot overflow. A trailing dot
        // leaves an empty part and fails here too.
        valid = length >= 1 && length <= 3 && parts < 4;
        uint32_t value = 0;
        for (size_t i = start; valid && i < end; ++i)
        {
            valid = text[i] >= '0' && text[i] <= '9';
            value = value * 10 + uint32_t(text[i] - '0');
        }
        valid = valid && value <= 255;
        if (!valid)
            break;
        result = (result << 8) | value;
        ++parts;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    text.clear();
    return valid && parts == 4 ? result : 0;
}

std::string ip2str(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", int(address >> 24), int((address >> 16) & 0xff),
                  int((address >> 8) & 0xff), int(address & 0xff));
    return text;
}

namespace Detail
{

void ToSocketAddress(uint32_t address, uint16_t port, sockaddr_in& to)
{
    std::memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
}

void FromSocketAddress(const sockaddr_in& from, uint32_t& address, uint16_t& port)
{
    address = ntohl(from.sin_addr.s_addr);
    port = ntohs(from.sin_port);
}

uint16_t LocalPort(int handle)
{
    if (handle < 0)
        return 0;
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

void SocketWarning(const char* format, long code)
{
    Print(LOG_WARNING, format, code);
}

} // namespace Detail

} // namespace Network
