// lumivox-test-room: the protocol bot as a small room on 127.0.0.1 for end-to-end runs of the
// example host (in a network namespace of the caller's, for port 80 and the broadcast). It
// answers discoveries with its name and this build's processor hash, gives the first client
// slot 1, accepts its side channel, and sends it a complete world state every 20 ms that names
// the project given (with a join answer for slot 1 until the side channel is made). Once its
// sockets are bound it prints "lumivox-test-room: listening", so that a caller starts its
// clients only then; it ends when killed, or after the given seconds at the latest.
//
// usage: lumivox-test-room NAME PROJECT SECONDS

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "multiplayer/multiplayerclient.h"
#include "protocolbot.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/worldstate.h"

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: lumivox-test-room NAME PROJECT SECONDS\n");
        return 2;
    }
    const std::string name = argv[1];
    StateSync::WorldState state;
    state.Reset();
    state.SetSection(StateSync::WorldState::SECTION_OPENED_PROJECT, std::string(argv[2]));
    LvTest::ProtocolBot room;
    const bool listening = room.ListenTCP(MultiplayerClient::SERVER_TCP_BASE_PORT + 1);
    bool accepted = false;
    bool seated = false;
    uint32_t version = 0;
    std::printf("lumivox-test-room: listening\n");
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    auto nextTick = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end)
    {
        LvTest::ProtocolBot::Datagram datagram;
        if (room.Receive(datagram, 5))
        {
            if (datagram.header.type == Network::Discovery)
                room.SendServerInfo(name, "", StateProcessorRegister::GetProcessorHash());
            else if (!seated)
            {
                seated = true;
                std::printf("lumivox-test-room: a client joined\n");
                std::fflush(stdout);
            }
        }
        if (seated && listening && !accepted)
            accepted = room.AcceptTCP(0);
        if (seated && std::chrono::steady_clock::now() >= nextTick)
        {
            room.clientSlots = 0b10;
            // As a room does: the join answer every tick until the side channel is made.
            if (!accepted)
                room.SendJoinAnswer(1);
            for (const std::string& bytes : room.WorldStateGroup(1, ++version, LvTest::ProtocolBot::CompleteState(state)))
                room.Send(bytes);
            nextTick += std::chrono::milliseconds(20);
        }
    }
    return 0;
}
