// The room server's cost, in a network namespace of its own (port 80): with 1, 8 and 31
// clients, on all cores and on 2, one tick (state messages, voice relay, update) is timed:
// process CPU per client and tick, CPU per datagram sent, and the tick's wall time p50/p99.
// Anchor in the same run: a bare UDP echo of 1400-byte datagrams over the same loopback, CPU
// per datagram (goal: the room's CPU per datagram at most 3 x the echo's). Latency: a session
// client publishes a value, a second one sees it applied (p50/p99, in ticks of 20 ms; goal
// p50 <= 1.5, p99 <= 3), beside the echo's round trip; and the same with a full room of 31
// scripted clients, each behind a proxy that drops 5 % of its datagrams both ways, publishing
// every 20 ms as headsets do, one publishing and another watching. Needs root for the
// namespace; without it the program says so and runs nothing.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "benchfolder.h"
#include "configsettings/configmanager.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "netnamespace.h"
#include "network/datagram.h"
#include "network/socket.h"
#include "network/udppacketmanager.h"
#include "protocolbot.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "statesync/worldstate.h"
#include "udpproxy.h"

namespace
{

constexpr uint32_t kLoopback = 0x7f000001;

double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Every thread of the process on the first `cores` processors (0: all).
void LimitCores(int cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int count = cores > 0 ? cores : int(std::thread::hardware_concurrency());
    for (int i = 0; i < count; ++i)
        CPU_SET(i, &set);
    if (DIR* tasks = opendir("/proc/self/task"))
    {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.')
                sched_setaffinity(pid_t(std::atoi(entry->d_name)), sizeof(set), &set);
        closedir(tasks);
    }
}

sockaddr_in Endpoint(uint16_t port)
{
    sockaddr_in endpoint{};
    Network::Detail::ToSocketAddress(kLoopback, port, endpoint);
    return endpoint;
}

// A client socket: sends datagrams to the room and drains what comes back.
struct RawClient
{
    int socket = -1;
    uint32_t sequence = 1;
    uint32_t highest = 0;
    RawClient()
    {
        socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int buffer = 16 << 20;
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof(buffer));
        sockaddr_in any = Endpoint(0);
        ::bind(socket, reinterpret_cast<sockaddr*>(&any), sizeof(any));
    }
    ~RawClient() { ::close(socket); }
    // An empty update that confirms everything up to the highest sequence seen.
    void Send(uint8_t type)
    {
        Network::UDPPacketHeader header;
        header.sequence = sequence++;
        header.ack = highest;
        header.ackBitfield = 0xffffffffu;
        header.type = type;
        uint8_t bytes[Network::kPayloadOffset];
        SB::FileHandle file = Network::ConstructPacketBody(bytes, sizeof(bytes), header);
        sockaddr_in room = Endpoint(MultiplayerClient::SERVER_UDP_PORT);
        ::sendto(socket, bytes, size_t(file.Tell()), 0, reinterpret_cast<sockaddr*>(&room), sizeof(room));
    }
    // Datagrams waiting; notes the highest sequence.
    size_t Drain()
    {
        size_t count = 0;
        uint8_t buffer[2048];
        for (;;)
        {
            const ssize_t got = ::recv(socket, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (got <= 0)
                return count;
            ++count;
            Network::UDPPacketHeader header;
            if (Network::ReadDatagramHeader(buffer, size_t(got), header) && header.type == Network::WorldStateSync)
                highest = std::max(highest, header.sequence);
        }
    }
};

class BenchServer : public MultiplayerServer
{
public:
    using MultiplayerServer::Open;
    void Tick()
    {
        ServerLoop(0.02);
        m_udp->WaitUntilSent();
    }
};

// A value seen applied arrived right after a tick: published at once, the next one would wait
// a whole tick every time. Each sample pauses first to a point of the tick of its own (19
// points spread over it), as users' changes fall anywhere in the room's period.
void PauseToTickPoint(size_t sample)
{
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + 7919 * (sample % 19) % 20000));
}

// CPU per datagram of a bare UDP echo of 1400-byte datagrams (sent, echoed, received).
double EchoCpuPerDatagram(std::vector<double>* roundTrips = nullptr)
{
    RawClient a;
    RawClient b;
    sockaddr_in to{};
    socklen_t length = sizeof(to);
    ::getsockname(b.socket, reinterpret_cast<sockaddr*>(&to), &length);
    sockaddr_in back{};
    length = sizeof(back);
    ::getsockname(a.socket, reinterpret_cast<sockaddr*>(&back), &length);
    std::vector<uint8_t> datagram(Network::s_maxPacketSize, 7);
    const int rounds = 20000;
    const double start = CpuSeconds();
    for (int i = 0; i < rounds; ++i)
    {
        const auto sent = std::chrono::steady_clock::now();
        ::sendto(a.socket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        ::recv(b.socket, datagram.data(), datagram.size(), 0);
        ::sendto(b.socket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&back), sizeof(back));
        ::recv(a.socket, datagram.data(), datagram.size(), 0);
        if (roundTrips != nullptr)
            roundTrips->push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                                      .count());
    }
    return (CpuSeconds() - start) / (2.0 * rounds);
}

void BM_RoomTick(benchmark::State& state)
{
    const int clients = int(state.range(0));
    LimitCores(int(state.range(1)));
    const double echo = EchoCpuPerDatagram();
    BenchServer server;
    if (!server.Open("Bench"))
    {
        state.SkipWithError("the room cannot bind UDP port 80");
        return;
    }
    std::vector<std::unique_ptr<RawClient>> raw;
    for (int i = 0; i < clients; ++i)
    {
        raw.push_back(std::make_unique<RawClient>());
        raw.back()->Send(Network::KeepAlive);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.Tick();
    std::vector<double> wall;
    double cpu = 0.0;
    size_t datagrams = 0;
    int64_t ticks = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (auto& client : raw)
        {
            datagrams += client->Drain();
            client->Send(Network::StateUpdate);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        state.ResumeTiming();
        const double cpuStart = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        server.Tick();
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpu += CpuSeconds() - cpuStart;
        ++ticks;
    }
    for (auto& client : raw)
        datagrams += client->Drain();
    server.Stop();
    LimitCores(0);
    const double perDatagram = datagrams > 0 ? cpu / double(datagrams) : 0.0;
    state.counters["cpu_us_per_client_tick"] = 1e6 * cpu / double(std::max<int64_t>(1, ticks * clients));
    state.counters["datagrams_per_tick"] = double(datagrams) / double(std::max<int64_t>(1, ticks));
    state.counters["cpu_us_per_datagram"] = 1e6 * perDatagram;
    state.counters["echo_cpu_us_per_datagram"] = 1e6 * echo;
    state.counters["x_echo_goal_3"] = echo > 0 ? perDatagram / echo : 0.0;
    state.counters["tick_p50_ms"] = Percentile(wall, 0.5);
    state.counters["tick_p99_ms"] = Percentile(wall, 0.99);
}

void BM_PublishToApplied(benchmark::State& state)
{
    std::vector<double> echoTrips;
    EchoCpuPerDatagram(&echoTrips);
    MultiplayerServer server;
    if (!server.Run("Bench"))
    {
        state.SkipWithError("the room cannot bind UDP port 80");
        return;
    }
    StateSync::WorldState seenA, seenB;
    seenA.Reset();
    seenB.Reset();
    MultiplayerClient a(&seenA);
    MultiplayerClient b(&seenB);
    ServerInfo room;
    room.address = kLoopback;
    for (MultiplayerClient* client : {&a, &b})
    {
        client->Init();
        client->Connect(room, "");
    }
    for (int frame = 0; frame < 2000 && (a.GetUserId() < 1 || b.GetUserId() < 1); ++frame)
    {
        a.Update(0.001f);
        b.Update(0.001f);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const uint32_t slot = uint32_t(std::max(0, a.GetUserId()));
    std::vector<double> latencies;
    int value = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        PauseToTickPoint(latencies.size());
        state.ResumeTiming();
        const glm::mat4 head = glm::translate(glm::mat4(1.0f), glm::vec3(float(++value), 0.0f, 0.0f));
        const auto start = std::chrono::steady_clock::now();
        a.UpdateHeadTransform(head);
        bool applied = false;
        for (int frame = 0; frame < 5000 && !applied; ++frame)
        {
            a.Update(0.001f);
            b.Update(0.001f);
            applied = seenB.GetBlockValue<glm::mat4>(StateSync::WorldState::StateBlock::HEAD_TRANSFORMS + 64 * slot) ==
                      head;
            if (!applied)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    a.Disconnect();
    b.Disconnect();
    server.Stop();
    const double tick = double(MultiplayerServer::TICK_INTERVAL_MS);
    state.counters["latency_p50_ticks_goal_1.5"] = Percentile(latencies, 0.5) / tick;
    state.counters["latency_p99_ticks_goal_3"] = Percentile(latencies, 0.99) / tick;
    state.counters["echo_round_trip_p50_ms"] = Percentile(echoTrips, 0.5);
    state.counters["echo_round_trip_p99_ms"] = Percentile(echoTrips, 0.99);
}

// Publish to applied in a full room: 31 scripted clients, each on a thread of its own and
// through a proxy that loses 5 % of the datagrams in both directions. Every client publishes
// its head every 20 ms and takes what arrives; client 0 publishes a new value at once, client 1
// notes when the room's state shows it.
struct LossyRoom
{
    std::atomic<bool> stop{false};
    std::atomic<int> value{0};
    std::atomic<int> seated{0};
    std::atomic<uint32_t> watchedSlot{0};
    std::atomic<int> sentValue{-1};
    std::atomic<int64_t> sentAt{0};
    std::atomic<int> seenValue{-1};
    std::atomic<int64_t> seenAt{0};
};

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

glm::mat4 HeadOf(int bot, int value)
{
    return glm::translate(glm::mat4(1.0f), glm::vec3(float(value), float(bot), 0.0f));
}

void RunLossyClient(int index, LvTest::ProtocolBot& bot, LossyRoom& room)
{
    std::string items;
    int published = -1;
    bool seated = false;
    auto next = std::chrono::steady_clock::now();
    while (!room.stop.load())
    {
        const uint32_t slot = bot.Room().slot;
        const int value = index == 0 ? room.value.load() : 0;
        const bool fresh = index == 0 && seated && value != published;
        if (std::chrono::steady_clock::now() >= next || fresh)
        {
            if (!fresh)
                next += std::chrono::milliseconds(20);
            if (slot == 0)
                bot.SendKeepAlive();
            else
            {
                if (items.empty() || value != published)
                    items = LvTest::ProtocolBot::Published(
                        slot, [&](MultiplayerClient& client) { client.UpdateHeadTransform(HeadOf(index, value)); });
                published = value;
                bot.SendItems(items);
                if (fresh)
                {
                    room.sentAt = NowNs();
                    room.sentValue = value;
                }
            }
        }
        bot.PollRoom(1);
        if (!seated && bot.Room().slot != 0 && bot.Room().state != nullptr)
        {
            seated = true;
            if (index == 0)
                room.watchedSlot = bot.Room().slot;
            ++room.seated;
        }
        const uint32_t watched = room.watchedSlot.load();
        if (index == 1 && seated && watched != 0)
        {
            const int wanted = room.sentValue.load();
            if (wanted > room.seenValue.load() &&
                bot.Room().state->GetBlockValue<glm::mat4>(StateSync::WorldState::StateBlock::HEAD_TRANSFORMS +
                                                           64 * watched) == HeadOf(0, wanted))
            {
                room.seenAt = NowNs();
                room.seenValue = wanted;
            }
        }
    }
}

void BM_PublishToAppliedLossyRoom(benchmark::State& state)
{
    const int clients = int(state.range(0));
    MultiplayerServer server;
    if (!server.Run("Bench"))
    {
        state.SkipWithError("the room cannot bind UDP port 80");
        return;
    }
    LossyRoom room;
    std::vector<std::unique_ptr<LvTest::UdpProxy>> proxies;
    std::vector<std::unique_ptr<LvTest::ProtocolBot>> bots;
    for (int i = 0; i < clients; ++i)
    {
        LvTest::UdpProxyOptions options;
        options.seed = uint32_t(i + 1);
        options.drop = 0.05;
        proxies.push_back(std::make_unique<LvTest::UdpProxy>(MultiplayerClient::SERVER_UDP_PORT, options));
        bots.push_back(std::make_unique<LvTest::ProtocolBot>(kLoopback, 0));
        bots.back()->SetPeer(kLoopback, proxies.back()->GetPort());
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back(RunLossyClient, i, std::ref(*bots[size_t(i)]), std::ref(room));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (room.seated.load() < clients && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<double> latencies;
    uint64_t missed = 0;
    if (room.seated.load() < clients)
        state.SkipWithError("the clients were not all seated");
    else
        for (auto _ : state)
        {
            const int value = room.value.load() + 1;
            room.value = value;
            const auto start = std::chrono::steady_clock::now();
            while (room.seenValue.load() != value && std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (room.seenValue.load() == value)
                latencies.push_back(1e-6 * double(room.seenAt.load() - room.sentAt.load()));
            else
                ++missed;
            PauseToTickPoint(latencies.size());
        }
    room.stop = true;
    for (std::thread& thread : threads)
        thread.join();
    server.Stop();
    const double tick = double(MultiplayerServer::TICK_INTERVAL_MS);
    state.counters["latency_p50_ticks_goal_1.5"] = Percentile(latencies, 0.5) / tick;
    state.counters["latency_p99_ticks_goal_3"] = Percentile(latencies, 0.99) / tick;
    state.counters["missed"] = double(missed);
}

} // namespace

BENCHMARK(BM_PublishToAppliedLossyRoom)
    ->Arg(31)
    ->ArgNames({"clients"})
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RoomTick)
    ->ArgsProduct({{1, 8, 31}, {0, 2}})
    ->ArgNames({"clients", "cores"})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PublishToApplied)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    const std::string whyNot = LvTest::EnterNetworkNamespace();
    if (!whyNot.empty())
    {
        std::printf("roomserver_bench: %s: nothing measured\n", whyNot.c_str());
        return 0;
    }
    // The session clients read their settings every frame: from the defaults, in a root of
    // the program's own, never from the user's folders.
    Bench::TempFolder root("roomserver_bench-", true);
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_RESOURCES_DIR);
    ConfigManager::LoadConfig();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
