#pragma once
// MenuStateMachine is the stack of menu states the user steps through (start screen, the
// project list, the tools of an opened project). So far it holds what the card restore and
// the volume projects drive: resetting to the root, pushing states, the depth and top-menu
// tests, refreshing the tool menu after a project change, the dirty flag, and the wrist menu
// (its panel from "WristMenu.xml" with one check box per channel, tinted in the channel
// colours by WristChannelCheckboxes). Panel drawing, input and the other states are built
// with the menus subsystem.
//
// The root is the machine's base below every pushed state: PopToRoot empties the stack.
// Pushing a state creates it, builds it (the empty-project state installs a new, empty main
// VoxelProject with Core::SetProject, deleting the previous main and attached projects) and
// shares the menu state with the peers.
//
// Thread safety: none; engine (main) thread only.

#include <memory>
#include <string>
#include <vector>

class Core;
class VirtualDisplay;
class Toolchain;

namespace SB
{
class GUIElement;
}

class MenuState
{
public:
    explicit MenuState(Core* core) : m_core(core) {}
    virtual ~MenuState() = default;
    virtual void Build() {}
    virtual const char* GetName() const = 0;
    // The menu's id, shared with peers: start 0, main 1, configuration 2, volume action 3,
    // colour switch 4, transfer function 5, help 6; the empty-project state 0.
    virtual int GetMenuId() const { return 0; }

protected:
    Core* m_core;
};

class StartMenuState : public MenuState
{
public:
    using MenuState::MenuState;
    const char* GetName() const override { return "StartMenuState"; }
};

class MainMenuState : public MenuState
{
public:
    using MenuState::MenuState;
    const char* GetName() const override { return "MainMenuState"; }
    int GetMenuId() const override { return 1; }
};

// The volume action menu: render mode, palette, channels and the movie controls of the
// current volume. So far it counts the refreshes of its render controls, which projects ask
// for after they changed render settings themselves.
class DenseVoxelActionMenuState : public MenuState
{
public:
    static constexpr int MENU_ID = 3;
    using MenuState::MenuState;
    const char* GetName() const override { return "DenseVoxelActionMenuState"; }
    int GetMenuId() const override { return MENU_ID; }
    // Rebuilds the render-mode, palette and channel controls from the current project.
    void RefreshRenderControls() { ++m_renderControlRefreshes; }
    int GetRenderControlRefreshCount() const { return m_renderControlRefreshes; }

private:
    int m_renderControlRefreshes = 0;
};

// The transfer-function editor. While it is on top the volume keeps its histogram fresh.
class TransferFunctionMenuState : public MenuState
{
public:
    static constexpr int MENU_ID = 5;
    using MenuState::MenuState;
    const char* GetName() const override { return "TransferFunctionMenuState"; }
    int GetMenuId() const override { return MENU_ID; }
};

// Keeps the wrist menu's channel check boxes in the colours of the main project's channels.
class WristChannelCheckboxes
{
public:
    explicit WristChannelCheckboxes(Core* core) : m_core(core) {}
    // The wrist panel (not owned; null: none); a panel is recoloured at once.
    void SetPanel(SB::GUIElement* panel);
    SB::GUIElement* GetPanel() const { return m_panel; }
    // Tints "Checkbox" followed by i with channel i's colour (alpha 255) for every channel of
    // the main volume; nothing without a panel or a main volume, or while a volume is
    // attached.
    void Refresh();

private:
    Core* m_core;
    SB::GUIElement* m_panel = nullptr;
};

class EmptyProjectMenuState : public MenuState
{
public:
    using MenuState::MenuState;
    // Installs a new, initialised main volume project.
    void Build() override;
    const char* GetName() const override { return "EmptyProjectMenuState"; }
};

class MenuStateMachine
{
public:
    explicit MenuStateMachine(Core* core);
    ~MenuStateMachine();
    MenuStateMachine(const MenuStateMachine&) = delete;
    MenuStateMachine& operator=(const MenuStateMachine&) = delete;

    // Creates, builds and pushes a state of type T.
    template <class T> void PushState()
    {
        auto state = std::make_unique<T>(m_core);
        state->Build();
        m_states.push_back(std::move(state));
        ShareMenuState();
    }
    // Pops every pushed state.
    void PopToRoot();
    // Pops the top state; nothing on an empty stack.
    void PopState();
    // No state is pushed.
    bool IsAtRoot() const { return m_states.empty(); }
    // Exactly three (four) states are pushed.
    bool IsDepthThree() const { return m_states.size() == 3; }
    bool IsDepthFour() const { return m_states.size() == 4; }
    size_t GetDepth() const { return m_states.size(); }
    // The state on top; null on an empty stack.
    MenuState* GetTopState() const { return m_states.empty() ? nullptr : m_states.back().get(); }
    // The stack is not empty and its top state has that menu id.
    bool IsTopMenu(int menuId) const { return !m_states.empty() && m_states.back()->GetMenuId() == menuId; }
    // The top state when it is the volume action menu, else null.
    DenseVoxelActionMenuState* GetTopVolumeActionMenu() const;
    // The names of the pushed states, bottom first.
    std::vector<std::string> GetStateNames() const;

    // Refreshes the tool menu and the wrist menu for a project of that channel count.
    void RefreshToolMenu(int channelCount);
    // Releases the wrist panel; for more than one channel and no attached volume builds it
    // again from "WristMenu.xml" with the check boxes of the channels that exist (at most
    // four). Otherwise the wrist menu has no panel.
    void BuildWristMenu(int channelCount, bool attachedProject);
    SB::GUIElement* GetWristMenu() const { return m_wristMenu.get(); }
    int GetWristMenuBuildCount() const { return m_wristMenuBuilds; }
    WristChannelCheckboxes* GetWristCheckboxes() { return &m_wristCheckboxes; }
    int GetToolMenuChannelCount() const { return m_toolMenuChannelCount; }
    int GetToolMenuRefreshCount() const { return m_toolMenuRefreshes; }

    // Whether a menu covers the view (none until the menus are drawn).
    bool IsMenuOpen() const { return false; }
    // The menu mirrored from the user who drives the shared menu (0: none).
    void SetMirroredMenu(int menu) { m_mirroredMenu = menu; }
    int GetMirroredMenu() const { return m_mirroredMenu; }
    // Asks the menus to rebuild their panels in the next frame.
    void SetMenusDirty(bool dirty) { m_menusDirty = dirty; }
    bool GetMenusDirty() const { return m_menusDirty; }

    // Least form, until the menus draw: the display that mirrors the other users' menus and
    // radial menus (not owned; null: none).
    void InitWristMenus(VirtualDisplay* display) { m_wristMenuDisplay = display; }
    VirtualDisplay* GetWristMenuDisplay() const { return m_wristMenuDisplay; }

private:
    // Tells the peers which menu is shown (once the session publishes menus).
    void ShareMenuState() {}

    Core* m_core;
    std::vector<std::unique_ptr<MenuState>> m_states;
    std::unique_ptr<SB::GUIElement> m_wristMenu;
    WristChannelCheckboxes m_wristCheckboxes;
    int m_wristMenuBuilds = 0;
    int m_toolMenuChannelCount = 0;
    int m_toolMenuRefreshes = 0;
    int m_mirroredMenu = 0;
    bool m_menusDirty = false;
    VirtualDisplay* m_wristMenuDisplay = nullptr;

public:
    // --- Least form until the tool menu is built (menustatemachine.cpp, last block) -----
    // Selects the named tool for a hand (1 right, 0 left): the menu handler of the hand's
    // tool until then is suspended; the toolchain's tool of that name becomes the hand's
    // tool; when it has a menu handler, its panel is built (kept here until the tool menu
    // holds it) and attached on the hand's channel, and its receivers are registered under
    // the handler's channel mask. The name is kept as the hand's selection even without a
    // toolchain or such a tool (narration playback restores recorded names).
    void SelectTool(int hand, const std::string& toolName);
    const std::string& GetSelectedTool(bool right) const { return m_selectedTools[right ? 0 : 1]; }
    // Keeps the toolchain whose tools the menus select.
    void SetToolchain(std::shared_ptr<Toolchain> toolchain);
    const std::shared_ptr<Toolchain>& GetToolchain() const { return m_toolchain; }
    // Refreshes the unavailable tool names and each hand's menu handler (RefreshMenu).
    void RefreshToolMenu();
    // The hand's tool panel built by the last selection (null: none).
    SB::GUIElement* GetToolPanel(bool right) const { return m_toolPanels[right ? 0 : 1].get(); }

private:
    std::string m_selectedTools[2];
    std::shared_ptr<Toolchain> m_toolchain;
    std::unique_ptr<SB::GUIElement> m_toolPanels[2];
};
