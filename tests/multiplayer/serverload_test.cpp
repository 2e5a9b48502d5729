// The running room server under load, in a network namespace of the test's own: 32 bots
// publish their per-user values every 20 ms, each through a UDP proxy that drops, duplicates,
// delays and reorders 5 % of the datagrams; 31 of them hold slots 1..31 and the 32nd waits
// until a bot that vanished in the middle of a TCP message is dropped; a fuzzing peer sends
// malformed, truncated and oversized datagrams and TCP garbage throughout. Once the bots stop
// changing, every bot sees every live bot's latest values, the image sent once reaches every
// bot intact, and the server's per-client stores stay bounded.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "multiplayer/multiplayerclient.h"
#include "netnamespace.h"
#include "protocolbot.h"
#include "sbframework/sbserialise.h"
#include "servertesting.h"
#include "statesync/istateprocessor.h"
#include "statesync/worldstate.h"
#include "udpproxy.h"
#include "watchdog.h"

namespace
{

using WS = StateSync::WorldState;
using LvTest::ProtocolBot;
using LvTest::WaitUntil;

constexpr uint32_t kLoopback = 0x7f000001;
constexpr int kBots = 32;
constexpr int kFinalStep = 40;
constexpr size_t kImageSize = 150000;
// Under a sanitizer every thread runs many times slower: the waits grow with it.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kSlow = 8;
#else
constexpr int kSlow = 1;
#endif

glm::mat4 ValueOf(int slot, int step, int bot)
{
    return glm::translate(glm::mat4(1.0f), glm::vec3(float(slot), float(step), float(bot)));
}

std::string NameOf(int bot)
{
    return "bot-" + std::to_string(bot);
}

std::string ImageBytes()
{
    std::string bytes(kImageSize, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131 + i / 7) & 0xff);
    return bytes;
}

// What the test thread and the bot threads share.
struct Shared
{
    std::atomic<bool> stop{false};
    std::atomic<bool> check{false};
    // The bot in each slot (-1: none).
    std::array<std::atomic<int>, 32> owner;
    std::array<std::atomic<bool>, kBots> seated{};
    std::array<std::atomic<bool>, kBots> consistent{};
    std::array<std::atomic<bool>, kBots> imaged{};
    std::array<std::atomic<int>, kBots> corrupt{};
    std::atomic<bool> vanish{false};
    std::atomic<bool> lateMayJoin{false};
    std::atomic<bool> sendImage{false};
    Shared()
    {
        for (auto& slot : owner)
            slot = -1;
    }
};

// Every live slot holds its owner's final value and name.
bool Consistent(const WS& state, const Shared& shared)
{
    std::vector<std::string> names;
    state.GetSection(WS::SECTION_USER_NAMES, names);
    for (int slot = 1; slot < 32; ++slot)
    {
        const int bot = shared.owner[slot].load();
        if (bot < 0)
            return false;
        if (state.GetBlockValue<glm::mat4>(WS::StateBlock::HEAD_TRANSFORMS + 64 * slot) != ValueOf(slot, kFinalStep, bot))
            return false;
        if (size_t(slot) >= names.size() || names[slot] != NameOf(bot))
            return false;
    }
    return true;
}

void RunBot(int index, ProtocolBot& bot, Shared& shared, bool vanishing, bool late)
{
    const std::string image = ImageBytes();
    int step = 0;
    bool connected = false;
    uint32_t slot = 0;
    auto next = std::chrono::steady_clock::now();
    while (!shared.stop.load())
    {
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
        if (late && !shared.lateMayJoin.load())
            continue;
        if (vanishing && shared.vanish.load())
        {
            // Half of a message on the side channel, then nothing ever again.
            const std::string message = ProtocolBot::TCPMessage(ProtocolBot::Published(
                slot, [](MultiplayerClient& client) { client.UpdateOpenedProject("torn and never finished"); }));
            bot.SendTCP(message.substr(0, message.size() / 2));
            bot.CloseTCP();
            return;
        }
        if (slot == 0)
            bot.SendKeepAlive();
        else
        {
            if (step < kFinalStep)
                ++step;
            bot.SendItems(ProtocolBot::Published(slot,
                                                 [&](MultiplayerClient& client)
                                                 {
                                                     client.UpdateHeadTransform(ValueOf(int(slot), step, index));
                                                     client.UpdateUserName(NameOf(index));
                                                 }));
        }
        bot.PollRoom(0);
        if (slot == 0 && bot.Room().slot != 0)
        {
            slot = bot.Room().slot;
            shared.owner[slot] = index;
            shared.seated[index] = true;
        }
        // The side channel opens with the token of the room's join answer.
        if (slot != 0 && !connected && !bot.Room().token.empty())
            connected = bot.ConnectTCP(kLoopback, uint16_t(MultiplayerClient::SERVER_TCP_BASE_PORT + slot), 200);
        if (connected && index == 0 && shared.sendImage.exchange(false))
        {
            SB::FileHandle item = WS::NewMemoryFile();
            SB::Serialise(item, uint32_t(IStateProcessor::SupplementalImage));
            SB::Serialise(item, std::string("load.png"));
            SB::Serialise(item, uint64_t(image.size()));
            item.Write(image.data(), image.size());
            bot.SendTCP(ProtocolBot::TCPMessage(item.ReadWholeFile()));
        }
        for (const std::string& message : bot.PollTCP())
        {
            // [u64 total][u32 700][i32 8]["load.png"][u64 size][bytes]
            if (message.size() == 32 + image.size() && message.compare(16, 8, "load.png") == 0 &&
                message.compare(32, image.size(), image) == 0)
                shared.imaged[index] = true;
            else
                ++shared.corrupt[index];
        }
        if (shared.check.load() && bot.Room().state != nullptr)
            shared.consistent[index] = Consistent(*bot.Room().state, shared);
    }
}

// The bots of the load test each take a free port. Each must hold its port alone: a bot whose
// port another socket shares hears nothing of its room once the other takes the datagrams,
// and is never seated. A socket that asks to share a bot's port is refused, and a datagram to
// each port reaches its own bot.
TEST(RoomServerLoad, EveryBotHoldsItsPortAlone)
{
    std::vector<std::unique_ptr<ProtocolBot>> bots;
    std::set<uint16_t> ports;
    for (int i = 0; i < 4 * kBots; ++i)
    {
        bots.push_back(std::make_unique<ProtocolBot>(kLoopback, 0));
        ports.insert(bots.back()->GetPort());
    }
    EXPECT_EQ(ports.size(), bots.size());

    ProtocolBot sender(kLoopback, 0);
    for (size_t i = 0; i < bots.size(); ++i)
    {
        SCOPED_TRACE(i);
        const int sharer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sharer, 0);
        const int on = 1;
        ::setsockopt(sharer, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in endpoint{};
        endpoint.sin_family = AF_INET;
        endpoint.sin_addr.s_addr = htonl(INADDR_ANY);
        endpoint.sin_port = htons(bots[i]->GetPort());
        const int bound = ::bind(sharer, reinterpret_cast<sockaddr*>(&endpoint), sizeof(endpoint));
        const int error = errno;
        EXPECT_NE(bound, 0);
        EXPECT_EQ(error, EADDRINUSE);

        const std::string datagram = sender.Items(std::to_string(i));
        sender.SendTo(datagram, kLoopback, bots[i]->GetPort());
        ProtocolBot::Datagram received;
        ASSERT_TRUE(bots[i]->Receive(received, 5000));
        EXPECT_EQ(received.bytes, datagram);
        ::close(sharer);
    }
}

TEST(RoomServerLoad, ThirtyTwoBotsThroughALossyNetworkWithAFuzzerBeside)
{
    LVTEST_ENTER_NETWORK_NAMESPACE();
    LvTest::Watchdog watchdog(std::chrono::seconds(240 * kSlow));
    LvTest::TestServer server;
    ASSERT_TRUE(server.Run("Load"));
    Shared shared;

    std::vector<std::unique_ptr<LvTest::UdpProxy>> proxies;
    std::vector<std::unique_ptr<ProtocolBot>> bots;
    for (int i = 0; i < kBots; ++i)
    {
        LvTest::UdpProxyOptions options;
        options.seed = uint32_t(i + 1);
        options.drop = options.duplicate = options.reorder = 0.05;
        options.maxDelayMs = 5;
        proxies.push_back(std::make_unique<LvTest::UdpProxy>(MultiplayerClient::SERVER_UDP_PORT, options));
        bots.push_back(std::make_unique<ProtocolBot>(kLoopback, 0));
        bots.back()->SetPeer(kLoopback, proxies.back()->GetPort());
    }

    // The fuzzer: from its own address and port, and on the side channels.
    std::thread fuzzer(
        [&]
        {
            std::mt19937 random(7);
            ProtocolBot fuzz(kLoopback, 0);
            fuzz.SetPeer(kLoopback, MultiplayerClient::SERVER_UDP_PORT);
            int round = 0;
            while (!shared.stop.load())
            {
                for (int i = 0; i < 10; ++i)
                    fuzz.Send(ProtocolBot::FuzzDatagram(random));
                if (++round % 10 == 0)
                {
                    // On the side channel of slot 0, which no client holds: a stranger on a
                    // member's channel would be sent what is queued for the member.
                    ProtocolBot garbage(kLoopback, 0);
                    const uint16_t port = MultiplayerClient::SERVER_TCP_BASE_PORT;
                    if (garbage.ConnectTCP(kLoopback, port, 200))
                        garbage.SendTCP(ProtocolBot::FuzzTCP(random));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });

    const int vanishing = 30;
    const int late = 31;
    std::vector<std::thread> threads;
    for (int i = 0; i < kBots; ++i)
        threads.emplace_back(RunBot, i, std::ref(*bots[i]), std::ref(shared), i == vanishing, i == late);

    const auto start = std::chrono::steady_clock::now();
    auto seated = [&](int count)
    {
        int n = 0;
        for (int i = 0; i < kBots; ++i)
            n += shared.seated[i].load() ? 1 : 0;
        return n == count;
    };
    EXPECT_TRUE(WaitUntil([&] { return seated(31); }, 30000 * kSlow));
    shared.sendImage = true;
    // The 32nd asks for a slot while all are taken.
    shared.lateMayJoin = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(shared.seated[late].load());
    shared.vanish = true;
    const int vanishedSlot = [&]
    {
        for (int slot = 1; slot < 32; ++slot)
            if (shared.owner[slot].load() == vanishing)
                return slot;
        return -1;
    }();
    // Dropped after more than 10 s of silence; the 32nd then takes the slot.
    EXPECT_TRUE(WaitUntil([&] { return shared.seated[late].load(); }, 20000 * kSlow));
    EXPECT_EQ(shared.owner[vanishedSlot].load(), late);

    shared.check = true;
    const bool allConsistent = WaitUntil(
        [&]
        {
            for (int i = 0; i < kBots; ++i)
                if (i != vanishing && (!shared.consistent[i].load() || !shared.imaged[i].load()))
                    return false;
            return true;
        },
        20000 * kSlow);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    shared.stop = true;
    for (std::thread& thread : threads)
        thread.join();
    fuzzer.join();
    server.Stop();

    for (int i = 0; i < kBots; ++i)
    {
        if (i == vanishing)
            continue;
        SCOPED_TRACE(i);
        EXPECT_TRUE(shared.consistent[i].load());
        EXPECT_TRUE(shared.imaged[i].load());
        EXPECT_EQ(shared.corrupt[i].load(), 0);
        EXPECT_EQ(bots[i]->Room().refused, 0u);
    }
    EXPECT_TRUE(allConsistent);
    EXPECT_EQ(server.ClientCount(), 31u);
    for (int slot = 0; slot < 32; ++slot)
        EXPECT_LT(server.PendingTCP(slot), 1u << 20);
    std::printf("room ticks %u in %.1f s (%.1f ms per tick)\n", server.RoomTick(), seconds,
                1000.0 * seconds / std::max(1u, server.RoomTick()));
}

} // namespace
