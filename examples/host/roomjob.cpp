/*
 * Looks up rooms in a directory and runs the engine's room server around the host's frames.
 * StartRoomJob does the lookups, starts the server and joins it; ShareOpenedProject then names the
 * open project to the room, RoomGuestWatch tells whether to keep serving, and FinishRoomJob prints
 * the clients and leaves. Server and client are fetched from Core at each stage, so little is
 * carried between stages besides the options. Joining and leaving go through JoinRoom and
 * LeaveRoom, and are skipped when the session names a room of its own.
 */
#include "roomjob.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "multiplayer/serversecretaryrelay.h"
#include "network/socket.h"
#include "projects/baseproject.h"
#include "sessionjob.h"
#include "statesync/stateprocessorregister.h"

namespace
{

// The directory's address for this run only (the user's settings file keeps its own).
void UseDirectory(const std::string& url)
{
    // The directory queries take no address argument, so this has to run before each of them.
    ConfigManager::m_variables.SetStringVariable(ServerSecretaryRelay::ADDRESS_SETTING, url);
}

// The session options that join the host's own room.
SessionJobOptions OwnRoom(const SessionJobOptions& session)
{
    // Works on a copy so that the caller's join stays empty, which StartRoomJob and FinishRoomJob
    // test. The access code is carried along, so the host's client presents the same code the
    // server was given.
    SessionJobOptions own = session;
    own.join = "127.0.0.1";
    return own;
}

} // namespace

// The result counts the option with its values: 2 for --guests, --serve-room and --rooms, 3 for
// --find-room.
int ParseRoomArgument(int argc, char** argv, int i, RoomJobOptions& options)
{
    const char* argument = argv[i];
    if (std::strcmp(argument, "--guests") == 0)
    {
        char* end = nullptr;
        const long guests = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
        // When the value is absent, strtol did not run and end is still null; the first test then
        // ends the condition before *end is read. Numbers too large for a long come back as
        // LONG_MAX and fail the upper bound.
        if (i + 1 >= argc || end == argv[i + 1] || *end != '\0' || guests < 1 || guests > 255)
        {
            std::fprintf(stderr, "lumivox-host: --guests needs a number of guests from 1 to 255\n");
            return -1;
        }
        options.guests = int(guests);
        return 2;
    }
    // The number of values the option takes, with 0 for an argument that is no room option.
    const int needed = std::strcmp(argument, "--find-room") == 0                                   ? 2
                       : std::strcmp(argument, "--serve-room") == 0 || std::strcmp(argument, "--rooms") == 0 ? 1
                                                                                                   : 0;
    if (needed == 0)
        return 0;
    // For --find-room at i = 1, argc must be at least 4 so that argv[2] and argv[3] exist. The
    // first value may not be empty, since an empty name or URL later reads as an option not given.
    if (i + needed >= argc || *argv[i + 1] == '\0')
    {
        std::fprintf(stderr, "lumivox-host: %s needs %s\n", argument, needed == 2 ? "URL and CODE" : "a value");
        return -1;
    }
    if (std::strcmp(argument, "--serve-room") == 0)
        options.serve = argv[i + 1];
    else if (std::strcmp(argument, "--rooms") == 0)
        options.rooms = argv[i + 1];
    else
    {
        options.findURL = argv[i + 1];
        options.findCode = argv[i + 2];
    }
    return needed + 1;
}

void PrintRoomUsage()
{
    std::printf("  --serve-room NAME [--access-code CODE]\n"
                "              run the engine's room server as NAME (on UDP port 80 and TCP ports 27028 on),\n"
                "              join it with this host, share the opened project, print the clients at the end\n"
                "  --guests N  with --serve-room: after the frames, serve on until N guests have been in\n"
                "              the room and have left it (a guest leaving is dropped after 10 s of silence)\n"
                "  --rooms URL list the public rooms of the room directory at URL (http://host:port)\n"
                "  --find-room URL CODE\n"
                "              ask the room directory at URL for the private room of the access code\n");
}

// The directory lookups only print and do not affect the result, which depends on the server and
// the join. Each lookup sets its own address first, so --rooms and --find-room may name different
// directories.
bool StartRoomJob(const RoomJobOptions& options, const SessionJobOptions& session, Core& core)
{
    if (!options.rooms.empty())
    {
        UseDirectory(options.rooms);
        const std::vector<ServerInfo> rooms = ServerSecretaryRelay::GetServerInfos();
        std::printf("lumivox-host: the directory lists %zu room(s)\n", rooms.size());
        for (const ServerInfo& room : rooms)
            std::printf("lumivox-host: room \"%s\" at %s, %s, %d user(s)%s\n", room.name.c_str(),
                        Network::ip2str(room.address).c_str(), room.region.c_str(), room.userCount,
                        room.procHash == StateProcessorRegister::GetProcessorHash() ? "" : ", incompatible");
    }
    if (!options.findURL.empty())
    {
        UseDirectory(options.findURL);
        const ServerInfo room = ServerSecretaryRelay::FindPrivateRoom(options.findCode);
        // The name "DNE" is how the lookup reports that no room was found, so it is tested before
        // any other field is used.
        if (room.name == "DNE")
            std::printf("lumivox-host: no room has the access code \"%s\"\n", options.findCode.c_str());
        else
            std::printf("lumivox-host: the access code \"%s\" opens room \"%s\" at %s%s\n", options.findCode.c_str(),
                        room.name.c_str(), Network::ip2str(room.address).c_str(),
                        room.procHash == StateProcessorRegister::GetProcessorHash() ? "" : " (incompatible)");
    }
    if (options.serve.empty())
        return true;
    MultiplayerServer* server = core.GetLocalServer();
    if (server == nullptr)
    {
        std::fprintf(stderr, "lumivox-host: this engine has no room server\n");
        return false;
    }
    // Set before Run, so the room has its code from the moment it starts.
    server->SetAccessCode(session.accessCode);
    if (!server->Run(options.serve))
    {
        std::fprintf(stderr, "lumivox-host: the room server could not start (is UDP port 80 free?)\n");
        return false;
    }
    std::printf("lumivox-host: serving room \"%s\"\n", options.serve.c_str());
    // If the session has a --join of its own, the host's client is left free for that room.
    return !session.join.empty() || JoinRoom(OwnRoom(session), core);
}

// Does nothing when no room is served, or when there is no client or open project, so callers need
// no checks. The room receives the project's name.
void ShareOpenedProject(const RoomJobOptions& options, Core& core)
{
    MultiplayerClient* client = core.GetMultiplayerClient();
    if (options.serve.empty() || client == nullptr || core.GetProject() == nullptr)
        return;
    client->UpdateOpenedProject(core.GetProject()->GetProjectName());
}

// Waits for a peak and then for the room to empty. With --guests 2 the peak must reach 3 clients
// at once, the host's own included; after that it waits until the count is back to 1. No time
// limit is applied here.
bool RoomGuestWatch::Waiting(const RoomJobOptions& options, Core& core)
{
    MultiplayerServer* server = core.GetLocalServer();
    if (options.serve.empty() || options.guests <= 0 || server == nullptr)
        return false;
    // The host's own client is one of the room's clients throughout.
    const size_t clients = server->GetClientInfo().size();
    // The peak only grows and is sampled once per call, so a guest who comes and goes between two
    // calls is not seen.
    m_mostClients = std::max(m_mostClients, clients);
    return m_mostClients < size_t(options.guests) + 1 || clients > 1;
}

bool FinishRoomJob(const RoomJobOptions& options, const SessionJobOptions& session, Core& core)
{
    MultiplayerServer* server = core.GetLocalServer();
    if (options.serve.empty() || server == nullptr)
        return true;
    const std::vector<MultiplayerServer::ClientInfo> clients = server->GetClientInfo();
    std::printf("lumivox-host: room \"%s\" has %zu client(s)\n", server->GetServerName().c_str(), clients.size());
    for (const MultiplayerServer::ClientInfo& info : clients)
        std::printf("lumivox-host: client %s:%d, loss %d %%\n", Network::ip2str(info.ip).c_str(), info.port, info.loss);
    // Mirrors the condition at the end of StartRoomJob, so only a room joined there is left here.
    return !session.join.empty() || LeaveRoom(OwnRoom(session), core);
}
