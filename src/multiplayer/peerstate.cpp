/*
 * Reads an item's type ahead of its processor, so that an unregistered type from a peer ends in a
 * rate-limited warning and a false return.
 */
#include "multiplayer/peerstate.h"

#include "network/socket.h"
#include "sbframework/sbloglimiter.h"
#include "statesync/stateprocessorregister.h"

namespace PeerState
{

bool KnownType(uint32_t type, Peer peer)
{
    if (StateProcessorRegister::IsRegistered(type))
        return true;
    static LogLimiter limiter;
    limiter.Print(LOG_WARNING, "Dropped a state update from %s:%u: unknown state processor type %u",
                  Network::ip2str(peer.address).c_str(), unsigned(peer.port), unsigned(type));
    return false;
}

bool ApplyItem(StateSync::WorldState* state, SB::FileHandle items, bool redirect, Peer peer)
{
    const uint64_t start = items.Tell();
    uint32_t type = 0;
    if (!items.ReadUInt(type))
        return false;
    if (!KnownType(type, peer))
        return false;
    // ProcessState is handed the item from its type id on, so the 4 bytes read for the check are
    // given back first.
    items.Seek(start);
    return StateProcessorRegister::ProcessState(state, items, redirect);
}

} // namespace PeerState
