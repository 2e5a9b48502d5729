#pragma once
// What a multiplayer client would send, read back: the pending update bytes applied to a
// fresh world state through the registered state processors.

#include <string>

#include "multiplayer/multiplayerclient.h"
#include "statesync/stateprocessorregister.h"
#include "statesync/worldstate.h"

namespace LvTest
{

// Applies the bytes to state (reset first); false when an item does not decode.
inline bool ApplySentItems(const std::string& bytes, StateSync::WorldState& state)
{
    state.Reset();
    SB::FileHandle items = StateSync::WorldState::ViewOf(bytes.data(), bytes.size());
    while (items.BytesLeft() > 0)
        if (!StateProcessorRegister::ProcessState(&state, items, false))
            return false;
    return true;
}

// A string section of what the client would send now ("<bad>" when it does not decode).
inline std::string SentSection(MultiplayerClient& client, int section)
{
    StateSync::WorldState state;
    if (!ApplySentItems(client.TakePendingUpdate(), state))
        return "<bad>";
    std::string text;
    state.GetSection(section, text);
    return text;
}

} // namespace LvTest
