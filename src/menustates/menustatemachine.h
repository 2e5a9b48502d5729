#pragma once
// MenuStateMachine is the stack of VR menu states (MenuState) and what surrounds them on the
// main VirtualDisplay: view 0 the top state's panel, 1 the tool bar, 2 the tool menu, 3 the
// wrist menu, 4 and 5 the left and right radial panels. On the remote-menu display (the
// Core's second display) it shows a display-only copy of the menu a presenting peer has
// open (view 0), that peer's tool bar and tool menu (1, 2) and other users' radial menus
// (6, 7), with the presenter's pointer rays.
//
// Stack. Only the top state is active. PushState<T> pauses the old top, pushes and builds
// the new state, connects its panel on channel 1 and publishes the menu; PopState
// disconnects the top, removes its bindings and receivers, calls Exit, keeps it for
// deletion at the next Update (a state may pop itself from its own handler) and resumes the
// state below; PopAll deletes every state at once, resuming and publishing nothing. The
// stack operations on an empty stack do nothing and the queries answer null or false: the
// close keys and the peers' updates can come at any time, also between PopAll and the next
// pushes.
//
// GUI channels (an element tree's widgets send on the channel it was connected with): 1 menu
// panels (states listen with 255), 2 tool bar and 4 tool menu (this machine listens with 6),
// 8 and 16 the right and left tool's panel, 32 the wrist menu (WristChannelCheckboxes).
//
// Publishing (MultiplayerClient): recording sends every top menu id (high byte 0) and the
// open flag (mask 0); connected, the presenter sends user id × 256 + menu id. The close keys
// are left and right Ctrl on release; they also work in "demoMode", which they clear around
// the call.
//
// Neighbours: the Core's InputManager, EventManager, displays, MultiplayerClient, world
// state, KeyFrameManager, NarrationPlayer and GeometryRenderer, each skipped when absent;
// the Toolchain and ToolFactory for the tool panels (menustatemachinetools.cpp).
//
// Thread safety: none; the engine thread only. Events are delivered synchronously.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "menustates/menustate.h"
#include "menustates/menustates.h"
#include "menustates/wristchannelcheckboxes.h"

class Core;
class InputManager;
class Toolchain;
class VirtualDisplay;

namespace SB
{
class Camera;
class GUIElement;
namespace VR
{
class FakeController;
}
} // namespace SB

class MenuStateMachine : public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    // Views of the main display and of the remote-menu display.
    enum View
    {
        VIEW_MENU = 0,
        VIEW_TOOLBAR = 1,
        VIEW_TOOLMENU = 2,
        VIEW_WRIST = 3,
        VIEW_LEFT_RADIAL = 4,
        VIEW_RIGHT_RADIAL = 5,
        VIEW_REMOTE_LEFT_RADIAL = 6,
        VIEW_REMOTE_RIGHT_RADIAL = 7,
    };
    // GUI channels.
    static constexpr uint8_t CHANNEL_MENU = 1;
    static constexpr uint8_t CHANNEL_TOOLBAR = 2;
    static constexpr uint8_t CHANNEL_TOOLMENU = 4;
    static constexpr uint8_t CHANNEL_RIGHT_TOOL = 8;
    static constexpr uint8_t CHANNEL_LEFT_TOOL = 16;
    static constexpr uint8_t CHANNEL_WRIST = 32;

    // The main display (may be null: nothing is drawn); loads the radial panels.
    explicit MenuStateMachine(VirtualDisplay* display);
    // Deletes every state bottom first (each disconnected and exited first).
    ~MenuStateMachine() override;
    MenuStateMachine(const MenuStateMachine&) = delete;
    MenuStateMachine& operator=(const MenuStateMachine&) = delete;

    // The second display, for the presenter's menu and other users' radial menus.
    void InitRemoteMenuDisplay(VirtualDisplay* display);
    // Keeps the Core, its InputManager and EventManager; binds the close keys; registers the
    // machine's GUI receiver (mask 6); creates the wrist check boxes.
    void Init(Core* core);

    // Creates a T owned by this machine, pauses the old top, pushes and builds T, connects its
    // panel on channel 1 and publishes the menu. Returns the new state.
    template <class T> T* PushState()
    {
        auto* state = new T(this);
        if (!m_states.empty())
            m_states.back()->Pause();
        m_states.push_back(state);
        state->Build();
        ConnectPanel(state);
        SyncMenuState();
        return state;
    }
    // Takes the top state off (deleted at the next Update) and resumes the new top; nothing
    // on an empty stack.
    void PopState();
    // Pops states while the top one shows a menu: the open menus close, each pop resuming and
    // publishing as PopState does.
    void PopOpenMenus();
    // Deletes every state at once; no Resume, nothing published.
    void PopAll();
    // The top's Close, then the open flag to peers; nothing on an empty stack.
    void CloseTopState();
    // Publishes the top's menu to peers; nothing on an empty stack.
    void SyncMenuState();

    MenuState* GetTopState() const { return m_states.empty() ? nullptr : m_states.back(); }
    bool IsTopMenu(int menuId) const { return !m_states.empty() && m_states.back()->GetMenuId() == menuId; }
    bool IsMenuOpen() const { return !m_states.empty() && m_states.back()->IsMenuOpen(); }
    bool IsAtRoot() const { return m_states.size() == 1; }
    bool IsDepthThree() const { return m_states.size() == 3; }
    bool IsDepthFour() const { return m_states.size() == 4; }
    size_t GetDepth() const { return m_states.size(); }
    // The top state when it is the volume action menu, else null.
    DenseVoxelActionMenuState* GetTopVolumeActionMenu() const;
    // The names of the states on the stack, bottom first.
    std::vector<std::string> GetStateNames() const;
    // States popped and not yet deleted.
    size_t GetPendingDeletions() const { return m_statesToDelete.size(); }

    // Per frame: the top's Update, the panels' layout, deferred deletions, tool buttons.
    void Update(float deltaSeconds);
    // Renders the panels into the display views (top panel, tool bar, tool menu, wrist,
    // radial panels), then the top's PreDrawGUI.
    void PreDrawGUI();
    // The watching side: lays out and renders the presenter's menu copy and its pointer rays.
    void PreDrawMirroredMenu();
    // Draws the main display in the current view, then the top's DrawGUI.
    void DrawGUI(SB::Camera* camera);
    // Draws the remote-menu display and other users' radial menus.
    void DrawRemoteMenus(SB::Camera* camera);
    // The first state from the top (the bottom one excepted) with a scene drawing draws.
    void NonGUIDraw();

    // The presenter's open menu: high byte user id, low byte menu id (0: none).
    void SetMirroredMenu(int value);
    int GetMirroredMenu() const { return m_mirrorValue; }
    MenuState* GetMirroredState() const { return m_mirroredState.get(); }
    int GetMirrorUserId() const { return m_mirrorUserId; }
    bool IsMirrorActive() const { return m_mirrorActive; }
    // The GUI actions of the tool bar and tool menu.
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override { OnEvent(action); }
    void OnEvent(const SB::BasicEvents::GUIAction& action);

    void SetMenusDirty(bool dirty) { m_toolsDirty = dirty; }
    bool GetMenusDirty() const { return m_toolsDirty; }
    // Stores the viewport record and hands it to the main display.
    void SetViewportSize(const std::array<int32_t, 4>& size);

    // Tool panels (menustatemachinetools.cpp).
    void SetToolchain(std::shared_ptr<Toolchain> toolchain);
    void BuildToolMenu(SB::EventManager* eventManager);
    void RefreshToolAvailability();
    // After a project was opened: the wrist menu, the tools' menu handlers, the hands' tools.
    void RefreshToolMenu(int channelCount);
    // The same for the channel count of the last refresh.
    void RefreshToolMenu() { RefreshToolMenu(m_toolMenuChannelCount); }
    // Puts the named tool on the hand and shows it in the tool menu; an unknown name is
    // logged and changes nothing.
    void SelectTool(bool right, const std::string& toolName);
    void PauseToolMenuHandler(bool right);
    void ShowMirroredTool(bool right);
    void SetRadialMenuGui(SB::GUIElement* panel, bool right);
    // The radial panel as loaded from "RadialMenu.xml" (null when it did not load); each
    // hand's radial menu component shows a copy of its own.
    const SB::GUIElement* GetRadialMenuTemplate() const { return m_radialPanels[0].get(); }
    void UpdateToolButton(SB::GUIElement* button);
    void UpdateMirroredToolButton(SB::GUIElement* button);
    SB::GUIElement* GetToolBar() const { return m_toolBar.get(); }
    SB::GUIElement* GetToolMenu() const { return m_toolMenu.get(); }
    SB::GUIElement* GetToolList() const { return m_toolList; }
    SB::GUIElement* GetRadialPanel(bool right) const { return right ? m_rightRadialPanel : m_leftRadialPanel; }
    int GetToolMenuChannelCount() const { return m_toolMenuChannelCount; }
    // The hand's tool: the toolchain's; without a toolchain the name last asked for ("" before
    // any; narration playback restores recorded names).
    const std::string& GetSelectedTool(bool right) const;
    const std::shared_ptr<Toolchain>& GetToolchain() const { return m_toolchain; }
    // The panel that the hand's tool's menu handler built for the tool menu (null: none).
    SB::GUIElement* GetToolPanel(bool right) const { return m_toolPanels[right ? 0 : 1]; }

    // The wrist menu (view 3): rebuilt for a project of channelCount channels; shown only
    // for more than one channel and no attached project.
    void BuildWristMenu(int channelCount, bool attachedProject);
    SB::GUIElement* GetWristMenu() const { return m_wristMenu.get(); }
    WristChannelCheckboxes* GetWristCheckboxes() const { return m_wristCheckboxes.get(); }

    Core* GetCore() const { return m_core; }
    InputManager* GetInputManager() const { return m_inputManager; }
    SB::EventManager* GetEventManager() const { return m_eventManager; }
    VirtualDisplay* GetDisplay() const { return m_display; }
    VirtualDisplay* GetRemoteDisplay() const { return m_remoteDisplay; }

private:
    // Connects a state's panel on channel 1 (states without a panel: nothing).
    void ConnectPanel(MenuState* state);
    // Disconnects the panel, removes the state's bindings and receivers, calls Exit.
    void DetachState(MenuState* state);
    // The close keys.
    void OnCloseKey();
    // The open flag of the top to peers, when connected or recording.
    void PublishMenuOpen();
    int GetClientState() const;
    int GetLocalUserId() const;
    // Lays a panel out for a view's surface, binds the view, draws it and its cursor.
    void RenderPanel(VirtualDisplay* display, int view, SB::GUIElement* panel, bool cursor);
    void LayoutPanel(VirtualDisplay* display, int view, SB::GUIElement* panel, float deltaSeconds);
    // Builds the display-only copy of menu menuId (1 to 6); false for other ids.
    bool CreateMirroredState(int menuId);
    void DrawPresenterRays();
    void DrawOtherUsersRadialMenus(SB::Camera* camera);
    // Removes the children of a tool menu's user-content element into m_elementsToDelete.
    void ClearUserContent(SB::GUIElement* content);
    // Shows a hand's tool (name label, icon, panel or description) in a tool menu.
    void ShowToolInMenu(SB::GUIElement* toolMenu, bool right, const std::string& toolName, bool connect);
    void ApplyToToolButtons(SB::GUIElement* list, void (MenuStateMachine::*update)(SB::GUIElement*));
    void UpdateButtonFor(SB::GUIElement* button, const std::string& rightTool, const std::string& leftTool);

    std::vector<MenuState*> m_states;
    std::vector<MenuState*> m_statesToDelete;
    InputManager* m_inputManager = nullptr;
    SB::EventManager* m_eventManager = nullptr;
    VirtualDisplay* m_display = nullptr;
    VirtualDisplay* m_remoteDisplay = nullptr;
    std::unique_ptr<WristChannelCheckboxes> m_wristCheckboxes;
    std::array<int32_t, 4> m_viewportSize{0, 0, 0, 0};
    bool m_topHadPanel = false;
    // Whether Update last saw a panel on the top state (it enables the display on changes only).
    bool m_menuPanelShown = false;
    Core* m_core = nullptr;

    std::unique_ptr<SB::GUIElement> m_toolBar;
    std::unique_ptr<SB::GUIElement> m_toolMenu;
    std::unique_ptr<SB::GUIElement> m_wristMenu;
    std::unique_ptr<SB::GUIElement> m_radialPanels[2]; // the loaded panel (left) and its copy (right)
    SB::GUIElement* m_leftRadialPanel = nullptr;       // not owned when set by a tool
    SB::GUIElement* m_rightRadialPanel = nullptr;
    std::shared_ptr<Toolchain> m_toolchain;
    SB::GUIElement* m_toolList = nullptr;
    std::vector<std::string> m_unavailableTools;
    bool m_toolsDirty = false;
    std::vector<SB::GUIElement*> m_elementsToDelete;
    int m_toolMenuChannelCount = 0;
    std::string m_selectedTools[2];
    SB::GUIElement* m_toolPanels[2] = {nullptr, nullptr}; // owned by the tool menu

    bool m_mirrorActive = false;
    bool m_mirrorPlaced = false;
    int m_mirrorUserId = 0;
    int m_mirrorValue = 0;
    std::string m_mirrorRightTool;
    std::string m_mirrorLeftTool;
    std::unique_ptr<MenuState> m_mirroredState;
    std::unique_ptr<SB::GUIElement> m_mirrorToolBar;
    std::unique_ptr<SB::GUIElement> m_mirrorToolMenu;

    // Other users' radial menus: proxies for the left and right hand, the hand transforms at
    // which each user's menu opened, and which were open at the last frame.
    std::shared_ptr<SB::VR::FakeController> m_remoteControllers[2];
    std::array<glm::mat4, 32> m_radialTransforms[2];
    uint32_t m_radialOpenBits[2] = {0, 0};
};
