#pragma once
// The host's options name a GUI action as "NAME[:PARAM]": the name before the first colon,
// the argument after it (empty without a colon), so an argument may hold colons of its own.

#include <string>

#include "sbframework/basicevents.h"

inline SB::BasicEvents::GUIAction ParseActionText(const std::string& text)
{
    SB::BasicEvents::GUIAction action;
    const size_t colon = text.find(':');
    action.action = text.substr(0, colon);
    if (colon != std::string::npos)
        action.argument = text.substr(colon + 1);
    return action;
}
