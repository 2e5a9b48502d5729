/*
 * Drives a stack of menu states through each frame and mirrors menu state to and from multiplayer
 * peers. Update runs the top state, lays out the panels and then frees whatever was popped;
 * PreDrawGUI renders the panels into display views, and DrawGUI puts those views into the scene,
 * so a frame needs them in that order. The same data flows the other way for a watched presenter:
 * SetMirroredMenu builds a copy of the menu, PreDrawMirroredMenu feeds it from the shared world
 * state, and DrawRemoteMenus shows it on the second display. Outgoing changes pass through
 * PublishMenuOpen and SyncMenuState, which stay silent unless the client is connected or
 * recording.
 */
#include "menustates/menustatemachine.h"

#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "inputmanager/inputmanager.h"
#include "keyframes/keyframemanager.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sblog.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbvr/fakecontroller.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{

using WSBlock = StateSync::WorldState::StateBlock;

constexpr const char* RADIAL_MENU_FILE = "RadialMenu.xml";
// 2 | 4 = 6, which leaves out bit 1, so events of the menu panels go to the states and not to this
// receiver.
constexpr uint8_t MACHINE_MASK = MenuStateMachine::CHANNEL_TOOLBAR | MenuStateMachine::CHANNEL_TOOLMENU;
// The world-state version from which hand transforms are scene coordinates.
constexpr int32_t SCENE_HANDS_VERSION = 24;

} // namespace

MenuStateMachine::MenuStateMachine(VirtualDisplay* display) : m_display(display)
{
    m_radialPanels[0].reset(GUILoader::GetInstance().LoadDOC(RADIAL_MENU_FILE));
    // If the file does not load, both radial pointers stay null, and LayoutPanel and RenderPanel
    // skip null panels.
    if (m_radialPanels[0] != nullptr)
        m_radialPanels[1].reset(m_radialPanels[0]->Clone());
    // These are plain aliases of the owned panels; a tool may later point them at a panel owned
    // elsewhere, so they must never be deleted through.
    m_leftRadialPanel = m_radialPanels[0].get();
    m_rightRadialPanel = m_radialPanels[1].get();
    // A default-constructed array gives no defined matrix values, so each of the 32 slots per hand
    // starts as identity.
    for (auto& transforms : m_radialTransforms)
        transforms.fill(glm::mat4(1.0f));
}

MenuStateMachine::~MenuStateMachine()
{
    for (MenuState* state : m_states)
    {
        DetachState(state);
        delete state;
    }
    m_states.clear();
    // These were already detached and exited by PopState, so they are only deleted; a second
    // DetachState would call Exit twice.
    for (MenuState* state : m_statesToDelete)
        delete state;
    m_statesToDelete.clear();
    m_mirroredState.reset();
    for (SB::GUIElement* element : m_elementsToDelete)
        delete element;
    // The check boxes hold a raw pointer to the wrist panel, which as a member outlives this body,
    // so they are released before it.
    m_wristCheckboxes.reset();
    m_remoteControllers[0].reset();
    m_remoteControllers[1].reset();
    m_toolchain.reset();
    if (m_eventManager != nullptr)
        m_eventManager->RemoveReceiver<SB::BasicEvents::GUIAction>(this);
}

void MenuStateMachine::InitRemoteMenuDisplay(VirtualDisplay* display)
{
    m_remoteDisplay = display;
    // Index 0 is the left hand and 1 the right, the order in which DrawOtherUsersRadialMenus
    // indexes its sides.
    m_remoteControllers[0] = std::make_shared<SB::VR::FakeController>("left", 0);
    m_remoteControllers[1] = std::make_shared<SB::VR::FakeController>("right", 1);
}

void MenuStateMachine::Init(Core* core)
{
    m_core = core;
    m_inputManager = core != nullptr ? core->GetInputManager() : nullptr;
    m_eventManager = core != nullptr ? core->GetEventManager() : nullptr;
    if (m_inputManager != nullptr)
        for (int32_t key : {int32_t(SB::BasicEvents::KEY_LEFT_CONTROL), int32_t(SB::BasicEvents::KEY_RIGHT_CONTROL)})
            m_inputManager->AddFunctionBinding(key, KeyBinding::FLAG_RELEASE, this, [this]() { OnCloseKey(); });
    if (m_eventManager != nullptr)
        m_eventManager->AddReceiver<SB::BasicEvents::GUIAction>(this, MACHINE_MASK);
    m_wristCheckboxes = std::make_unique<WristChannelCheckboxes>(core);
}

void MenuStateMachine::ConnectPanel(MenuState* state)
{
    // A state that pushed another menu over itself while it was built stays disconnected
    // until it is resumed.
    if (state != GetTopState())
        return;
    if (state->GetPanel() != nullptr && m_eventManager != nullptr)
        state->GetPanel()->AttachEvents(m_eventManager, CHANNEL_MENU);
}

// Shared by the pops, the destructor and the replacement of the mirrored copy. It cuts off panel
// events, key bindings and receivers before Exit, so no event or key reaches a state that has
// left. It does not delete; the caller decides when.
void MenuStateMachine::DetachState(MenuState* state)
{
    if (state->GetPanel() != nullptr)
        state->GetPanel()->DetachEvents();
    if (m_inputManager != nullptr)
        m_inputManager->RemoveBindings(state);
    // The cast to const void* yields the address of the complete object. With multiple inheritance
    // a MenuState pointer can hold a different address, and a lookup by that one would not find
    // receivers registered under the full object.
    if (m_eventManager != nullptr)
        m_eventManager->RemoveReceiverFromAll(dynamic_cast<const void*>(state));
    state->Exit();
}

void MenuStateMachine::PopState()
{
    if (m_states.empty())
        return;
    MenuState* top = m_states.back();
    DetachState(top);
    // Deletion waits because the caller may be a method of this very state, which still has to
    // return through the object.
    m_statesToDelete.push_back(top);
    m_states.pop_back();
    // The state below resumes before anything is published, so peers get the state that is now on
    // top.
    if (!m_states.empty())
        m_states.back()->Resume();
    // When the last state is popped, SyncMenuState returns at once on the empty stack, so this
    // call is what records the flag as closed. While connected, Update sends the flag when it
    // differs from the shared mask.
    if (GetClientState() == MultiplayerClient::STATE_RECORDING)
        PublishMenuOpen();
    SyncMenuState();
}

void MenuStateMachine::PopOpenMenus()
{
    // Ends on an empty stack too, since IsMenuOpen is false there. States below the first one
    // without an open menu are left alone, even if they show a menu themselves.
    while (IsMenuOpen())
        PopState();
}

void MenuStateMachine::PopAll()
{
    while (!m_states.empty())
    {
        MenuState* top = m_states.back();
        DetachState(top);
        m_states.pop_back();
        // Deletes at once, unlike PopState, so this must not be reached from a method of a state
        // that is on the stack. States already waiting in m_statesToDelete are not touched.
        delete top;
    }
}

void MenuStateMachine::CloseTopState()
{
    if (m_states.empty())
        return;
    // Close leaves the outcome to the state, which may pop itself, so the flag is published
    // afterwards from whatever is on top then.
    m_states.back()->Close();
    PublishMenuOpen();
}

void MenuStateMachine::OnCloseKey()
{
    if (m_states.empty())
        return;
    // The old value is kept so that the flag is put back only if it was set; a user outside demo
    // mode does not end up in it.
    const bool demo = ConfigManager::GetBoolVariable("demoMode");
    if (demo)
        ConfigManager::SetBoolVariable("demoMode", false);
    m_states.back()->Close();
    PublishMenuOpen();
    if (demo)
        ConfigManager::SetBoolVariable("demoMode", true);
}

// A missing core or client reads as not connected. Callers rely on this: once they have seen
// connected or recording, they use m_core and the client without a null check.
int MenuStateMachine::GetClientState() const
{
    const MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    return client != nullptr ? client->GetState() : MultiplayerClient::STATE_NOT_CONNECTED;
}

// The fallback of -1 can never equal a user id taken from a byte of the world state, so without a
// client nobody counts as the presenter.
int MenuStateMachine::GetLocalUserId() const
{
    const MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    return client != nullptr ? client->GetUserId() : -1;
}

void MenuStateMachine::PublishMenuOpen()
{
    const int state = GetClientState();
    if (state != MultiplayerClient::STATE_CONNECTED && state != MultiplayerClient::STATE_RECORDING)
        return;
    const StateSync::WorldState* world = m_core->GetWorldState();
    // The mask has one bit per user. The current value goes along with the local flag, and 0
    // stands in when there is no world state.
    const uint32_t mask = world != nullptr ? world->GetBlockValue<uint32_t>(WSBlock::ARE_MENUS_OPEN) : 0;
    m_core->GetMultiplayerClient()->UpdateAreMenusOpen(mask, IsMenuOpen());
}

void MenuStateMachine::SyncMenuState()
{
    if (m_states.empty())
        return;
    MenuState* top = m_states.back();
    const int state = GetClientState();
    MultiplayerClient* client = m_core != nullptr ? m_core->GetMultiplayerClient() : nullptr;
    if (state == MultiplayerClient::STATE_RECORDING)
    {
        client->UpdateNarrationMenuState(PublishedMenuId(0, top->GetMenuId()));
        client->UpdateAreMenusOpen(0, top->IsMenuOpen());
    }
    else if (state == MultiplayerClient::STATE_CONNECTED)
    {
        const StateSync::WorldState* world = m_core->GetWorldState();
        // The high byte names the presenter: 0x0302 gives user 3 with menu 2. Without a world
        // state -1 is used. Only the presenter may write this block, otherwise each connected
        // user's menu would replace the presenter's.
        const int presenter = world != nullptr ? world->GetBlockValue<uint16_t>(WSBlock::NARRATION_MENU_STATE) >> 8 : -1;
        const int userId = client->GetUserId();
        if (userId == presenter)
            client->UpdateNarrationMenuState(PublishedMenuId(userId, top->GetMenuId()));
    }
}

DenseVoxelActionMenuState* MenuStateMachine::GetTopVolumeActionMenu() const
{
    // The id is checked first and the cast after it, so the result is also null if a state reports
    // this id but has another type.
    return IsTopMenu(DenseVoxelActionMenuState::MENU_ID) ? dynamic_cast<DenseVoxelActionMenuState*>(GetTopState())
                                                          : nullptr;
}

std::vector<std::string> MenuStateMachine::GetStateNames() const
{
    std::vector<std::string> names;
    for (const MenuState* state : m_states)
        names.emplace_back(state->GetName());
    return names;
}

void MenuStateMachine::SetViewportSize(const std::array<int32_t, 4>& size)
{
    m_viewportSize = size;
    // Over the window the top state's panel takes the size of the view it is drawn into.
    if (m_display != nullptr)
        m_display->SetScreenSize(SB::ScreenBufferSizes{size[0], size[1], size[2], size[3]});
}

// Layout only, and only for visible views. RenderPanel draws later with the sizes set here, so a
// panel must pass through this before its first drawing.
void MenuStateMachine::LayoutPanel(VirtualDisplay* display, int view, SB::GUIElement* panel, float deltaSeconds)
{
    if (display == nullptr || panel == nullptr || !display->IsViewVisible(view))
        return;
    panel->Update(display->GetSurface(view), deltaSeconds, true);
}

void MenuStateMachine::Update(float deltaSeconds)
{
    if (m_states.empty())
        return;
    m_states.back()->Update(deltaSeconds);
    // The top may have popped itself or pushed another state in its Update.
    MenuState* top = GetTopState();
    if (m_display != nullptr)
    {
        // The array index is the view number, so the order must match the View enum. The top is
        // read again after its Update, since a popped state's panel must not be laid out in place
        // of the new top's.
        SB::GUIElement* panels[6] = {top != nullptr ? top->GetPanel() : nullptr,
                                     m_toolBar.get(),
                                     m_toolMenu.get(),
                                     m_wristMenu.get(),
                                     m_leftRadialPanel,
                                     m_rightRadialPanel};
        for (int view = 0; view < 6; ++view)
            LayoutPanel(m_display, view, panels[view], deltaSeconds);
        // Switch the display only when the menus' own panel comes or goes: other owners (a
        // presenter's panel, the tablet) may have enabled it while no menu panel is shown.
        const bool panelShown = top != nullptr && top->GetPanel() != nullptr;
        if (panelShown != m_menuPanelShown)
            m_display->SetEnabled(panelShown);
        m_menuPanelShown = panelShown;
    }
    // Runs after the top's Update has returned, so no popped state is still executing there.
    // Popping C and then B from A, B, C leaves the list C, B; walking it backwards deletes B
    // first, the same bottom-first order as in the destructor.
    for (auto it = m_statesToDelete.rbegin(); it != m_statesToDelete.rend(); ++it)
        delete *it;
    m_statesToDelete.clear();
    ApplyToToolButtons(m_toolList, &MenuStateMachine::UpdateToolButton);
    // Widgets taken out of a tool menu are collected by ClearUserContent and freed here, not at
    // the moment they are removed.
    for (SB::GUIElement* element : m_elementsToDelete)
        delete element;
    m_elementsToDelete.clear();
    if (m_toolsDirty)
        RefreshToolAvailability();
    // The stack is tested again because the top's Update may have popped the last state.
    if (GetClientState() == MultiplayerClient::STATE_CONNECTED && !m_states.empty())
    {
        const StateSync::WorldState* world = m_core->GetWorldState();
        const uint32_t mask = world != nullptr ? world->GetBlockValue<uint32_t>(WSBlock::ARE_MENUS_OPEN) : 0;
        const int userId = GetLocalUserId();
        const bool open = IsMenuOpen();
        // Sends only on a difference, so a steady state causes no traffic. For user 3 and mask 8,
        // (8 >> 3) & 1 is 1: an open menu sends nothing, a closed one does. The range check keeps
        // the shift within the 32 bits.
        if (userId >= 0 && userId < 32 && open != (((mask >> userId) & 1u) != 0))
            m_core->GetMultiplayerClient()->UpdateAreMenusOpen(mask, open);
    }
}

// Draws one panel into the frame buffer of its view, for the main and the remote display alike. No
// layout happens here; the panel's Update must have run for this surface.
void MenuStateMachine::RenderPanel(VirtualDisplay* display, int view, SB::GUIElement* panel, bool cursor)
{
    if (display == nullptr || panel == nullptr || !display->IsViewVisible(view) || display->GetFrameBuffer(view) == nullptr)
        return;
    display->Bind(view);
    panel->Draw(display->GetProjectionMatrix(view), true);
    // The text is flushed while the view is still bound, so it lands in this frame buffer, and
    // before the cursor, so the cursor is drawn over it.
    TextEngine::GetInstance().Flush();
    if (cursor)
        display->DrawCursor(view);
    display->UnBind();
}

void MenuStateMachine::PreDrawGUI()
{
    if (m_states.empty())
        return;
    MenuState* top = m_states.back();
    if (top->GetPanel() != nullptr)
    {
        // Fires only on the change from no panel to a panel, not on each frame that shows one;
        // m_topHadPanel carries that from frame to frame.
        if (!m_topHadPanel && m_display != nullptr)
            m_display->TrigerFadeOut();
        RenderPanel(m_display, VIEW_MENU, top->GetPanel(), true);
        RenderPanel(m_display, VIEW_TOOLBAR, m_toolBar.get(), true);
        RenderPanel(m_display, VIEW_TOOLMENU, m_toolMenu.get(), true);
        m_topHadPanel = true;
    }
    else
        m_topHadPanel = false;
    // The wrist and radial panels do not depend on the top state having a panel, while the tool
    // bar and tool menu above are rendered only together with it.
    RenderPanel(m_display, VIEW_WRIST, m_wristMenu.get(), true);
    RenderPanel(m_display, VIEW_LEFT_RADIAL, m_leftRadialPanel, false);
    RenderPanel(m_display, VIEW_RIGHT_RADIAL, m_rightRadialPanel, false);
    top->PreDrawGUI();
    // The menu's placement is sent on each frame while it is open, because the user can move it.
    // Recording always sends it; when connected only the presenter does, by the same high byte
    // test as in SyncMenuState.
    if (top->IsMenuOpen() && m_display != nullptr)
    {
        const int state = GetClientState();
        bool publish = state == MultiplayerClient::STATE_RECORDING;
        if (state == MultiplayerClient::STATE_CONNECTED)
        {
            const StateSync::WorldState* world = m_core->GetWorldState();
            publish = world != nullptr && GetLocalUserId() == (world->GetBlockValue<uint16_t>(WSBlock::NARRATION_MENU_STATE) >> 8);
        }
        if (publish)
            m_core->GetMultiplayerClient()->UpdateNarrationMenuTransform(m_display->GetHandleObjectTransfrom());
    }
}

void MenuStateMachine::DrawGUI(SB::Camera* camera)
{
    if (m_states.empty())
        return;
    MenuState* top = m_states.back();
    if (m_display != nullptr)
    {
        // Without a panel the display is still drawn if it has a handle menu, with the second
        // argument false.
        if (top->GetPanel() != nullptr)
            m_display->Draw(camera, true);
        else if (m_display->HasHandleMenu())
            m_display->Draw(camera, false);
    }
    top->DrawGUI();
}

void MenuStateMachine::NonGUIDraw()
{
    // Counting from the size down to 2 and using i - 1 avoids wrapping the unsigned index: with
    // three states it asks index 2, then 1, and never the bottom one. The first that has a drawing
    // ends the search.
    for (size_t i = m_states.size(); i > 1; --i)
    {
        MenuState* state = m_states[i - 1];
        if (state->HasNonGUIDraw())
        {
            state->NonGUIDraw();
            return;
        }
    }
}

bool MenuStateMachine::CreateMirroredState(int menuId)
{
    MenuState* copy = nullptr;
    switch (menuId)
    {
    case MainMenuState::MENU_ID:
        copy = new MainMenuState(this);
        break;
    case ConfigMenuState::MENU_ID:
        copy = new ConfigMenuState(this);
        break;
    case DenseVoxelActionMenuState::MENU_ID:
        copy = new DenseVoxelActionMenuState(this);
        break;
    case ColorSwitchMenuState::MENU_ID:
        copy = new ColorSwitchMenuState(this);
        break;
    case TransferFunctionMenuState::MENU_ID:
        copy = new TransferFunctionMenuState(this);
        break;
    case HelpMenuState::MENU_ID:
        copy = new HelpMenuState(this);
        break;
    default:
        // Returns before the old copy is touched, so on an unknown id, 0 included, the caller has
        // to remove it.
        return false;
    }
    // The old copy goes first: it may hold receivers and bindings of the same kinds.
    if (m_mirroredState != nullptr)
        DetachState(m_mirroredState.get());
    m_mirroredState.reset(copy);
    copy->Build();
    // The copy is never on the stack, so it is not the top state and ConnectPanel returns without
    // attaching its panel. That keeps clicks on a watched menu from acting as local input.
    ConnectPanel(copy);
    copy->Pause();
    return true;
}

void MenuStateMachine::SetMirroredMenu(int value)
{
    m_mirrorValue = value;
    // 0x0305 splits into user 3 and menu 5.
    const int userId = (value >> 8) & 0xFF;
    const int menuId = value & 0xFF;
    // A new presenter, or a menu opening after none was open, forgets the shown tool names. The
    // next PreDrawMirroredMenu then sees them as changed and fills the mirrored tool menu again.
    if (userId != m_mirrorUserId || (menuId != 0 && !m_mirrorActive))
    {
        m_mirrorRightTool.clear();
        m_mirrorLeftTool.clear();
        m_mirrorUserId = userId;
    }
    m_mirrorActive = menuId != 0;
    // The same menu keeps its copy and the state built up in it, even when the presenter changes.
    if (m_mirroredState != nullptr && m_mirroredState->GetMenuId() == menuId)
        return;
    // Reached with an existing copy when the id is 0 or has no copy type; a successful creation
    // has already replaced the old one.
    if (!CreateMirroredState(menuId) && m_mirroredState != nullptr)
    {
        DetachState(m_mirroredState.get());
        m_mirroredState.reset();
    }
}

void MenuStateMachine::DrawPresenterRays()
{
    const StateSync::WorldState* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    GeometryRenderer* geometry = m_core != nullptr ? m_core->GetGeometryRenderer() : nullptr;
    const SB::VRWorldTransform* vrWorld = m_core != nullptr ? m_core->GetVRWorldTransform() : nullptr;
    // A non-null world also proves that m_core is set, which the lines below depend on. The user
    // id is limited to the 32 slots of the transform blocks.
    if (world == nullptr || m_remoteDisplay == nullptr || m_mirrorUserId < 0 || m_mirrorUserId >= 32)
        return;
    const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    const bool capturing = keyFrames != nullptr && keyFrames->GetIsCapturing() &&
                           !ConfigManager::GetBoolVariable("RenderToolsForScreenshot");
    const bool sceneHands = world->GetVersion() >= SCENE_HANDS_VERSION;
    // The colour is scaled by 255 because the vertices take integer channels: 0.5 becomes 127.
    const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("Accent") * 255.0f;
    // Hand index 0 is the right hand (the second transforms), 1 the left (the first).
    const uint32_t offsets[2] = {WSBlock::SECOND_HAND_TRANSFORMS, WSBlock::FIRST_HAND_TRANSFORMS};
    for (int hand = 0; hand < 2; ++hand)
    {
        // A matrix takes 16 floats of 4 bytes, so slots lie 64 bytes apart and user 3 starts 192
        // bytes into the block. Column 3 is the position, and the negated column 2 points forward.
        const glm::mat4 M = world->GetBlockValue<glm::mat4>(offsets[hand] + 64u * uint32_t(m_mirrorUserId));
        glm::vec3 origin(M[3]);
        glm::vec3 direction = -glm::vec3(M[2]);
        // For scene coordinates the pointer's offset from the hand is rotated and added in the
        // space of the inverse transform, then the sum is carried back to the scene. The tilt
        // turns the forward axis to match the pointer. Older states use the raw matrix as it is.
        if (sceneHands && vrWorld != nullptr)
        {
            const glm::mat3 rotation(vrWorld->InverseTransformMatrix(M));
            const glm::vec3 offset(0.0f, -0.03804136f, 0.07037652f);
            origin = vrWorld->TransformPoint(rotation * offset + vrWorld->InverseTransformPoint(glm::vec3(M[3])));
            direction = -(glm::mat3(M) * glm::mat3(SB::VR::IController::PointerTilt()))[2];
        }
        const MenuViewIntersection hit = m_remoteDisplay->GetIntersection(origin, direction, hand);
        // A ray is drawn only when it hits a display view, and it ends at the hit.
        if (hit.distance > 0.0f && !capturing && geometry != nullptr)
        {
            geometry->AddVertex(origin + 0.05f * direction, 0.002f, int(accent.r), int(accent.g), int(accent.b), int(accent.a));
            geometry->AddVertex(origin + hit.distance * direction, 0.002f, int(accent.r), int(accent.g), int(accent.b),
                                int(accent.a));
            geometry->EndLines();
        }
    }
}

void MenuStateMachine::PreDrawMirroredMenu()
{
    if (m_mirroredState == nullptr || !m_mirrorActive)
    {
        // An inactive mirror clears the flag, so the first frame of the next menu takes the
        // unplaced branch below; the presenter's transform is read from the frame after it.
        m_mirrorPlaced = m_mirrorActive;
        return;
    }
    // The presenter already sees the real menu on the main display.
    if (m_mirrorUserId == GetLocalUserId())
        return;
    const StateSync::WorldState* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    if (m_remoteDisplay != nullptr)
    {
        if (m_mirrorPlaced)
        {
            if (world != nullptr)
                m_remoteDisplay->SetHandleObjectTransform(world->GetBlockValue<glm::mat4>(WSBlock::NARRATION_MENU_TRANSFORM));
            DrawPresenterRays();
        }
        else
            m_remoteDisplay->SetHandleObjectTransform(glm::mat4(1.0f) * 0.001f);
    }
    if (world != nullptr && m_mirrorUserId >= 0 && m_mirrorUserId < 32)
    {
        std::vector<std::string> right;
        std::vector<std::string> left;
        world->GetSection(StateSync::WorldState::SECTION_SECOND_TOOL_NAMES, right);
        world->GetSection(StateSync::WorldState::SECTION_FIRST_TOOL_NAMES, left);
        const size_t u = size_t(m_mirrorUserId);
        bool changed = false;
        // The list may be shorter than the user's slot, and an empty name means nothing to show,
        // so in both cases the last tool stays. Comparing with the remembered name limits the
        // rebuilding of the tool panel to real changes.
        if (u < right.size() && !right[u].empty() && right[u] != m_mirrorRightTool)
        {
            m_mirrorRightTool = right[u];
            ShowMirroredTool(true);
            changed = true;
        }
        if (u < left.size() && !left[u].empty() && left[u] != m_mirrorLeftTool)
        {
            m_mirrorLeftTool = left[u];
            ShowMirroredTool(false);
            changed = true;
        }
        if (changed && m_mirrorToolBar != nullptr)
            ApplyToToolButtons(m_mirrorToolBar->FindChild("ToolList"), &MenuStateMachine::UpdateMirroredToolButton);
    }
    m_mirrorPlaced = true;
    if (m_mirroredState->GetPanel() == nullptr)
    {
        // A copy without a panel is rebuilt from scratch each frame until one loads.
        const int menuId = m_mirroredState->GetMenuId();
        // The copy must be gone before SetMirroredMenu is called, or its check for an equal menu
        // id would return early and keep the copy without a panel. The id is read beforehand for
        // the same reason.
        DetachState(m_mirroredState.get());
        m_mirroredState.reset();
        SetMirroredMenu(PublishedMenuId(m_mirrorUserId, menuId));
    }
    if (m_remoteDisplay == nullptr || m_mirroredState == nullptr)
        return;
    SB::GUIElement* panels[3] = {m_mirroredState->GetPanel(), m_mirrorToolBar.get(), m_mirrorToolMenu.get()};
    for (int view = 0; view < 3; ++view)
    {
        if (panels[view] == nullptr || m_remoteDisplay->GetFrameBuffer(view) == nullptr)
            continue;
        // This method gets no frame time, so the copies advance by a fixed step on each call.
        panels[view]->Update(m_remoteDisplay->GetSurface(view), 0.1f, true);
        RenderPanel(m_remoteDisplay, view, panels[view], true);
    }
}

void MenuStateMachine::DrawRemoteMenus(SB::Camera* camera)
{
    if (m_remoteDisplay != nullptr && m_mirrorActive && m_mirrorUserId != GetLocalUserId())
        m_remoteDisplay->Draw(camera, true);
    const int state = GetClientState();
    const NarrationPlayer* narration = m_core != nullptr ? m_core->GetNarrationPlayer() : nullptr;
    const bool playing = narration != nullptr && narration->GetState() == NarrationPlayer::STATE_PLAYING;
    // Other users' radial menus also appear during playback without a connection, since the world
    // state then supplies their hands and open flags.
    if (state == MultiplayerClient::STATE_CONNECTED || state == MultiplayerClient::STATE_PAUSED || playing)
        DrawOtherUsersRadialMenus(camera);
}

void MenuStateMachine::DrawOtherUsersRadialMenus(SB::Camera* camera)
{
    const StateSync::WorldState* world = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    const SB::VRWorldTransform* vrWorld = m_core->GetVRWorldTransform();
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    if (world == nullptr || m_remoteDisplay == nullptr || client == nullptr || m_remoteControllers[0] == nullptr)
        return;
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    const bool playing = narration != nullptr && narration->GetState() == NarrationPlayer::STATE_PLAYING;
    const uint32_t slots = client->GetClientSlots();
    const uint32_t open[2] = {world->GetBlockValue<uint32_t>(WSBlock::ARE_LEFT_RADIAL_MENUS_OPEN),
                              world->GetBlockValue<uint32_t>(WSBlock::ARE_RIGHT_RADIAL_MENUS_OPEN)};
    const uint32_t hands[2] = {WSBlock::FIRST_HAND_TRANSFORMS, WSBlock::SECOND_HAND_TRANSFORMS};
    const uint32_t selections[2] = {WSBlock::LEFT_RADIAL_MENU_SELECTION, WSBlock::RIGHT_RADIAL_MENU_SELECTION};
    // One pair of controller proxies and one pair of views serve all users. Each user's hands and
    // menus must therefore be set and drawn within the same pass, before the next user overwrites
    // them.
    for (int u = 0; u < 32; ++u)
    {
        const uint32_t bit = 1u << u;
        const bool occupied = (slots & bit) != 0 && u != client->GetUserId();
        // Empty slots and the local user are skipped, except that slot 0 is shown during playback
        // whatever the client's slots say.
        if (!occupied && !(u == 0 && playing))
            continue;
        for (int side = 0; side < 2; ++side) // 0 left, 1 right
        {
            const glm::mat4 M = world->GetBlockValue<glm::mat4>(hands[side] + 64u * uint32_t(u));
            // The hand's transform is taken only at the step from closed to open, so the menu
            // stays where it opened while the hand moves on to make a selection.
            if ((open[side] & bit) != 0 && (m_radialOpenBits[side] & bit) == 0)
                m_radialTransforms[side][size_t(u)] = M;
            // Replaces this user's bit alone: with 0101 stored, user 1 and that bit now open, the
            // result is 0111. It must follow the comparison above, which needs the previous value.
            m_radialOpenBits[side] = (m_radialOpenBits[side] & ~bit) | (open[side] & bit);
            glm::mat4 rotation = vrWorld != nullptr ? vrWorld->InverseTransformMatrix(M) : M;
            // Position and orientation are handed over separately, so the translation is removed
            // from the matrix used as orientation.
            rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
            m_remoteControllers[side]->SetPosition(vrWorld != nullptr ? vrWorld->InverseTransformPoint(glm::vec3(M[3]))
                                                                      : glm::vec3(M[3]));
            m_remoteControllers[side]->SetOrientation(rotation);
            const int view = side == 0 ? VIEW_REMOTE_LEFT_RADIAL : VIEW_REMOTE_RIGHT_RADIAL;
            const bool visible = (open[side] & bit) != 0;
            m_remoteDisplay->SetViewVisible(view, visible);
            // The block holds one byte per user, so the slot number is the byte offset.
            const int selection = open[side] != 0 ? world->GetBlockValue<uint8_t>(selections[side] + uint32_t(u)) : 0;
            if (visible)
            {
                const bool hand = side == 1;
                m_remoteDisplay->SetActiveRadialSections(hand, 31);
                m_remoteDisplay->SetSelectedRadial(selection, hand);
                m_remoteDisplay->SetRadialTransform(m_radialTransforms[side][size_t(u)], hand);
            }
        }
        // The right proxy is passed first, the reverse of the array order.
        m_remoteDisplay->SetControllers(m_remoteControllers[1], m_remoteControllers[0]);
        m_remoteDisplay->Draw(camera, false);
    }
}

void MenuStateMachine::BuildWristMenu(int channelCount, bool attachedProject)
{
    // The check boxes let go of the old panel and its events are detached before it is destroyed,
    // so neither keeps a pointer to a deleted element.
    if (m_wristCheckboxes != nullptr)
        m_wristCheckboxes->SetPanel(nullptr);
    if (m_wristMenu != nullptr)
        m_wristMenu->DetachEvents();
    m_wristMenu.reset();
    if (channelCount <= 1 || attachedProject)
    {
        if (m_display != nullptr)
            m_display->SetViewVisible(VIEW_WRIST, false);
        return;
    }
    if (m_display != nullptr)
    {
        m_display->SetViewVisible(VIEW_WRIST, true);
        // The width follows the channel count: two channels give 0.5, four give 1.0.
        m_display->ChangeWristMenuWidthHeight(float(channelCount) * 0.25f);
    }
    m_wristMenu.reset(GUILoader::GetInstance().LoadDOC("WristMenu.xml"));
    if (m_wristMenu == nullptr)
        return;
    delete m_wristMenu->RemoveChild("CheckboxList_1");
    // Removes the entries numbered from channelCount to 3: two channels drop 2 and 3, four or more
    // drop nothing. RemoveChild hands the element over, so it is deleted here.
    for (int c = channelCount; c <= 3; ++c)
    {
        delete m_wristMenu->RemoveChild("Checkbox" + std::to_string(c));
        delete m_wristMenu->RemoveChild("Label" + std::to_string(c));
    }
    if (m_eventManager != nullptr)
        m_wristMenu->AttachEvents(m_eventManager, CHANNEL_WRIST);
    // Comes last, so the check boxes see the panel with only the remaining channels.
    if (m_wristCheckboxes != nullptr)
        m_wristCheckboxes->SetPanel(m_wristMenu.get());
}
