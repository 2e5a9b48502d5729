// The running room server under a flood, in a network namespace of the test's own. While
// hostile peers send malformed, truncated, oversized, random, duplicated and replayed datagrams
// at the room's UDP port from many ports at a high rate, and open, garble and abandon
// connections on every slot's TCP port, the room's two members (the engine's session client,
// and a bot behind a network that duplicates and reorders its datagrams) stay in the room,
// keep receiving its states and see each other's changes, every discovery is answered (asked
// again once, as a server list does), and the server's queues and per-client stores stay
// within their bounds.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "multiplayer/multiplayerclient.h"
#include "netnamespace.h"
#include "network/packetmanager.h"
#include "network/tcppacketmanager.h"
#include "protocolbot.h"
#include "sbframework/sbloglimiter.h"
#include "servertesting.h"
#include "statesync/istateprocessor.h"
#include "statesync/worldstate.h"
#include "testsupport.h"
#include "udpproxy.h"
#include "watchdog.h"

namespace
{

using WS = StateSync::WorldState;
using Clock = std::chrono::steady_clock;
using LvTest::ProtocolBot;
using LvTest::WaitUntil;

constexpr uint32_t kLoopback = 0x7f000001;
constexpr uint16_t kRoomPort = MultiplayerClient::SERVER_UDP_PORT;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kSlow = 8;
#else
constexpr int kSlow = 1;
#endif
// The flood: threads, the source ports of each, datagrams per second of each, TCP writes per
// second, and how long it lasts.
constexpr int kFloodThreads = 3;
constexpr int kSourcesPerThread = 16;
constexpr int kDatagramRate = 15000 / kSlow;
constexpr int kTCPRate = 3000 / kSlow;
constexpr int kFloodMs = 3000;
// A discovery counts as answered within this wait; a member must hear from the room within
// this silence (the room itself marks a member inactive after a second without a datagram).
constexpr int kDiscoveryWaitMs = 3000;
constexpr double kLongestSilence = 1.0 * kSlow;

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

glm::mat4 HeadValue(int who, int step)
{
    return glm::translate(glm::mat4(1.0f), glm::vec3(float(who), float(step), 0.0f));
}

glm::mat4 HeadIn(const WS& state, uint32_t slot)
{
    return state.GetBlockValue<glm::mat4>(WS::StateBlock::HEAD_TRANSFORMS + 64 * slot);
}

sockaddr_in Endpoint(uint16_t port)
{
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr.s_addr = htonl(kLoopback);
    endpoint.sin_port = htons(port);
    return endpoint;
}

std::string Noise(std::mt19937& random, size_t size)
{
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = char(random() & 0xff);
    return bytes;
}

// What one flood thread sends, drawn once and then sent again and again in random order (so
// every datagram also arrives duplicated and out of order).
std::vector<std::string> FloodDatagrams(std::mt19937& random)
{
    std::vector<std::string> pool;
    for (int i = 0; i < 400; ++i)
    {
        Network::UDPPacketHeader header;
        header.sequence = random();
        header.ack = random();
        header.ackBitfield = random();
        switch (random() % 8)
        {
        case 0:
        case 1:
        case 2: // foreign magic, cut headers, types no client sends, oversized, discoveries
            pool.push_back(ProtocolBot::FuzzDatagram(random));
            break;
        case 3: // random bytes of any length up to the protocol's
            pool.push_back(Noise(random, 1 + random() % Network::s_maxPacketSize));
            break;
        case 4: // random bytes longer than any datagram of the protocol
            pool.push_back(Noise(random, Network::s_maxPacketSize + 1 + random() % 8000));
            break;
        case 5: // a member's update replayed from a stranger's port
            header.type = Network::StateUpdate;
            pool.push_back(ProtocolBot::Build(
                header, ProtocolBot::Published(1 + random() % 31, [&](MultiplayerClient& client)
                                               { client.UpdateHeadTransform(HeadValue(99, int(random() % 100))); })));
            break;
        case 6: // a piece of a fragment group that never completes
        {
            header.type = Network::StateUpdate;
            header.groupID = uint16_t(random() % 8);
            header.groupSize = uint16_t(2 + random() % 8);
            const uint32_t type = IStateProcessor::SupplementalImage;
            pool.push_back(ProtocolBot::Build(header, std::string(reinterpret_cast<const char*>(&type), 4) +
                                                          Noise(random, random() % 1300)));
            break;
        }
        default: // a keep-alive, and a discovery
            header.type = random() % 2 ? Network::KeepAlive : Network::Discovery;
            pool.push_back(ProtocolBot::Build(header, ""));
            break;
        }
    }
    return pool;
}

// What the test thread, the member bot, the discoverer and the flood share.
struct Shared
{
    std::atomic<bool> flooding{false};
    std::atomic<bool> settle{false};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> datagrams{0};
    std::atomic<uint64_t> tcpWrites{0};
    std::atomic<int> asked{0};
    std::atomic<int> answered{0};
    std::atomic<int64_t> slowestAnswerMs{0};
    std::atomic<uint32_t> memberSlot{0};
    std::atomic<uint32_t> clientSlot{0};
    std::atomic<bool> memberSeesClient{false};
};

void FloodUDP(const std::vector<std::string>& pool, uint32_t seed, Shared& shared)
{
    std::mt19937 random(seed);
    std::vector<int> sockets;
    for (int i = 0; i < kSourcesPerThread; ++i)
    {
        const int handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const sockaddr_in local = Endpoint(0);
        ::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
        sockets.push_back(handle);
    }
    const sockaddr_in room = Endpoint(kRoomPort);
    const auto start = Clock::now();
    uint64_t sent = 0;
    while (shared.flooding.load())
    {
        const uint64_t due = uint64_t(Seconds(Clock::now() - start) * kDatagramRate);
        for (; sent < due && shared.flooding.load(); ++sent)
        {
            const std::string& bytes = pool[random() % pool.size()];
            ::sendto(sockets[sent % sockets.size()], bytes.data(), bytes.size(), MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&room), sizeof(room));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    shared.datagrams += sent;
    for (int handle : sockets)
        ::close(handle);
}

// Connections to every slot's port, the members' most of all: garbage, a guessed token before
// a message, half a message, or nothing at all (kept open until later ones push it out).
void FloodTCP(uint32_t seed, Shared& shared)
{
    std::mt19937 random(seed);
    std::deque<int> idle;
    const auto start = Clock::now();
    uint64_t made = 0;
    while (shared.flooding.load())
    {
        const uint64_t due = uint64_t(Seconds(Clock::now() - start) * kTCPRate);
        for (; made < due && shared.flooding.load(); ++made)
        {
            const uint32_t member = random() % 2 ? shared.memberSlot.load() : shared.clientSlot.load();
            const uint32_t slot = random() % 2 ? member : random() % MultiplayerServer::SLOT_COUNT;
            const sockaddr_in target = Endpoint(uint16_t(MultiplayerClient::SERVER_TCP_BASE_PORT + slot));
            const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(handle, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
            pollfd wait{handle, POLLOUT, 0};
            if (::poll(&wait, 1, 100) <= 0)
            {
                ::close(handle);
                continue;
            }
            std::string bytes;
            switch (random() % 4)
            {
            case 0:
                bytes = ProtocolBot::FuzzTCP(random);
                break;
            case 1:
                bytes = Noise(random, Network::TCPPacketManager::kTokenSize) +
                        ProtocolBot::TCPMessage(ProtocolBot::Published(
                            member, [](MultiplayerClient& client) { client.UpdateOpenedProject("Intruder"); }));
                break;
            case 2:
                bytes = ProtocolBot::TCPMessage(Noise(random, 3000)).substr(0, 1500);
                break;
            default:
                idle.push_back(handle);
                if (idle.size() > 24)
                {
                    ::close(idle.front());
                    idle.pop_front();
                }
                continue;
            }
            if (::send(handle, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0)
                ++shared.tcpWrites;
            ::close(handle);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int handle : idle)
        ::close(handle);
}

// Asks for the room's description again and again, from a fresh port each time so that no
// late answer counts for a later question. A question unanswered within its wait is sent once
// more, as a client's server list asks again: under the flood the kernel may drop any one
// datagram before the room sees it, but a room that starves discoveries misses both.
void Discover(Shared& shared)
{
    while (shared.flooding.load())
    {
        ProtocolBot asker(kLoopback, 0);
        asker.SetPeer(kLoopback, kRoomPort);
        Network::UDPPacketHeader header;
        header.type = Network::Discovery;
        ++shared.asked;
        ProtocolBot::Datagram answer;
        const auto asked = Clock::now();
        bool heard = false;
        for (int attempt = 0; attempt < 2 && !heard; ++attempt)
        {
            asker.Send(ProtocolBot::Build(header, ""));
            heard = asker.ReceiveType(Network::ServerInfoReply, answer, kDiscoveryWaitMs);
        }
        if (heard)
        {
            ++shared.answered;
            const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
            shared.slowestAnswerMs = std::max(shared.slowestAnswerMs.load(), ms);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The member bot: joins, publishes its head every 20 ms (a last value once the flood is over)
// and takes the room's datagrams; returns the longest time without one.
double RunMember(ProtocolBot& bot, Shared& shared)
{
    auto next = Clock::now();
    auto lastHeard = Clock::now();
    double longest = 0.0;
    int step = 0;
    while (!shared.stop.load())
    {
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
        const uint32_t slot = bot.Room().slot;
        if (slot == 0)
            bot.SendKeepAlive();
        else
        {
            step = shared.settle.load() ? 1000 : step + 1;
            bot.SendItems(ProtocolBot::Published(
                slot, [&](MultiplayerClient& client) { client.UpdateHeadTransform(HeadValue(2, step)); }));
        }
        const auto now = Clock::now();
        if (bot.PollRoom(0) > 0)
        {
            if (slot != 0)
                longest = std::max(longest, Seconds(now - lastHeard));
            lastHeard = now;
        }
        else if (slot != 0)
            longest = std::max(longest, Seconds(now - lastHeard));
        if (bot.Room().slot != 0)
            shared.memberSlot = bot.Room().slot;
        const uint32_t client = shared.clientSlot.load();
        if (shared.settle.load() && client != 0 && bot.Room().state != nullptr)
            shared.memberSeesClient = HeadIn(*bot.Room().state, client) == HeadValue(1, 1000);
    }
    return longest;
}

TEST(RoomServerFlood, MembersStayServedAndDiscoveriesAnsweredWhileGarbageFloodsEveryPort)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(std::chrono::seconds(120 * kSlow));
    LvTest::TestServer server;
    ASSERT_TRUE(server.Run("Flood"));
    Shared shared;
    // The flood's datagrams, drawn before anything begins so that all of its time is spent
    // sending.
    std::vector<std::vector<std::string>> pools;
    for (int i = 0; i < kFloodThreads; ++i)
    {
        std::mt19937 random(uint32_t(11 + i));
        pools.push_back(FloodDatagrams(random));
    }

    // The engine's session client, driven by this thread.
    WS world;
    world.Reset();
    MultiplayerClient client(&world);
    client.Init();
    ServerInfo room;
    room.address = kLoopback;
    room.name = "Flood";
    client.Connect(room, "");

    // The member bot, behind a network that duplicates and reorders.
    LvTest::UdpProxyOptions options;
    options.seed = 5;
    options.duplicate = options.reorder = 0.2;
    options.maxDelayMs = 3;
    LvTest::UdpProxy proxy(kRoomPort, options);
    ProtocolBot member(kLoopback, 0);
    member.SetPeer(kLoopback, proxy.GetPort());
    double memberSilence = 0.0;
    std::thread memberThread([&] { memberSilence = RunMember(member, shared); });

    auto frame = [&]
    {
        client.Update(0.01f);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    const bool seated = WaitUntil(
        [&]
        {
            frame();
            return client.GetUserId() > 0 && shared.memberSlot.load() != 0;
        },
        10000 * kSlow);
    ASSERT_TRUE(seated);
    const int clientSlot = client.GetUserId();
    shared.clientSlot = uint32_t(clientSlot);

    // What the room logs while it is flooded.
    LvTest::ScopedLogCapture log;
    shared.flooding = true;
    std::vector<std::thread> flood;
    for (int i = 0; i < kFloodThreads; ++i)
        flood.emplace_back(FloodUDP, std::cref(pools[size_t(i)]), uint32_t(21 + i), std::ref(shared));
    flood.emplace_back(FloodTCP, 3u, std::ref(shared));
    std::thread discoverer(Discover, std::ref(shared));

    // The session client publishes its head every frame while the flood lasts; what it
    // receives, the largest queues and the members the room counts are watched meanwhile.
    const auto floodStart = Clock::now();
    auto lastApplied = Clock::now();
    uint32_t applied = client.GetAppliedVersion();
    const uint32_t appliedBefore = applied;
    double clientSilence = 0.0;
    bool stayed = true;
    size_t sendQueue = 0, receivedQueue = 0, tcpQueue = 0, members = 0;
    int step = 0;
    auto watch = [&]
    {
        frame();
        stayed = stayed && client.GetState() == MultiplayerClient::STATE_CONNECTED && client.GetUserId() == clientSlot;
        const auto now = Clock::now();
        clientSilence = std::max(clientSilence, Seconds(now - lastApplied));
        if (client.GetAppliedVersion() != applied)
        {
            lastApplied = now;
            applied = client.GetAppliedVersion();
        }
        sendQueue = std::max(sendQueue, server.UDPSendQueue());
        receivedQueue = std::max<size_t>(receivedQueue, server.UDPReceived());
        for (int slot = 0; slot < MultiplayerServer::SLOT_COUNT; ++slot)
            tcpQueue = std::max<size_t>(tcpQueue, server.TCPReceived(slot));
        members = std::max(members, server.GetClientInfo().size());
    };
    while (Clock::now() - floodStart < std::chrono::milliseconds(kFloodMs))
    {
        client.UpdateHeadTransform(HeadValue(1, ++step));
        watch();
    }
    const uint32_t appliedDuringFlood = applied - appliedBefore;
    shared.flooding = false;
    for (std::thread& thread : flood)
        thread.join();
    // The room's and the transport's complaints about peers (not the session client's about
    // settings this test never made).
    size_t warnings = 0;
    const std::vector<LvTest::ScopedLogCapture::Call> calls = log.Calls();
    for (size_t i = 0; i + 1 < calls.size(); ++i)
    {
        const std::string& line = calls[i + 1].format;
        if (calls[i].format == "W: " && (line.rfind("S: ", 0) == 0 || line.rfind("TCP ", 0) == 0 ||
                                         line.rfind("accept", 0) == 0 || line.rfind("%s (", 0) == 0))
            ++warnings;
    }

    // Afterwards each member's last value reaches the other through the room.
    shared.settle = true;
    client.UpdateHeadTransform(HeadValue(1, 1000));
    const bool converged = WaitUntil(
        [&]
        {
            watch();
            return shared.memberSeesClient.load() && HeadIn(world, shared.memberSlot.load()) == HeadValue(2, 1000);
        },
        10000 * kSlow);
    discoverer.join();
    shared.stop = true;
    memberThread.join();
    const bool clientStayed = stayed && client.GetState() == MultiplayerClient::STATE_CONNECTED;
    client.Disconnect();
    client.Deinit();
    server.Stop();

    std::printf("flood: %llu datagrams, %llu TCP writes in %d ms; discoveries answered %d of %d (slowest %lld ms); longest silence: "
                "session client %.2f s, member bot %.2f s; states applied during the flood %u; largest queues: UDP "
                "send %zu, UDP received %zu, TCP received %zu; members %zu; warnings logged %zu\n",
                static_cast<unsigned long long>(shared.datagrams.load()),
                static_cast<unsigned long long>(shared.tcpWrites.load()), kFloodMs, shared.answered.load(),
                shared.asked.load(), static_cast<long long>(shared.slowestAnswerMs.load()), clientSilence, memberSilence, appliedDuringFlood, sendQueue, receivedQueue,
                tcpQueue, members, warnings);

    // The flood came (the machine may not have let it reach its full rate).
    EXPECT_GT(shared.datagrams.load(), uint64_t(kFloodThreads) * kDatagramRate * kFloodMs / 4000);
    EXPECT_GT(shared.tcpWrites.load(), 0u);
    EXPECT_TRUE(clientStayed);
    EXPECT_TRUE(converged);
    EXPECT_GT(shared.asked.load(), 0);
    EXPECT_EQ(shared.answered.load(), shared.asked.load());
    EXPECT_LT(clientSilence, kLongestSilence);
    EXPECT_LT(memberSilence, kLongestSilence);
    EXPECT_EQ(member.Room().refused, 0u);
    EXPECT_GE(appliedDuringFlood, uint32_t(kFloodMs / 1000));
    EXPECT_LE(members, size_t(MultiplayerServer::SLOT_COUNT - 1));
    // A few lines of each kind, not one per datagram or connection.
    EXPECT_LE(warnings, size_t(4 * LogLimiter::DEFAULT_BURST));
    EXPECT_LE(sendQueue, MultiplayerServer::MAX_SEND_BACKLOG);
    EXPECT_LE(server.FragmentStores(), server.ClientCount());
    for (int slot = 0; slot < MultiplayerServer::SLOT_COUNT; ++slot)
        EXPECT_LT(server.PendingTCP(slot), size_t(1) << 20);
}

} // namespace
