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
    uint64_t value = 0;
    [[maybe_unused]] ssize_t read = ::read(m_handle, &value, sizeof(value));
}

uint32_t str2ip(std::string& text)
{
    uint32_t result = 0;
    for (int i = 0; i < 4; ++i)
    {
        const size_t dot = text.find('.');
        const std::string part = text.substr(0, dot);
        result |= uint32_t(std::atoi(part.c_str()) & 0xff) << (8 * (3 - i));
        text.erase(0, dot == std::string::npos ? std::string::npos : dot + 1);
    }
    return result;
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
