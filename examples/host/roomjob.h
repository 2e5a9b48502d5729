#pragma once
// The host's room-server and room-directory options, as a front end uses the engine's room
// server and directory client:
//   --serve-room NAME     runs the engine's room server under NAME once the window is up (with
//                         --access-code CODE announced in discovery replies), joins it with the
//                         host's own client (as --join 127.0.0.1 would), shares the opened
//                         project with the room, and prints the room's clients at the end
//   --guests N            with --serve-room: after the frames, serves on until N guests have
//                         been in the room and have all left it (a guest that leaves falls
//                         silent and is dropped), at most GUEST_MINUTES
//   --rooms URL           lists the public rooms the room directory at URL (scheme, host and
//                         port) holds for this engine's processor hash
//   --find-room URL CODE  asks the room directory at URL for the private room of the access
//                         code
//
// Thread safety: runs on the engine's thread (manual mode).

#include <string>

class Core;
struct SessionJobOptions;

struct RoomJobOptions
{
    std::string serve;
    std::string rooms;
    std::string findURL;
    std::string findCode;
    int guests = 0;

    bool Requested() const { return !serve.empty() || !rooms.empty() || !findURL.empty(); }
};

// Reads one room option at argv[i]. Returns the number of arguments used (0 when argv[i] is
// none of them), or -1 when a value is missing (reported).
int ParseRoomArgument(int argc, char** argv, int i, RoomJobOptions& options);
void PrintRoomUsage();

// Before the frames: asks the directory, starts the room server (with the session's access
// code) and, unless the session joins a room of its own choice, joins it. False (said on the
// console) when the server cannot start.
bool StartRoomJob(const RoomJobOptions& options, const SessionJobOptions& session, Core& core);
// After the session joined: shares the opened project with the room.
void ShareOpenedProject(const RoomJobOptions& options, Core& core);
// How long --guests waits for the guests to come and go at most.
constexpr int GUEST_MINUTES = 5;

// Follows the room's clients for --guests: called once per frame, it tells whether the room
// still waits for its guests (fewer than N clients besides the host's own have been in it, or
// one still is).
class RoomGuestWatch
{
public:
    bool Waiting(const RoomJobOptions& options, Core& core);

private:
    size_t m_mostClients = 0;
};

// After the frames, before the session leaves: prints the room's clients, and leaves the room
// that StartRoomJob joined. False when that room gave no slot.
bool FinishRoomJob(const RoomJobOptions& options, const SessionJobOptions& session, Core& core);
