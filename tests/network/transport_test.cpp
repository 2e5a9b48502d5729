// The UDP and TCP packet managers over real sockets, each test in a network namespace of its
// own (skipped without root), so that the fixed ports and broadcast meet nothing else.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "netnamespace.h"
#include "network/datagram.h"
#include "network/tcpmessage.h"
#include "network/tcppacketmanager.h"
#include "network/udppacketmanager.h"
#include "testsupport.h"
#include "udpproxy.h"
#include "watchdog.h"

namespace
{

using namespace Network;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// In host byte order, as the packet managers take addresses; the plain sockets below convert it
// with htonl.
constexpr uint32_t kLoopback = 0x7f000001;
constexpr uint16_t kServerPort = 27028;

// Polls condition every few milliseconds until it holds or the limit passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms)
{
    // The condition is tested before the clock, so it runs at least once however short the limit.
    // The limit does not interrupt it: a condition that blocks can make the wait longer.
    // Conditions may have effects, as in Next, where the test itself takes the packet.
    const Clock::time_point end = Clock::now() + limit;
    while (!condition())
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The size comes from the packet because the bytes may hold zeros. An empty packet gives an empty
// string, so a timed-out Next simply compares unequal to the expected text.
std::string Bytes(const Packet& packet)
{
    return std::string(reinterpret_cast<const char*>(packet.GetData()), packet.GetSize());
}

Packet PacketOf(const std::string& bytes, uint32_t address = kLoopback, uint16_t port = 0)
{
    // The size is narrowed to 16 bits, so a packet carries at most 65535 bytes. Longer messages go
    // through SendMessage, which cuts them first.
    Packet packet(bytes.data(), uint16_t(bytes.size()));
    packet.SetAddress(port, address);
    return packet;
}

// The next received packet, or the empty packet after the limit.
Packet Next(PacketManager& manager, std::chrono::milliseconds limit = 5000ms)
{
    Packet packet;
    WaitFor(
        [&]
        {
            // Receive hands out a packet once, so it is kept in the outer variable for the caller.
            // Tests that expect silence pass a short limit, since an empty result always costs the
            // full wait.
            packet = manager.Receive();
            return !packet.IsEmpty();
        },
        limit);
    return packet;
}

std::string TransportPattern(size_t size, int seed)
{
    std::string bytes(size, '\0');
    // i * 131 alone repeats after 256 bytes, and 32768 is a multiple of 256, so two swapped chunks
    // of that size would look the same. Adding i / 251 shifts the pattern along the text and makes
    // such a swap visible.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + size_t(seed) * 7 + i / 251) % 256);
    return bytes;
}

// A TCP message carrying one state item of itemSize value bytes.
std::string TransportMessage(size_t itemSize, int seed)
{
    const std::string item = std::string("\x2a\x00\x00\x00", 4) + TransportPattern(itemSize, seed);
    // The size field counts itself: an item with 5000 value bytes makes a message of 8 + 4 + 5000
    // = 5012.
    const uint64_t total = 8 + item.size();
    std::string size(8, '\0');
    for (int i = 0; i < 8; ++i)
        size[size_t(i)] = char((total >> (8 * i)) & 0xff);
    return size + item;
}

// Queues a message in chunks of at most 32768 bytes, as the client sends large items.
void SendMessage(PacketManager& manager, const std::string& message)
{
    // A message of 70012 bytes goes out as 32768, 32768 and 4476. The chunks have no framing of
    // their own, so they must be queued back to back; another sender's bytes between them would
    // end up inside the message.
    for (size_t at = 0; at < message.size(); at += 32768)
        manager.Send(PacketOf(message.substr(at, 32768)));
}

// Reassembles what a manager receives until count messages have arrived or the limit passed.
std::vector<std::string> ReceiveMessages(PacketManager& manager, TCPMessageAssembler& assembler, size_t count,
                                         std::chrono::milliseconds limit = 20000ms, Packet* last = nullptr)
{
    std::vector<std::string> messages;
    WaitFor(
        [&]
        {
            // Takes everything queued before looking at the count, so more than count messages may
            // be returned. The assembler is the caller's, so a message cut off by the limit can be
            // finished by a later call with the same assembler.
            for (Packet packet = manager.Receive(); !packet.IsEmpty(); packet = manager.Receive())
            {
                if (last)
                    *last = packet;
                EXPECT_TRUE(assembler.Feed(packet.GetData(), packet.GetSize(),
                                           [&](std::string& message) { messages.push_back(message); }));
            }
            return messages.size() >= count;
        },
        limit);
    return messages;
}

// Compares message lists without letting the test framework diff megabytes of text: the
// first difference as a message index and sizes.
::testing::AssertionResult SameMessages(const std::vector<std::string>& got, const std::vector<std::string>& expected)
{
    // Runs to the longer of the two lists, so a missing message and a surplus one are both
    // reported as a difference.
    for (size_t i = 0; i < std::max(got.size(), expected.size()); ++i)
        if (i >= got.size() || i >= expected.size() || got[i] != expected[i])
            return ::testing::AssertionFailure()
                   << "message " << i << " of " << expected.size() << ": got "
                   << (i < got.size() ? std::to_string(got[i].size()) + " bytes" : std::string("nothing"))
                   << ", expected " << (i < expected.size() ? expected[i].size() : 0) << " bytes ("
                   << got.size() << " messages arrived)";
    return ::testing::AssertionSuccess();
}

// A plain socket on 127.0.0.1, bound to port (0: any) with address reuse.
int PlainSocket(int type, uint16_t port)
{
    const int handle = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // Has to be set before bind, where it lets a port be taken again while old connections on it
    // still linger. The caller closes the returned descriptor.
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(kLoopback);
    local.sin_port = htons(port);
    EXPECT_EQ(bind(handle, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0) << port;
    return handle;
}

int Listener(uint16_t port)
{
    const int handle = PlainSocket(SOCK_STREAM, port);
    // The system completes connections up to the backlog by itself, so a client can connect and
    // send although the test has not called accept, or never does.
    EXPECT_EQ(listen(handle, 16), 0);
    return handle;
}

int ConnectPlain(uint16_t port)
{
    const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Without a bind the system picks the local port, so these connections stay independent of the
    // client channel's port range.
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(kLoopback);
    remote.sin_port = htons(port);
    EXPECT_EQ(connect(handle, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)), 0);
    return handle;
}

// Reads what a plain socket has within limit milliseconds (until the peer closes, or after
// the first read when firstOnly).
std::string ReadFor(int handle, int limitMs, bool firstOnly = false)
{
    std::string bytes;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    char buffer[65536];
    while (Clock::now() < end)
    {
        pollfd wait{handle, POLLIN, 0};
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        // A timeout or an interrupted wait leads back to the loop's clock check, which ends the
        // read once the limit has passed.
        if (poll(&wait, 1, std::max(left, 0)) <= 0)
            continue;
        const ssize_t got = recv(handle, buffer, sizeof(buffer), 0);
        // 0 means the peer closed and a negative value an error such as a reset; both end the read
        // with what has come so far. An empty result can therefore mean silence as well as a
        // closed connection.
        if (got <= 0)
            break;
        bytes.append(buffer, size_t(got));
        if (firstOnly)
            break;
    }
    return bytes;
}

// Waits for a child process, killing it after the limit; its exit code or -1.
int WaitChild(pid_t child, std::chrono::milliseconds limit = 60000ms)
{
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running, so the wait can stop at
    // the limit. The blocking call after the kill collects the child, which would otherwise stay
    // as a zombie. A child ended by a signal also gives -1.
    const bool ended = WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, limit);
    if (!ended)
    {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A room-server channel listening on port.
std::unique_ptr<TCPPacketManager> Listening(uint16_t port)
{
    auto server = std::make_unique<TCPPacketManager>(port);
    server->Prepare();
    EXPECT_TRUE(server->Listen()) << port;
    return server;
}

// A client channel (local ports 27017 to 27027) connected to the server on port, opening every
// connection with greeting.
std::unique_ptr<TCPPacketManager> Connected(uint16_t port, const std::string& greeting = std::string())
{
    auto client = std::make_unique<TCPPacketManager>(27017, 27027);
    client->Prepare();
    // Set before Connect, so that the first connection already opens with the greeting.
    client->SetGreeting(greeting);
    EXPECT_TRUE(client->Connect(kLoopback, port)) << port;
    return client;
}

TEST(UDPTransport, DatagramsCrossBothWaysAndAPortZeroManagerReceivesAfterItsFirstSend)
{
    // A socket belongs to the network namespace it was created in, so this has to come before the
    // first manager or plain socket.
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(60s);
    UDPPacketManager server(80);
    server.Start();
    EXPECT_EQ(server.GetPort(), 80);
    // Port 0 leaves the choice to the system. Until the first send the manager reports port 0 and
    // has nothing to receive.
    UDPPacketManager client(0);
    client.Start();
    EXPECT_EQ(client.GetPort(), 0);
    EXPECT_TRUE(client.Receive().IsEmpty());
    EXPECT_EQ(client.GetReceivedCount(), 0u);

    // A single byte, the length of magic and header, a middling size and the largest datagram of
    // the protocol.
    for (size_t size : {size_t(1), size_t(34), size_t(700), size_t(s_maxPacketSize)})
    {
        const std::string bytes = TransportPattern(size, int(size));
        client.Send(PacketOf(bytes, kLoopback, 80));
        const Packet arrived = Next(server);
        ASSERT_FALSE(arrived.IsEmpty()) << size;
        EXPECT_EQ(Bytes(arrived), bytes);
        EXPECT_EQ(arrived.GetAddress(), kLoopback);
        EXPECT_NE(client.GetPort(), 0) << "the first send gave the client its port";
        EXPECT_EQ(arrived.GetPort(), client.GetPort());

        // The client's port is chosen at run time, so the answer goes to the address and port
        // found on the arrived packet.
        server.Send(PacketOf(bytes + "!", arrived.GetAddress(), arrived.GetPort()));
        const Packet answer = Next(client);
        EXPECT_EQ(Bytes(answer), bytes + "!") << size;
        EXPECT_EQ(answer.GetPort(), 80);
    }
    client.WaitUntilSent();
}

TEST(UDPTransport, ABatchSentNowArrivesWholeAndInOrderWithoutTheQueueAndAnUnboundManagerQueuesIt)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(60s);
    UDPPacketManager server(80);
    server.Start();
    UDPPacketManager client(0);
    client.Start();
    // Unbound: the batch goes through the send worker, which gives the client its port.
    client.SendNow({PacketOf("hello", kLoopback, 80)});
    const Packet hello = Next(server);
    ASSERT_EQ(Bytes(hello), "hello");
    // The batch below is sent to the port that arrived with this packet, so there is no point in
    // going on without one.
    ASSERT_NE(client.GetPort(), 0);

    // More datagrams than one system call takes.
    std::vector<Packet> batch;
    std::vector<std::string> sent;
    for (int i = 0; i < 100; ++i)
    {
        // Sizes run from 1 to 400 bytes and the contents differ by seed, so a lost or swapped
        // datagram shows up at its index.
        sent.push_back(TransportPattern(size_t(1 + (i * 37) % 400), i));
        batch.push_back(PacketOf(sent.back(), hello.GetAddress(), hello.GetPort()));
    }
    server.SendNow(batch);
    // Checked right after the call: the server is bound, so the batch must not have passed through
    // the send queue.
    EXPECT_EQ(server.GetSendQueueSize(), 0u);
    for (size_t i = 0; i < sent.size(); ++i)
    {
        const Packet arrived = Next(client);
        ASSERT_FALSE(arrived.IsEmpty()) << i;
        EXPECT_EQ(Bytes(arrived), sent[i]) << i;
        EXPECT_EQ(arrived.GetPort(), 80);
    }
}

TEST(UDPTransport, ABroadcastGoesOutWithThePermissionWhichIsOffAfterwards)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(60s);
    LvTest::ScopedLogCapture log;
    UDPPacketManager server(80);
    server.Start();
    UDPPacketManager client(0);
    client.Start();

    Packet discovery = PacketOf("who is there", 0xffffffffu, 80);
    // The mark travels with this one packet; the permission on the socket is meant to last just
    // for its send.
    discovery.SetBroadcast();
    client.Send(discovery);
    EXPECT_EQ(Bytes(Next(server)), "who is there");
    // The send happens on a worker, so the permission can be judged only after the queue has been
    // worked off.
    client.WaitUntilSent();
    EXPECT_FALSE(client.GetBroadcastPermission());

    // Without the mark the system refuses a broadcast: the permission really is off.
    client.Send(PacketOf("unmarked", 0xffffffffu, 80));
    client.WaitUntilSent();
    // The refused send is visible only in the log, where the test looks for the name of the
    // failing call. The silence at the server is checked separately.
    EXPECT_TRUE(WaitFor([&] { return log.Text().find("sendto") != std::string::npos; }));
    EXPECT_TRUE(Next(server, 300ms).IsEmpty());
}

TEST(UDPTransport, CloseEndsTheReceiveWorkerBeforeItsDescriptorIsReused)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(60s);
    // Held by pointer so that the manager can be destroyed in the middle of the test while the
    // plain sockets live on.
    auto manager = std::make_unique<UDPPacketManager>(80);
    manager->Start();
    manager->Close();
    // The next socket most likely gets the closed descriptor's number; a worker still
    // reading it would take these datagrams away.
    const int reused = PlainSocket(SOCK_DGRAM, 81);
    const int sender = PlainSocket(SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kLoopback);
    to.sin_port = htons(81);
    int arrived = 0;
    // Datagrams go out one at a time and each is read before the next is sent, so none is lost to
    // a full buffer and a missing one can be told from a late one.
    for (int i = 0; i < 20; ++i)
    {
        sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        arrived += int(ReadFor(reused, 1000, true).size() > 0 ? 1 : 0);
    }
    EXPECT_EQ(arrived, 20);
    EXPECT_EQ(manager->GetReceivedCount(), 0u);
    // A send on a closed manager must put nothing on the wire. Destroying the manager first ends
    // its work, so 200 ms of silence on port 81 settles it.
    manager->Send(PacketOf("after close", kLoopback, 81));
    manager.reset();
    EXPECT_EQ(ReadFor(reused, 200), "");
    close(reused);
    close(sender);
}

TEST(UDPTransport, AFullReceivedQueueDropsAndCountsDatagrams)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(120s);
    UDPPacketManager server(80);
    server.Start();
    const int sender = PlainSocket(SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kLoopback);
    to.sin_port = htons(80);
    const std::string big(30000, 'b');
    // The number of 30000-byte datagrams that fit under the queue's byte limit. The loop allows 50
    // more, to be sure of passing it, and stops at the first drop.
    const size_t capacity = PacketManager::kMaxReceivedBytes / big.size();
    for (size_t i = 0; i < capacity + 50 && server.GetDroppedCount() == 0; ++i)
    {
        const uint64_t seen = server.GetReceivedCount() + server.GetDroppedCount();
        sendto(sender, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        // Waits until the server has counted the datagram, as received or dropped, before sending
        // the next. Otherwise the system's own buffer could overflow and lose datagrams that no
        // counter sees.
        WaitFor([&] { return server.GetReceivedCount() + server.GetDroppedCount() > seen; }, 1000ms);
    }
    EXPECT_GT(server.GetDroppedCount(), 0u);
    EXPECT_LE(server.GetReceivedCount(), capacity);
    // Emptying the queue makes room again; the datagram sent afterwards must be taken as usual.
    while (!server.Receive().IsEmpty())
    {
    }
    sendto(sender, "again", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    EXPECT_EQ(Bytes(Next(server)), "again");
    close(sender);
}

TEST(UDPTransport, WhatTheFilterRefusesIsCountedAndNeverQueued)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(120s);
    UDPPacketManager server(80);
    // The length is tested before the first byte is read, so an empty datagram is refused without
    // touching data. The filter is set before Start, ahead of the first datagram.
    server.SetReceiveFilter([](const uint8_t* data, size_t size) { return size >= 4 && data[0] == 'k'; });
    // The 200 datagrams below are sent without waiting for the server, so the system's buffer has
    // to hold what the worker has not read yet.
    EXPECT_GT(server.SetSystemReceiveBuffer(1 << 20), 0);
    server.Start();
    const int sender = PlainSocket(SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kLoopback);
    to.sin_port = htons(80);
    // More refused datagrams than one batch, with the kept ones among them.
    const std::string refused(1000, 'r');
    for (int i = 0; i < 200; ++i)
    {
        // i is a multiple of 50 for 0, 50, 100 and 150, so 4 datagrams are kept and 200 - 4 = 196
        // refused.
        const std::string bytes = i % 50 == 0 ? "keep " + std::to_string(i) : refused;
        sendto(sender, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    // Waits for the sum of both counters, since the order in which the worker gets to the
    // datagrams should not matter.
    EXPECT_TRUE(WaitFor([&] { return server.GetRefusedCount() + server.GetReceivedCount() == 200; }));
    EXPECT_EQ(server.GetRefusedCount(), 196u);
    for (const char* kept : {"keep 0", "keep 50", "keep 100", "keep 150"})
        EXPECT_EQ(Bytes(Next(server)), kept);
    EXPECT_TRUE(server.Receive().IsEmpty());
    EXPECT_EQ(server.GetDroppedCount(), 0u);
    close(sender);
}

TEST(TCPTransport, MessagesFromOneByteToSeveralMegabytesCrossBothWays)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(120s);
    const auto server = Listening(kServerPort);
    const auto client = Connected(kServerPort);
    EXPECT_EQ(client->GetRemoteAddress(), kLoopback);
    EXPECT_EQ(client->GetRemotePort(), kServerPort);
    EXPECT_EQ(client->GetPort(), 27017);

    std::vector<std::string> sent;
    int seed = 0;
    // 8 + 4 + 1388 bytes make a message of exactly 1400 and the next size one of 1401, the two
    // sides of a 1400-byte read. 32768 value bytes need a second chunk, and 5 << 20 is 5 MiB.
    for (size_t itemSize : {size_t(1), size_t(1388), size_t(1389), size_t(32768), size_t(100000), size_t(5) << 20})
        sent.push_back(TransportMessage(itemSize, ++seed));
    for (const std::string& message : sent)
        SendMessage(*client, message);
    TCPMessageAssembler atServer;
    Packet last;
    // The last packet received is handed out too, because the sender's address and port are known
    // per packet and not per message.
    EXPECT_TRUE(SameMessages(ReceiveMessages(*server, atServer, sent.size(), 20000ms, &last), sent));
    EXPECT_EQ(last.GetAddress(), kLoopback);
    EXPECT_EQ(last.GetPort(), 27017);
    client->WaitUntilSent();

    for (const std::string& message : sent)
        SendMessage(*server, message);
    TCPMessageAssembler atClient;
    EXPECT_TRUE(SameMessages(ReceiveMessages(*client, atClient, sent.size()), sent));
    // Nothing may be left in the assembler, so the stream ended exactly at the end of the last
    // message.
    EXPECT_EQ(atClient.GetPendingSize(), 0u);
}

TEST(TCPTransport, AServerWhoseUserFallsBehindStopsReadingAndLosesNothing)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(120s);
    const auto server = Listening(kServerPort);
    const auto client = Connected(kServerPort);
    std::vector<std::string> sent;
    for (int i = 0; i < 30; ++i)
    {
        sent.push_back(TransportMessage(size_t(1) << 20, i));
        SendMessage(*client, sent.back());
    }
    // Nobody drains the server: its queue stops near the cap (plus the message in hand).
    uint32_t count = 0;
    WaitFor(
        [&]
        {
            const uint32_t now = server->GetReceivedCount();
            // The wait ends when two readings about 200 ms apart are equal and not 0, the sign
            // that the server has stopped reading. The count is kept outside the lambda, so each
            // reading is compared with the previous one.
            const bool settled = now == count && now > 0;
            count = now;
            std::this_thread::sleep_for(200ms);
            return settled;
        },
        20000ms);
    // Counts each received packet as a full buffer, which can only overstate the bytes held. The
    // second check makes sure the server stopped before it had taken in the whole 30 messages.
    EXPECT_LE(size_t(count) * TCPPacketManager::kReceiveBufferSize,
              PacketManager::kMaxReceivedBytes + 2 * sent[0].size());
    EXPECT_LT(size_t(count) * TCPPacketManager::kReceiveBufferSize, 30 * sent[0].size());
    TCPMessageAssembler assembler;
    // Draining the queue lets the server read on, and what had waited on the way must then arrive
    // complete and in order.
    EXPECT_TRUE(SameMessages(ReceiveMessages(*server, assembler, sent.size(), 30000ms), sent));
}

TEST(TCPTransport, TheClientPortWalksOnePassOverItsRange)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(60s);
    const auto server = Listening(kServerPort);

    std::vector<int> taken;
    taken.push_back(Listener(27017));
    // The client is a temporary and is destroyed at the end of this statement, which frees 27018
    // for the loop below.
    EXPECT_EQ(Connected(kServerPort)->GetPort(), 27018);
    // Takes 27018 to 27026, so with 27017 already held, 27027 is the one port left in the range.
    for (uint16_t port = 27018; port <= 27026; ++port)
        taken.push_back(Listener(port));
    const auto client = Connected(kServerPort);
    EXPECT_EQ(client->GetPort(), 27027);

    // From 27027, taken now, the walk goes round to the lowest port.
    close(taken[0]);
    taken[0] = Listener(27027);
    // The same client connects again. Its last port, 27027, is now taken and 27017 is free, so the
    // search has to wrap round from the top of the range.
    ASSERT_TRUE(client->Connect(kLoopback, kServerPort));
    EXPECT_EQ(client->GetPort(), 27017);

    taken.push_back(Listener(27017));
    // With the last free port taken too, the client must try the 11 ports once and report failure,
    // with no remote address left set, and not go round for ever.
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(client->Connect(kLoopback, kServerPort));
    EXPECT_TRUE(client->IsConnectFailed());
    EXPECT_EQ(client->GetRemoteAddress(), 0u);
    EXPECT_LT(Clock::now() - start, 10s) << "one pass, then refusal";
    for (int handle : taken)
        close(handle);
}

TEST(TCPTransport, AnIdleClientSendsOneKeepAlivePerSecondAndNoneWhileSuppressed)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(60s);
    // A plain listener stands in for the server, so that the test sees the raw bytes, keep-alives
    // included, which an assembler would skip.
    const int listener = Listener(kServerPort);
    const auto client = Connected(kServerPort);
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    // At one per second 3 keep-alives are due in 3.5 s; 2 to 4 are accepted because the first may
    // come early or late. The zero check alone would also pass on an empty text, so the lower
    // bound matters.
    const std::string idle = ReadFor(peer, 3500);
    EXPECT_EQ(idle, std::string(idle.size(), '\0'));
    EXPECT_EQ(idle.size() % 8, 0u);
    EXPECT_GE(idle.size() / 8, 2u);
    EXPECT_LE(idle.size() / 8, 4u);

    // Suppressed for longer than the period: nothing; let go, the next one comes within it.
    client->SetKeepAliveSuppressed(true);
    // Reads away a keep-alive that was already under way when the suppression was set; only then
    // does the silence of 1.6 s, longer than the period, prove anything.
    ReadFor(peer, 200);
    EXPECT_EQ(ReadFor(peer, 1600), "");
    client->SetKeepAliveSuppressed(false);
    EXPECT_EQ(ReadFor(peer, 2000, true).substr(0, 8), std::string(8, '\0'));
    close(peer);
    close(listener);
}

TEST(TCPTransport, AKeepAliveNeverCutsIntoAMessageBeingSent)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(60s);
    const int listener = Listener(kServerPort);
    const int small = 4096;
    // Set on the listener before the client connects, so that the accepted socket inherits the
    // small buffer.
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    const auto client = Connected(kServerPort);
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    // The peer reads slowly, so once the system's buffers are full the rest of the message
    // takes seconds to go out while nothing comes back.
    const std::string message = TransportMessage(size_t(2) << 20, 9);
    SendMessage(*client, message);
    TCPMessageAssembler assembler;
    std::vector<std::string> got;
    char buffer[65536];
    const Clock::time_point end = Clock::now() + 30s;
    while (got.empty() && Clock::now() < end)
    {
        // The pause between reads, together with the small buffer, stretches the transfer so that
        // the client's keep-alive timer comes due while the message is still going out.
        std::this_thread::sleep_for(8ms);
        pollfd wait{peer, POLLIN, 0};
        if (poll(&wait, 1, 0) <= 0)
            continue;
        const ssize_t n = recv(peer, buffer, sizeof(buffer), 0);
        ASSERT_GT(n, 0);
        // A keep-alive between messages would be skipped, but one within a message would be taken
        // as 8 of its bytes. The assembler may not notice that, so the content is compared after
        // the loop.
        ASSERT_TRUE(assembler.Feed(reinterpret_cast<const uint8_t*>(buffer), size_t(n),
                                   [&](std::string& whole) { got.push_back(whole); }));
    }
    EXPECT_TRUE(SameMessages(got, {message}));
    close(peer);
    close(listener);
}

TEST(TCPTransport, TheClientConnectsAgainAfterAServerRestart)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(60s);
    auto server = std::make_unique<TCPPacketManager>(kServerPort);
    server->Prepare();
    ASSERT_TRUE(server->Listen());
    const auto client = Connected(kServerPort);
    SendMessage(*client, TransportMessage(10, 1));
    TCPMessageAssembler first;
    EXPECT_EQ(ReceiveMessages(*server, first, 1).size(), 1u);

    // The old server has to be gone before the new one is made, as both listen on the same port.
    server.reset();
    server = std::make_unique<TCPPacketManager>(kServerPort);
    server->Prepare();
    ASSERT_TRUE(server->Listen());
    // A fresh assembler, because the new connection starts a new stream and the old one's state
    // has no meaning there.
    TCPMessageAssembler second;
    std::vector<std::string> got;
    const std::string message = TransportMessage(3000, 2);
    // The failed send (or the idle keep-alive) brings the connection back; a message sent
    // into the old connection may be lost, so keep sending until one arrives.
    for (int attempt = 0; attempt < 40 && got.empty(); ++attempt)
    {
        SendMessage(*client, message);
        // Waits 250 ms per attempt, about 10 s over the 40. Several copies may arrive in the end;
        // the first one is enough.
        got = ReceiveMessages(*server, second, 1, 250ms);
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], message);
    EXPECT_FALSE(client->IsConnectFailed());
}

TEST(TCPTransport, OnlyAClientThatOpensWithTheTokenIsServedAfterEveryReconnection)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(60s);
    const std::string token = "0123456789abcdef";
    auto server = Listening(kServerPort);
    server->SetAdmissionToken(token);
    std::string wrong = token;
    // The same length as the token and a single character different, so a match in length or in
    // the rest must not be enough.
    wrong[0] = 'x';
    const auto stranger = Connected(kServerPort, wrong);
    ASSERT_TRUE(WaitFor([&] { return server->GetClientCount() == 0; }));
    EXPECT_FALSE(server->HasAdmittedClient());
    // Queued before anyone is admitted: kept for the token's holder.
    const std::string fromServer = TransportMessage(5000, 4);
    SendMessage(*server, fromServer);
    const auto member = Connected(kServerPort, token);
    TCPMessageAssembler atMember;
    const std::vector<std::string> got = ReceiveMessages(*member, atMember, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], fromServer);
    EXPECT_TRUE(server->HasAdmittedClient());
    // The server's message went to the holder of the token; nothing of it may have reached the
    // refused client.
    EXPECT_TRUE(stranger->Receive().IsEmpty());

    // A restarted server with the same token: the member's reconnection opens with it again.
    server.reset();
    server = Listening(kServerPort);
    server->SetAdmissionToken(token);
    // The restarted server sees a new stream. The loop repeats the message because one sent into
    // the old connection may be lost before the client notices the restart.
    TCPMessageAssembler atServer;
    std::vector<std::string> arrived;
    const std::string fromMember = TransportMessage(3000, 5);
    for (int attempt = 0; attempt < 40 && arrived.empty(); ++attempt)
    {
        SendMessage(*member, fromMember);
        arrived = ReceiveMessages(*server, atServer, 1, 250ms);
    }
    ASSERT_FALSE(arrived.empty());
    EXPECT_EQ(arrived[0], fromMember);

    // A new token closes the connection admitted under the old one.
    server->SetAdmissionToken("fedcba9876543210");
    // Admission ends with the call itself, while the closing of the connection is given time and
    // is waited for below.
    EXPECT_FALSE(server->HasAdmittedClient());
    EXPECT_TRUE(WaitFor([&] { return server->GetClientCount() == 0; }));
}

TEST(TCPTransport, AServerWhoseClientIsKilledMidStreamServesTheNextOne)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(60s);
    const auto server = Listening(kServerPort);

    // Built before the fork, so the child only has to send from its own copy.
    const std::string torn = TransportMessage(1 << 20, 3);
    const pid_t child = fork();
    // The child leaves through _exit on its failure paths, so it does not run the test framework's
    // exit handlers or flush output buffers copied from the parent.
    if (child == 0)
    {
        // Half a message, then the process dies.
        const int handle = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_addr.s_addr = htonl(kLoopback);
        remote.sin_port = htons(kServerPort);
        if (connect(handle, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0)
            _exit(2);
        size_t sent = 0;
        while (sent < torn.size() / 2)
        {
            // send may take less than it was offered, so the loop goes on from where it stopped.
            // MSG_NOSIGNAL turns a broken connection into an error return, reported as exit code
            // 3.
            const ssize_t n = send(handle, torn.data() + sent, torn.size() / 2 - sent, MSG_NOSIGNAL);
            if (n <= 0)
                _exit(3);
            sent += size_t(n);
        }
        // Gives the server time to read part of the torn message before the process dies and the
        // system closes its socket.
        usleep(200000);
        raise(SIGKILL);
        _exit(4);
    }
    ASSERT_GT(child, 0);
    // The result is ignored: a child ended by a signal gives -1 here, which is the expected
    // course. The call is needed to collect it.
    WaitChild(child);
    EXPECT_TRUE(WaitFor([&] { return server->GetClientCount() == 0; }));

    const auto client = Connected(kServerPort);
    const std::string whole = TransportMessage(5000, 4);
    SendMessage(*client, whole);
    TCPMessageAssembler assembler;
    const std::vector<std::string> got = ReceiveMessages(*server, assembler, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], whole) << "nothing of the dead client's half message is left";
    EXPECT_EQ(assembler.GetPendingSize(), 0u);
}

TEST(TCPTransport, AServerDropsOnlyTheClientThatFailsOrBreaksTheFraming)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(60s);
    const auto server = Listening(kServerPort);
    // The three connections have separate roles: one is reset, one sends bad framing, and the
    // third must not notice either.
    const int vanishing = ConnectPlain(kServerPort);
    const int breaking = ConnectPlain(kServerPort);
    const int staying = ConnectPlain(kServerPort);
    ASSERT_TRUE(WaitFor([&] { return server->GetClientCount() == 3; }));

    // One peer goes away with a reset, another sends an impossible size.
    const linger reset{1, 0};
    setsockopt(vanishing, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    close(vanishing);
    // Announces a size of 5, less than the 8 bytes of the size field itself, so no message can
    // have it.
    const std::string badSize("\x05\x00\x00\x00\x00\x00\x00\x00", 8);
    send(breaking, badSize.data(), badSize.size(), MSG_NOSIGNAL);
    EXPECT_EQ(ReadFor(breaking, 3000), "") << "the breaking connection is closed";

    for (int i = 0; i < 5; ++i)
        SendMessage(*server, TransportMessage(100, i));
    // Both faulty connections have to be gone while the third is still counted; sending to the
    // clients may be what reveals the reset.
    EXPECT_TRUE(WaitFor([&] { return server->GetClientCount() == 1; }));
    std::string expected;
    for (int i = 0; i < 5; ++i)
        expected += TransportMessage(100, i);
    std::string received;
    WaitFor(
        [&]
        {
            // The messages may come in several pieces, so the text is collected over short reads
            // until it is long enough. The comparison afterwards also catches surplus or changed
            // bytes.
            received += ReadFor(staying, 50);
            return received.size() >= expected.size();
        });
    EXPECT_EQ(received, expected);

    // The slot's channel still accepts and serves.
    const int next = ConnectPlain(kServerPort);
    ASSERT_TRUE(WaitFor([&] { return server->GetClientCount() == 2; }));
    SendMessage(*server, TransportMessage(7, 7));
    // The new client gets just the message sent after it joined. Reading for the full second would
    // also show any of the earlier five.
    EXPECT_EQ(ReadFor(next, 1000), TransportMessage(7, 7));
    close(next);
    close(breaking);
    close(staying);
}

TEST(TCPTransport, ASecondConnectReplacesTheFirstConnection)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(60s);
    const auto first = Listening(kServerPort);
    const auto second = Listening(kServerPort + 1);

    const auto client = Connected(kServerPort);
    ASSERT_TRUE(WaitFor([&] { return first->GetClientCount() == 1; }));
    // Connecting while connected moves the channel: the first server must lose its client, and the
    // message queued next must reach the second server alone.
    ASSERT_TRUE(client->Connect(kLoopback, kServerPort + 1));
    EXPECT_TRUE(WaitFor([&] { return first->GetClientCount() == 0; }));
    SendMessage(*client, TransportMessage(20, 1));
    TCPMessageAssembler assembler;
    EXPECT_EQ(ReceiveMessages(*second, assembler, 1), std::vector<std::string>{TransportMessage(20, 1)});
    EXPECT_EQ(first->GetReceivedCount(), 0u);
}

TEST(TCPTransport, DestructionEndsASendToAPeerThatDoesNotRead)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(60s);
    // The test does not accept the connection, so nobody reads what the client sends.
    const int listener = Listener(kServerPort);
    {
        const auto client = Connected(kServerPort);
        const std::string chunk(32768, 'c');
        // 1000 chunks of 32768 bytes are about 31 MiB, meant to be more than the system's buffers
        // hold, so that the send comes to a halt.
        for (int i = 0; i < 1000; ++i)
            client->Send(PacketOf(chunk));
        // Gives the send worker time to get stuck. Leaving the block then destroys the client in
        // that state, and the destructor has to return.
        std::this_thread::sleep_for(300ms);
    }
    close(listener);
}

// The peer process of the two-process test: echoes every datagram to its sender and every
// whole TCP message to the TCP client, until a datagram "quit" or 60 s.
int RunEchoPeer()
{
    // The exit codes tell the parent what went wrong: 2 for a failed Listen, 3 for broken framing,
    // 4 for running out of time. 0 is returned just for "quit".
    UDPPacketManager udp(80);
    udp.Start();
    TCPPacketManager tcp(kServerPort);
    tcp.Prepare();
    if (!tcp.Listen())
        return 2;
    TCPMessageAssembler assembler;
    const Clock::time_point end = Clock::now() + 60s;
    while (Clock::now() < end)
    {
        bool idle = true;
        for (Packet packet = udp.Receive(); !packet.IsEmpty(); packet = udp.Receive())
        {
            idle = false;
            if (Bytes(packet) == "quit")
                return 0;
            // A received packet carries its sender's address and port, so sending it back
            // unchanged returns it there.
            udp.Send(packet);
        }
        for (Packet packet = tcp.Receive(); !packet.IsEmpty(); packet = tcp.Receive())
        {
            idle = false;
            if (!assembler.Feed(packet.GetData(), packet.GetSize(),
                                [&](std::string& message) { SendMessage(tcp, message); }))
                return 3;
        }
        // Sleeps only when neither channel had anything, so traffic is answered without a pause
        // and an idle peer does not spin.
        if (idle)
            std::this_thread::sleep_for(1ms);
    }
    return 4;
}

// Sends a state-update group and joins the answers; "<none>" when the group did not join.
// A group that lost a datagram is given up after `quiet` without one. It returns as soon as
// the group joined, so copies the proxy delays or duplicates can arrive
// with a later group: `sent` holds every datagram sent so far (a copy of any of them is
// known, only a changed datagram is not) and only the group's own sequence joins.
std::string JoinAnswers(UDPPacketManager& client, const std::vector<std::string>& group, uint16_t port,
                        std::set<std::string>* unknown, std::set<std::string>& sent,
                        std::chrono::milliseconds quiet = 300ms)
{
    uint32_t sequence = 0;
    for (const std::string& datagram : group)
    {
        UDPPacketHeader header;
        // The whole group shares one sequence, so it does not matter that the last datagram read
        // decides it.
        if (ReadDatagramHeader(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), header))
            sequence = header.sequence;
        // Recorded before it is sent, so that an echo is known by the time it can arrive.
        sent.insert(datagram);
        client.Send(PacketOf(datagram, kLoopback, port));
    }
    FragmentJoiner joiner(true);
    // The quiet period starts anew with each packet, so a group is given up only when nothing at
    // all has come for that long.
    for (Packet packet = Next(client, quiet); !packet.IsEmpty(); packet = Next(client, quiet))
    {
        if (unknown && !sent.count(Bytes(packet)))
            unknown->insert(Bytes(packet));
        UDPPacketHeader header;
        // Skips what is no datagram of the protocol and copies from earlier groups, which would
        // otherwise disturb the joining of the current one.
        if (!ReadDatagramHeader(packet.GetData(), packet.GetSize(), header) || header.sequence != sequence)
            continue;
        std::string out;
        if (joiner.Add({header.sequence, 0, 0}, header, packet.GetData() + kPayloadOffset,
                       packet.GetSize() - kPayloadOffset, 4, out))
            return out;
    }
    return "<none>";
}

TEST(Transport, TwoProcessesExchangeDatagramsGroupsAndMessagesAlsoThroughALossyProxy)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    // Forked after entering the namespace, so both processes share it, and before the managers and
    // the watchdog exist, because fork carries over just the calling thread.
    const pid_t child = fork();
    if (child == 0)
        _exit(RunEchoPeer());
    ASSERT_GT(child, 0);
    LvTest::Watchdog watchdog(120s);

    UDPPacketManager client(0);
    client.Start();
    // The peer may still be starting: knock until it answers.
    bool answered = false;
    for (int i = 0; i < 50 && !answered; ++i)
    {
        client.Send(PacketOf("ping", kLoopback, 80));
        // Up to 50 knocks of 100 ms each. Several pings may be answered late, so the leftovers are
        // drained before the real exchange begins.
        answered = Bytes(Next(client, 100ms)) == "ping";
    }
    ASSERT_TRUE(answered);
    while (!client.Receive().IsEmpty())
    {
    }

    const std::string typeId("\x2a\x00\x00\x00", 4);
    UDPPacketHeader header;
    header.type = StateUpdate;
    header.sequence = 1;
    // 3500 bytes split into 1362, 1362 and 776. This first group goes straight to the peer without
    // loss, so it has to join.
    const std::string payload = TransportPattern(3500, 5);
    std::set<std::string> sent;
    EXPECT_EQ(JoinAnswers(client, SplitPayload(header, typeId, payload, false), 80, nullptr, sent), typeId + payload);

    const auto tcp = Connected(kServerPort);
    std::vector<std::string> messages;
    for (size_t size : {size_t(1), size_t(1400), size_t(70000), size_t(3) << 20})
        messages.push_back(TransportMessage(size, int(size % 97)));
    for (const std::string& message : messages)
        SendMessage(*tcp, message);
    TCPMessageAssembler assembler;
    EXPECT_TRUE(SameMessages(ReceiveMessages(*tcp, assembler, messages.size()), messages));

    // Through the proxy a group arrives whole or not at all, and every datagram unchanged.
    LvTest::UdpProxyOptions options;
    options.seed = 54;
    options.drop = 0.15;
    options.duplicate = 0.2;
    options.reorder = 0.2;
    options.maxDelayMs = 15;
    LvTest::UdpProxy proxy(80, options);
    int joined = 0;
    std::set<std::string> unknown;
    for (uint32_t group = 0; group < 30; ++group)
    {
        // The sequences start at 100, away from the 1 used above, and count up, so that a delayed
        // copy can be told from the group being joined.
        header.sequence = 100 + group;
        // Payloads of 2000 to 4900 bytes make groups of 2 to 4 datagrams. With losses on the way
        // some groups will not join; those that do must match exactly.
        const std::string groupPayload = TransportPattern(2000 + group * 100, int(group));
        const std::string result =
            JoinAnswers(client, SplitPayload(header, typeId, groupPayload, false), proxy.GetPort(), &unknown, sent,
                        options.maxDelayMs * 1ms + 80ms);
        if (result != "<none>")
        {
            EXPECT_EQ(result, typeId + groupPayload) << group;
            ++joined;
        }
    }
    // The copies still under way after the last group.
    for (Packet packet = Next(client, 300ms); !packet.IsEmpty(); packet = Next(client, 300ms))
        if (!sent.count(Bytes(packet)))
            unknown.insert(Bytes(packet));
    EXPECT_TRUE(unknown.empty()) << unknown.size() << " datagrams came back changed";
    EXPECT_GT(joined, 0);
    // The proxy must really have dropped, duplicated and reordered something, or the checks above
    // would have shown nothing.
    const LvTest::UdpProxy::Counts counts = proxy.GetCounts();
    EXPECT_GT(counts.dropped, 0u);
    EXPECT_GT(counts.duplicated, 0u);
    EXPECT_GT(counts.reordered, 0u);

    // Sent straight to port 80 and not through the proxy, which might drop it and leave the peer
    // running to its time limit.
    client.Send(PacketOf("quit", kLoopback, 80));
    client.WaitUntilSent();
    EXPECT_EQ(WaitChild(child), 0);
}

TEST(Transport, StartStopAndCloseUnderTrafficEndCleanly)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(120s);
    for (int round = 0; round < 15; ++round)
    {
        auto udpServer = std::make_unique<UDPPacketManager>(80);
        auto udpClient = std::make_unique<UDPPacketManager>(0);
        udpServer->Start();
        udpClient->Start();
        auto tcpServer = std::make_unique<TCPPacketManager>(kServerPort);
        tcpServer->Prepare();
        ASSERT_TRUE(tcpServer->Listen());
        auto tcpClient = std::make_unique<TCPPacketManager>(27017, 27027);
        tcpClient->Prepare();
        ASSERT_TRUE(tcpClient->Connect(kLoopback, kServerPort));

        // The thread uses the four managers by reference, so they may be closed or disconnected
        // under it, but are destroyed only after the join.
        std::thread sender(
            [&]
            {
                for (int i = 0; i < 200; ++i)
                {
                    udpClient->Send(PacketOf(TransportPattern(500, i), kLoopback, 80));
                    SendMessage(*tcpClient, TransportMessage(size_t(i) * 50, i));
                    tcpServer->Send(PacketOf(TransportMessage(10, i)));
                    udpServer->Receive();
                    tcpServer->Receive();
                }
            });
        // Starts the interruption a little later each round, from 0 to 42 ms, so that it meets the
        // traffic at different points.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
        // Close and destroy in an order that changes with the round, while traffic flows.
        if (round % 3 == 0)
            tcpClient->Disconnect();
        if (round % 3 == 1)
            udpServer->Close();
        if (round % 2 == 0)
            tcpServer->ClearSendQueue();
        sender.join();
        // Odd rounds take down the TCP server first and close the UDP client before destroying it.
        // The later reset of the already empty server pointer does nothing.
        if (round % 2)
        {
            tcpServer.reset();
            udpClient->Close();
        }
        tcpClient.reset();
        udpServer.reset();
        udpClient.reset();
        tcpServer.reset();
    }
}

} // namespace
