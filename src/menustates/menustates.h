#pragma once
// The menu states whose panels come later, in their least form: their ids, whether they
// count as an open menu, and the calls other subsystems already make on them. Each closes by
// popping itself. The start, empty-project and main menu states have headers of their own.
//
// Thread safety: none; the engine thread only.

#include "menustates/emptyprojectmenustate.h"
#include "menustates/mainmenustate.h"
#include "menustates/menustate.h"
#include "menustates/startmenustate.h"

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

// The volume action menu: render mode, palette, channels and the movie controls of the
// current volume. So far it counts the refreshes of its render controls, which projects ask
// for after they changed render settings themselves (least form).
class DenseVoxelActionMenuState : public LeastPanelMenuState
{
public:
    static constexpr int MENU_ID = 3;
    using LeastPanelMenuState::LeastPanelMenuState;
    const char* GetName() const override { return "DenseVoxelActionMenuState"; }
    int GetMenuId() const override { return MENU_ID; }
    // Rebuilds the render-mode, palette and channel controls from the current project.
    void RefreshRenderControls() { ++m_renderControlRefreshes; }
    int GetRenderControlRefreshCount() const { return m_renderControlRefreshes; }

private:
    int m_renderControlRefreshes = 0;
};

// The colour switch menu (least form).
class ColorSwitchMenuState : public LeastPanelMenuState
{
public:
    static constexpr int MENU_ID = 4;
    using LeastPanelMenuState::LeastPanelMenuState;
    const char* GetName() const override { return "ColorSwitchMenuState"; }
    int GetMenuId() const override { return MENU_ID; }
};

// The transfer-function editor. While it is on top the volume keeps its histogram fresh
// (least form).
class TransferFunctionMenuState : public LeastPanelMenuState
{
public:
    static constexpr int MENU_ID = 5;
    using LeastPanelMenuState::LeastPanelMenuState;
    const char* GetName() const override { return "TransferFunctionMenuState"; }
    int GetMenuId() const override { return MENU_ID; }
};

// The help menu (least form).
class HelpMenuState : public LeastPanelMenuState
{
public:
    static constexpr int MENU_ID = 6;
    using LeastPanelMenuState::LeastPanelMenuState;
    const char* GetName() const override { return "HelpMenuState"; }
    int GetMenuId() const override { return MENU_ID; }
};
