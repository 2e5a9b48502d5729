#pragma once
// Every menu state of the stack. The configuration menu is still in its least form (an open
// menu without a panel that closes by popping itself); the others have headers of their own.
//
// Thread safety: none; the engine thread only.

#include "menustates/colorswitchmenustate.h"
#include "menustates/emptyprojectmenustate.h"
#include "menustates/helpmenustate.h"
#include "menustates/mainmenustate.h"
#include "menustates/menustate.h"
#include "menustates/meshreviewmenustate.h"
#include "menustates/startmenustate.h"
#include "menustates/transferfunctionmenustate.h"
#include "menustates/volumeactionmenustate.h"

// Least form of a panel menu that is not built yet: an open menu without a panel.
class LeastPanelMenuState : public MenuState
{
public:
    using MenuState::MenuState;
    void Build() override {}
    void Close() override { CloseByPopping(); }
    bool IsMenuOpen() const override { return true; }
};

// The configuration menu (least form).
class ConfigMenuState : public LeastPanelMenuState
{
public:
    static constexpr int MENU_ID = 2;
    using LeastPanelMenuState::LeastPanelMenuState;
    const char* GetName() const override { return "ConfigMenuState"; }
    int GetMenuId() const override { return MENU_ID; }
};
