#pragma once
// StartMenuState is the root of the menu stack: no panel, menu id 0, not an open menu.
// Closing it (a Ctrl key, CloseTopState) places the display in front of the user again and
// opens the project list above it; in "demoMode" its Close does nothing.
//
// Thread safety: none; the engine thread only.

#include "menustates/menustate.h"

class StartMenuState : public MenuState
{
public:
    using MenuState::MenuState;
    void Build() override {}
    void Close() override;
    const char* GetName() const override { return "StartMenuState"; }
};
