/*
 * Relays UDP datagrams between two loopback sockets on one thread, losing, doubling and delaying
 * some of them. The constructor binds the sockets and starts Run, which reads what has arrived,
 * lets its schedule lambda settle each datagram's fate, parks the survivors in a map ordered by
 * due time and sends those that are due. The map, the random engine and the last sender's address
 * are local to Run, so the mutex has only the counts to guard.
 */
#include "udpproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace LvTest
{

namespace
{

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

struct Held
{
    bool toTarget;
    std::string bytes;
};

} // namespace

UdpProxy::UdpProxy(uint16_t targetPort, const UdpProxyOptions& options, uint16_t listenPort)
    : m_options(options), m_targetPort(targetPort)
{
    // Non-blocking, because Run reads a socket until recvfrom fails; a blocking one would hold the
    // thread there once it was drained.
    m_front = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    m_back = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    sockaddr_in front = Loopback(listenPort);
    sockaddr_in back = Loopback(0);
    const bool made = m_front >= 0 && m_back >= 0 && m_wake >= 0 &&
                      bind(m_front, reinterpret_cast<sockaddr*>(&front), sizeof(front)) == 0 &&
                      bind(m_back, reinterpret_cast<sockaddr*>(&back), sizeof(back)) == 0;
    // A failed expectation does not leave the constructor, so the thread is started only if
    // everything was made and bound.
    EXPECT_TRUE(made) << "the proxy's sockets";
    socklen_t length = sizeof(front);
    // Reads back the port really bound, which the caller cannot know when listenPort is 0.
    getsockname(m_front, reinterpret_cast<sockaddr*>(&front), &length);
    m_port = ntohs(front.sin_port);
    if (made)
        m_thread = std::thread(&UdpProxy::Run, this);
}

UdpProxy::~UdpProxy()
{
    if (m_thread.joinable())
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(m_wake, &one, sizeof(one));
        m_thread.join();
    }
    // Closed only after the join: Run could otherwise poll descriptors that are closed or already
    // reused.
    for (int handle : {m_front, m_back, m_wake})
        if (handle >= 0)
            close(handle);
}

UdpProxy::Counts UdpProxy::GetCounts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}

void UdpProxy::Run()
{
    // One engine serves both directions, so a datagram's fate depends on all the draws before it,
    // whichever way those datagrams went.
    std::mt19937 random(m_options.seed);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    // Due time, then arrival order: datagrams with the same due time keep their order.
    std::multimap<Clock::time_point, Held> held;
    sockaddr_in sender{};
    bool haveSender = false;
    const sockaddr_in target = Loopback(m_targetPort);
    // Larger than any UDP payload over IPv4, so no datagram is cut short.
    std::string buffer(65536, '\0');

    auto schedule = [&](bool toTarget, const std::string& bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_counts.received;
        // The draw is at least 0 and below 1: a drop of 0.0 loses nothing and 1.0 loses
        // everything.
        if (chance(random) < m_options.drop)
        {
            ++m_counts.dropped;
            return;
        }
        const int copies = chance(random) < m_options.duplicate ? 2 : 1;
        m_counts.duplicated += uint64_t(copies - 1);
        for (int copy = 0; copy < copies; ++copy)
        {
            // With maxDelayMs 20 the remainder by 21 gives 0 to 20 ms. A reordered copy gets 25
            // more, so 25 to 45 ms, and leaves after any copy without the extra that arrived less
            // than 5 ms later. Each copy of a duplicate draws its own delay.
            int delay = m_options.maxDelayMs > 0 ? int(random() % uint32_t(m_options.maxDelayMs + 1)) : 0;
            if (chance(random) < m_options.reorder)
            {
                // Held back past anything sent within the next few milliseconds.
                delay += m_options.maxDelayMs + 5;
                ++m_counts.reordered;
            }
            held.emplace(Clock::now() + std::chrono::milliseconds(delay), Held{toTarget, bytes});
        }
    };

    for (;;)
    {
        // Rounded up: a datagram due within the millisecond would otherwise make a wait of 0,
        // and the proxy would spin until it is due.
        int timeout = 100;
        if (!held.empty())
            timeout = int(std::clamp<int64_t>(
                std::chrono::ceil<std::chrono::milliseconds>(held.begin()->first - Clock::now()).count(), 0, 100));
        pollfd waits[3] = {{m_front, POLLIN, 0}, {m_back, POLLIN, 0}, {m_wake, POLLIN, 0}};
        poll(waits, 3, timeout);
        if (waits[2].revents & POLLIN)
            return;
        for (int side = 0; side < 2; ++side)
        {
            if ((waits[side].revents & POLLIN) == 0)
                continue;
            for (;;)
            {
                sockaddr_in from{};
                socklen_t length = sizeof(from);
                const ssize_t received = recvfrom(side == 0 ? m_front : m_back, buffer.data(), buffer.size(), 0,
                                                  reinterpret_cast<sockaddr*>(&from), &length);
                // Usually means the socket is drained. A result of 0 is not an end: it is an empty
                // datagram and is scheduled like the others.
                if (received < 0)
                    break;
                if (side == 0)
                {
                    sender = from;
                    haveSender = true;
                }
                schedule(side == 0, buffer.substr(0, size_t(received)));
            }
        }
        const Clock::time_point now = Clock::now();
        while (!held.empty() && held.begin()->first <= now)
        {
            // Refers into the map, so the entry may be erased only after the send.
            const Held& datagram = held.begin()->second;
            // An answer goes to whoever sent last at the moment it leaves, not when it came in.
            // With no sender known yet it is discarded, and counts as neither delivered nor
            // dropped.
            if (datagram.toTarget || haveSender)
            {
                const sockaddr_in& to = datagram.toTarget ? target : sender;
                sendto(datagram.toTarget ? m_back : m_front, datagram.bytes.data(), datagram.bytes.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof(to));
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_counts.delivered;
            }
            held.erase(held.begin());
        }
    }
}

} // namespace LvTest
