#pragma once
// StateProcessorRegister maps every state item type id to its processor, applies items to a
// world state (ProcessState) and computes the processor hash: the SHA-256 of the 92 type
// names in catalogue order followed by "11", as 64 lower-case hexadecimal characters. Rooms,
// clients and the room directory compare it to know that both sides read items alike.
//
// All state is static and shared by every instance: the map, the hash and a scratch world
// state that receives redirected global items. The statics are built before the first item
// is processed (one registry is constructed while the module loads, and ProcessState builds
// them if nobody has); constructing a registry again rebuilds the same map and hash, frees the
// processors it replaces and resets the scratch state.
//
// Thread safety: construct a registry only while no items are processed. ProcessState only
// reads the map and may run on any thread; the redirecting caller (the room server's thread)
// is the only one that touches the scratch state.

#include <cstdint>
#include <string>

#include "sbframework/sbfilesystem/filehandle.h"

namespace StateSync
{
class WorldState;
}

class StateProcessorRegister
{
public:
    // (Re)builds the map and the hash, then resets the scratch world state.
    StateProcessorRegister();

    // Applies one item: reads its u32 type id from the stream and lets the id's processor
    // read the value and change state (then state's changed flag is set). With redirect set,
    // a global item goes to the scratch state instead and state is untouched. The stream is
    // left after the item. Returns whether an item was applied: false when the stream ends
    // inside the id (nothing to apply) or the id is unknown (reported as "Unknown state
    // processor type", only the id consumed); either way the caller stops reading the stream,
    // whose rest cannot be told apart from garbage.
    static bool ProcessState(StateSync::WorldState* state, SB::FileHandle item, bool redirect);

    // Whether a processor exists for the type id.
    static bool IsRegistered(uint32_t type);
    // The 64 hexadecimal characters of the processor hash.
    static std::string GetProcessorHash();
    // The text hashed: the type names in catalogue order and "11" (1473 characters).
    static std::string GetHashInput();
    // The state that receives redirected global items.
    static StateSync::WorldState& GetScratchState();
};
