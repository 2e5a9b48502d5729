#pragma once
// The host's room options, as a front end uses the engine's session client:
//   --discover            once the window is up, broadcasts a discovery on the local network,
//                         listens 300 ms (up to 3 s while no room has answered) and lists the
//                         rooms that answered (name, address, whether their processor hash is
//                         this engine's)
//   --join HOST           joins the room server at HOST (dotted IPv4 or a host name) once the
//                         window is up, runs the frames in the room and more until the room has
//                         given a slot and its world state (or fell silent), prints the user slot
//                         it got and each project the room names, and leaves at the end
//   --access-code CODE    the access code given with --join
//
// Thread safety: runs on the engine's thread (manual mode).

#include <string>

class Core;

struct SessionJobOptions
{
    bool discover = false;
    std::string join;
    std::string accessCode;

    bool Requested() const { return discover || !join.empty(); }
};

// Reads one room option at argv[i]. Returns the number of arguments used (0 when argv[i] is
// none of them), or -1 when a value is missing (reported).
int ParseSessionArgument(int argc, char** argv, int i, SessionJobOptions& options);
void PrintSessionUsage();

// --discover on the engine's client. False when the engine has none.
bool RunDiscovery(Core& core);
// --join: before the frames. False (said on the console) when HOST is not an address.
bool JoinRoom(const SessionJobOptions& options, Core& core);
// --join: whether the join is still under way: the client is in the room but has no slot or
// no world state of the room's yet. The client leaves by itself when the room stays silent.
bool JoinPending(const SessionJobOptions& options, Core& core);
// --join: after the frames: prints the slot and the named projects, then leaves. False when
// the room was lost or never gave a slot.
bool LeaveRoom(const SessionJobOptions& options, Core& core);
