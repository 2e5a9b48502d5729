// Throughput of the multiplayer transport on 127.0.0.1, each beside a plain-socket anchor in
// the same run:
// - datagrams of 1400 bytes per second between two UDPPacketManagers, in windows of 64 that
//   are sent and then received; the anchor does the same with sendto and recvfrom on two plain
//   sockets (goal: at least half the anchor's rate);
// - MB/s of 1 MiB messages queued in 32 KiB chunks from a client TCPPacketManager to a server
//   one and joined again by the message reassembly; the anchor writes the same chunks into a
//   plain TCP connection from a thread and reads them (goal: at least half).
// Lost datagrams (the anchor and the managers alike) are counted, not waited for.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "network/tcpmessage.h"
#include "network/tcppacketmanager.h"
#include "network/udppacketmanager.h"

namespace
{

using Clock = std::chrono::steady_clock;
constexpr uint32_t kLoopback = 0x7f000001;
// In the plain-socket anchor nothing reads during a burst, so 64 x 1400 = 89,600 bytes of payload
// must fit the receiver's socket buffer. A larger window could overflow it and show up as lost
// datagrams.
constexpr int kWindow = 64;
constexpr size_t kDatagram = 1400;
constexpr size_t kMessage = size_t(1) << 20;
// Must stay below 65,536, because the chunk size is cast to uint16_t for a Packet. 1 MiB divides
// into exactly 32 of these.
constexpr size_t kChunk = 32768;

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A plain socket bound to a free port of 127.0.0.1, and that port.
int BoundSocket(int type, uint16_t& port)
{
    const int handle = socket(AF_INET, type, 0);
    // Port 0 lets the kernel pick a free port; getsockname then reads back which one it picked.
    sockaddr_in local = Loopback(0);
    bind(handle, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    socklen_t length = sizeof(local);
    getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length);
    port = ntohs(local.sin_port);
    return handle;
}

// Finds a port by binding a socket and closing it again, since the packet managers take a port
// number and not a socket. Nothing reserves the port after the return.
uint16_t FreePort(int type)
{
    uint16_t port = 0;
    close(BoundSocket(type, port));
    return port;
}

void BM_UDPPacketManagers(benchmark::State& state)
{
    const uint16_t port = FreePort(SOCK_DGRAM);
    Network::UDPPacketManager server(port);
    Network::UDPPacketManager client(0);
    server.Start();
    client.Start();
    const std::string bytes(kDatagram, 'd');
    Network::Packet packet(bytes.data(), uint16_t(bytes.size()));
    packet.SetAddress(port, kLoopback);
    int64_t received = 0;
    int64_t lost = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kWindow; ++i)
            client.Send(packet);
        int got = 0;
        // One deadline covers the whole window, so a lost datagram costs the rest of the 200 ms.
        // The anchor's poll instead allows 200 ms for each datagram.
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(200);
        while (got < kWindow && Clock::now() < end)
        {
            // An empty packet means that nothing was there to take, so Receive is polled and the
            // thread yields between tries.
            if (server.Receive().IsEmpty())
                std::this_thread::yield();
            else
                ++got;
        }
        received += got;
        lost += kWindow - got;
    }
    // The rate counts datagrams that arrived, not those sent, so losses lower it.
    state.SetItemsProcessed(received);
    state.counters["lost"] = double(lost);
}
BENCHMARK(BM_UDPPacketManagers)->UseRealTime();

void BM_UDPPlainSockets(benchmark::State& state)
{
    uint16_t port = 0;
    const int receiver = BoundSocket(SOCK_DGRAM, port);
    uint16_t senderPort = 0;
    const int sender = BoundSocket(SOCK_DGRAM, senderPort);
    const sockaddr_in to = Loopback(port);
    std::string bytes(kDatagram, 'd');
    // Larger than a datagram, so recvfrom never cuts one short.
    std::string buffer(32768, '\0');
    int64_t received = 0;
    int64_t lost = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kWindow; ++i)
            sendto(sender, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        int got = 0;
        while (got < kWindow)
        {
            pollfd wait{receiver, POLLIN, 0};
            // Zero is a timeout and a negative result an error; either ends the window, and what
            // is missing from the 64 counts as lost.
            if (poll(&wait, 1, 200) <= 0)
                break;
            if (recvfrom(receiver, buffer.data(), buffer.size(), 0, nullptr, nullptr) > 0)
                ++got;
        }
        received += got;
        lost += kWindow - got;
    }
    state.SetItemsProcessed(received);
    state.counters["lost"] = double(lost);
    close(receiver);
    close(sender);
}
// Real time is needed because the thread sleeps in poll, which CPU time would leave out.
BENCHMARK(BM_UDPPlainSockets)->UseRealTime();

std::string Message()
{
    std::string message(kMessage, 'm');
    // The first eight bytes carry the message's length, lowest byte first, and the length includes
    // these eight bytes. For 1 MiB, 0x100000, byte 2 is 0x10 and the other seven are zero.
    for (int i = 0; i < 8; ++i)
        message[size_t(i)] = char((uint64_t(kMessage) >> (8 * i)) & 0xff);
    return message;
}

void BM_TCPPacketManagers(benchmark::State& state)
{
    const uint16_t serverPort = FreePort(SOCK_STREAM);
    const uint16_t clientPort = FreePort(SOCK_STREAM);
    Network::TCPPacketManager server(serverPort);
    server.Prepare();
    Network::TCPPacketManager client(clientPort, clientPort);
    client.Prepare();
    // The order matters: the client tries to connect only once Listen has succeeded.
    if (!server.Listen() || !client.Connect(kLoopback, serverPort))
    {
        state.SkipWithError("no connection on 127.0.0.1");
        return;
    }
    const std::string message = Message();
    // Kept across iterations, which works because each message is received whole before the next
    // is sent.
    Network::TCPMessageAssembler assembler;
    for (auto _ : state)
    {
        // The whole message is handed to the client before the first Receive; the min handles a
        // shorter last chunk if the sizes stop dividing evenly.
        for (size_t at = 0; at < message.size(); at += kChunk)
            client.Send(Network::Packet(message.data() + at, uint16_t(std::min(kChunk, message.size() - at))));
        bool whole = false;
        // Keeps a stalled connection from hanging the run.
        const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
        while (!whole && Clock::now() < end)
        {
            const Network::Packet packet = server.Receive();
            if (packet.IsEmpty())
            {
                std::this_thread::yield();
                continue;
            }
            // Packets need not match the chunks that were sent, since TCP keeps no boundaries; the
            // end of the message is known only from the assembler's callback.
            assembler.Feed(packet.GetData(), packet.GetSize(), [&](std::string&) { whole = true; });
        }
        if (!whole)
        {
            // The assembler may still hold part of this message, so the benchmark ends here and
            // does not send another behind it.
            state.SkipWithError("the message did not arrive");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMessage));
}
BENCHMARK(BM_TCPPacketManagers)->UseRealTime();

void BM_TCPPlainSockets(benchmark::State& state)
{
    uint16_t port = 0;
    const int listener = BoundSocket(SOCK_STREAM, port);
    // The kernel completes a connection into this backlog before accept is called, which lets one
    // thread connect and then accept.
    listen(listener, 1);
    const int writer = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = Loopback(port);
    connect(writer, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    const int reader = accept(listener, nullptr, nullptr);
    const std::string message = Message();
    // With 1400 bytes a read, one message takes at least 749 recv calls.
    std::string buffer(1400, '\0');
    for (auto _ : state)
    {
        // Sending needs its own thread: a blocking send of 1 MiB can fill the socket buffers and
        // would then wait for a reader that never gets to run. Starting and joining the thread is
        // part of the measured time.
        std::thread send(
            [&]
            {
                // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
                // would end the program.
                for (size_t at = 0; at < message.size(); at += kChunk)
                    ::send(writer, message.data() + at, std::min(kChunk, message.size() - at), MSG_NOSIGNAL);
            });
        size_t got = 0;
        while (got < message.size())
        {
            const ssize_t n = recv(reader, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        // Joined before the next iteration so that two senders never mix their bytes on the
        // connection.
        send.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMessage));
    close(reader);
    close(writer);
    close(listener);
}
BENCHMARK(BM_TCPPlainSockets)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
