#pragma once
// ServerInfo: one room server as a client sees it, filled by local discovery, by the room
// directory or by the host front end. A default record has address 0, empty texts and zero
// numbers.
//
// Thread safety: a plain value.

#include <cstdint>
#include <string>

struct ServerInfo
{
    // IPv4 address in host order (127.0.0.1 is 0x7f000001).
    uint32_t address = 0;
    // A private room's access code; empty for an open room.
    std::string accessCode;
    std::string name;
    // The room directory's region; empty from discovery.
    std::string region;
    // The server's processor hash, compared by the caller before joining.
    std::string procHash;
    // Users in the room (room directory only).
    int32_t userCount = 0;
    // Round-trip seconds, set by the host front end.
    double pingTime = 0.0;
};
