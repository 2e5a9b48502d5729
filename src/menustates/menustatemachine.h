#pragma once
// MenuStateMachine is the stack of menu states the user steps through (start screen, the
// project list, the tools of an opened project). So far it holds what the card restore
// drives: resetting to the root, pushing the start, main and empty-project states, the depth
// test, and refreshing the tool menu after a project change. Panels, input and the other
// states are built with the menus subsystem.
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

class MenuState
{
public:
    explicit MenuState(Core* core) : m_core(core) {}
    virtual ~MenuState() = default;
    virtual void Build() {}
    virtual const char* GetName() const = 0;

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
    explicit MenuStateMachine(Core* core) : m_core(core) {}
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
    // Exactly three states are pushed.
    bool IsDepthThree() const { return m_states.size() == 3; }
    size_t GetDepth() const { return m_states.size(); }
    // The names of the pushed states, bottom first.
    std::vector<std::string> GetStateNames() const;

    // Refreshes the tool menu and the wrist menu for a project of that channel count.
    void RefreshToolMenu(int channelCount);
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

private:
    // Tells the peers which menu is shown (once the session publishes menus).
    void ShareMenuState() {}

    Core* m_core;
    std::vector<std::unique_ptr<MenuState>> m_states;
    int m_toolMenuChannelCount = 0;
    int m_toolMenuRefreshes = 0;
    int m_mirroredMenu = 0;
    bool m_menusDirty = false;
};
