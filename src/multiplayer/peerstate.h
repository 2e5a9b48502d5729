#pragma once
// What a peer sends is applied through these, never straight through the state processor
// register: a peer can send any bytes, and an item whose type no processor reads is the
// peer's fault, not the engine's. Such an item is dropped with a warning naming the peer and
// the type (bounded like every line a peer can provoke), and it ends the items it came with,
// since the rest cannot be found without it. The register's own report of an unknown type
// stays for the engine's own items (narrations, local changes), where it is a bug.
//
// Thread safety: the callers' own (the client's and the room's threads); the warnings'
// limiter may be shared.

#include <cstdint>

#include "sbframework/sbfilesystem/filehandle.h"

namespace StateSync
{
class WorldState;
}

namespace PeerState
{

// The peer that sent an update: its IPv4 address and port in host order.
struct Peer
{
    uint32_t address = 0;
    uint16_t port = 0;
};

// True when a processor reads the type; otherwise warns that the peer's update was dropped.
bool KnownType(uint32_t type, Peer peer);

// Applies the item at the items' position as StateProcessorRegister::ProcessState does. False
// at the end of the items, for an unknown type (warned, 4 bytes read), or when nothing was
// applied.
bool ApplyItem(StateSync::WorldState* state, SB::FileHandle items, bool redirect, Peer peer);

} // namespace PeerState
