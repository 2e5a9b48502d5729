/*
 * Finds rooms on the local network and takes the host's client into a room and out again.
 * Discovery and joining share the one client held by Core, so RunDiscovery shuts it down at its
 * end and JoinRoom initialises it anew. JoinRoom only begins the connection: the frames that
 * follow carry it on, JoinPending tells whether more are needed, and LeaveRoom reports the outcome
 * before it disconnects.
 */
#include "sessionjob.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/core.h"
#include "multiplayer/multiplayerclient.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/worldstate.h"
#include "console.h"

namespace
{

std::string Dotted(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff,
                  address & 0xff);
    return text;
}

// The IPv4 address of a dotted text or host name, host order; 0 when there is none.
uint32_t Resolve(const std::string& host)
{
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return 0;
    // Only the first address found is used, and it is copied out before the list is freed.
    const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return address;
}

// How long a discovery listens for answers, and at most while no room has answered.
constexpr int DISCOVERY_MS = 300;
constexpr int DISCOVERY_LONGEST_MS = 3000;

} // namespace

int ParseSessionArgument(int argc, char** argv, int i, SessionJobOptions& options)
{
    const char* argument = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(argument, "--discover") == 0)
    {
        options.discover = true;
        return 1;
    }
    const bool join = std::strcmp(argument, "--join") == 0;
    const bool code = std::strcmp(argument, "--access-code") == 0;
    if (!join && !code)
        return 0;
    // An empty access code is accepted, but an empty host is not, because an empty join means that
    // no room is to be joined.
    if (value == nullptr || (join && *value == '\0'))
    {
        std::fprintf(stderr, "lumivox-host: %s needs a value\n", argument);
        return -1;
    }
    (join ? options.join : options.accessCode) = value;
    return 2;
}

void PrintSessionUsage()
{
    std::printf("  --discover  broadcast a room discovery, listen 300 ms (up to 3 s while no room has\n"
                "              answered) and list the rooms that answered (name, address, whether their\n"
                "              processor hash matches this engine's)\n"
                "  --join HOST [--access-code CODE]\n"
                "              join the room server at HOST, run the frames in the room (and more until\n"
                "              the room gave a slot and its state), print the user slot and the projects\n"
                "              the room names (opened when in the library), leave\n");
}

// Blocks the calling thread for at least 300 ms, and for about 3 s when nobody answers. It returns
// false only when there is no client; an empty list still counts as success.
bool RunDiscovery(Core& core)
{
    MultiplayerClient* client = core.GetMultiplayerClient();
    if (client == nullptr)
        return false;
    client->Init();
    client->DiscoverLocalServers();
    // Rooms answer within the listening time; on a loaded machine the first answer may come
    // later, so the listening goes on (bounded) while none has come.
    const auto start = std::chrono::steady_clock::now();
    std::vector<ServerInfo> servers;
    for (;;)
    {
        // No frames run during this loop, so it has to drive the client itself. The step given to
        // Update, 0.05 s, matches the time slept.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        client->Update(0.05f);
        servers = client->GetLocalServerList();
        const auto waited = std::chrono::steady_clock::now() - start;
        // An answer after 100 ms does not end the loop before 300 ms, which leaves time for other
        // rooms. A first answer seen at 1200 ms ends it in that same round.
        if (waited >= std::chrono::milliseconds(DISCOVERY_MS) &&
            (!servers.empty() || waited >= std::chrono::milliseconds(DISCOVERY_LONGEST_MS)))
            break;
    }
    const std::string ownHash = StateProcessorRegister::GetProcessorHash();
    std::printf("lumivox-host: %zu room(s) answered\n", servers.size());
    for (const ServerInfo& server : servers)
        std::printf("lumivox-host: room \"%s\" at %s, %s%s\n", server.name.c_str(), Dotted(server.address).c_str(),
                    server.procHash == ownHash ? "compatible" : "incompatible (other processor hash)",
                    server.accessCode.empty() ? "" : ", private");
    // Joining starts from a fresh client.
    client->Deinit();
    return true;
}

// True means that a connection attempt was begun, not that the room answered; LeaveRoom tells
// that.
bool JoinRoom(const SessionJobOptions& options, Core& core)
{
    MultiplayerClient* client = core.GetMultiplayerClient();
    ServerInfo server;
    // Resolve gives 0 for a failed lookup, which is refused below before the client is used.
    server.address = Resolve(options.join);
    server.name = options.join;
    // The access code is checked by the room itself; the client hands it over as given.
    server.accessCode = options.accessCode;
    if (client == nullptr || server.address == 0)
    {
        std::fprintf(stderr, "lumivox-host: no room address \"%s\"\n", options.join.c_str());
        return false;
    }
    client->Init();
    client->Connect(server, options.accessCode);
    // Written at once: the lines on the error stream that may follow come after it.
    HostLine("joining the room at %s", Dotted(server.address).c_str());
    return true;
}

// A connected client is pending until it has both a user id above 0 and an applied state version.
// A client that is not connected does not count as pending, so a failed connection does not
// prolong the frames.
bool JoinPending(const SessionJobOptions& options, Core& core)
{
    const MultiplayerClient* client = core.GetMultiplayerClient();
    return !options.join.empty() && client != nullptr && client->GetState() == MultiplayerClient::STATE_CONNECTED &&
           (client->GetUserId() <= 0 || client->GetAppliedVersion() == 0);
}

// Needs an existing client, as a successful JoinRoom guarantees; the world state may be null. The
// result tells whether the room gave a slot.
bool LeaveRoom(const SessionJobOptions& options, Core& core)
{
    MultiplayerClient* client = core.GetMultiplayerClient();
    StateSync::WorldState* state = core.GetWorldState();
    // Evaluated before Disconnect, while the client still holds its connection state and slot.
    const bool inRoom = client->GetState() == MultiplayerClient::STATE_CONNECTED && client->GetUserId() > 0;
    if (inRoom)
        HostLine("user slot %d in the room at %s", client->GetUserId(), options.join.c_str());
    else if (client->GetState() != MultiplayerClient::STATE_CONNECTED)
        std::fprintf(stderr, "lumivox-host: no room answered at %s\n", options.join.c_str());
    else
        std::fprintf(stderr, "lumivox-host: the room at %s gave no slot\n", options.join.c_str());
    // An empty section, or one holding just a newline, counts as naming no project and prints
    // nothing.
    for (int section : {StateSync::WorldState::SECTION_OPENED_PROJECT, StateSync::WorldState::SECTION_ATTACHED_PROJECT})
    {
        std::string name;
        if (state != nullptr && state->GetSection(section, name) && !name.empty() && name != "\n")
            std::printf("lumivox-host: the room names the project \"%s\"\n", name.c_str());
    }
    // Reached on the failure paths as well, so the client is shut down even when no room answered.
    client->Disconnect();
    client->Deinit();
    return inRoom;
}
