#pragma once
// A user-space UDP proxy for transport tests: datagrams sent to its port on 127.0.0.1 go on to
// a target port on 127.0.0.1, and the target's answers go back to the last sender. On the way,
// in both directions, each datagram is dropped, duplicated, delayed or held back behind later
// ones, as a pseudo-random sequence from the seed decides: the same seed gives the same fates
// to the same sequence of datagrams.
//
// The proxy's one thread waits in poll() with a bounded timeout and ends when the proxy is
// destroyed; datagrams still held back then are dropped.

#include <cstdint>
#include <mutex>
#include <thread>

namespace LvTest
{

struct UdpProxyOptions
{
    uint32_t seed = 1;
    double drop = 0.0;      // probability that a datagram is lost
    double duplicate = 0.0; // probability that it arrives twice
    double reorder = 0.0;   // probability that it is held back behind the next datagrams
    int maxDelayMs = 0;     // every datagram is delayed by 0 to this many milliseconds
};

class UdpProxy
{
public:
    struct Counts
    {
        uint64_t received = 0;   // datagrams that reached the proxy
        uint64_t delivered = 0;  // datagrams sent on (duplicates included)
        uint64_t dropped = 0;
        uint64_t duplicated = 0;
        uint64_t reordered = 0;
    };

    // Listens on listenPort (0: a free port) and forwards to targetPort. Fails the current
    // test when a socket cannot be made.
    UdpProxy(uint16_t targetPort, const UdpProxyOptions& options, uint16_t listenPort = 0);
    ~UdpProxy();
    UdpProxy(const UdpProxy&) = delete;
    UdpProxy& operator=(const UdpProxy&) = delete;

    uint16_t GetPort() const { return m_port; }
    Counts GetCounts() const;

private:
    void Run();

    UdpProxyOptions m_options;
    int m_front = -1; // faces the senders
    int m_back = -1;  // faces the target
    int m_wake = -1;
    uint16_t m_port = 0;
    uint16_t m_targetPort;
    mutable std::mutex m_mutex;
    Counts m_counts;
    std::thread m_thread;
};

} // namespace LvTest
