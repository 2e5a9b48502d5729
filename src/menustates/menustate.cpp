/*
 * Gives the menu states their common plumbing: pausing and resuming input, null-tolerant access to
 * what the state machine holds, and dispatch of GUI actions by name. A derived state fills the
 * handler table and loads its panel; each incoming action is then looked up by its exact text.
 * Pause and Resume mirror each other and tolerate a missing panel or input manager.
 */
#include "menustates/menustate.h"

#include "core/core.h"
#include "inputmanager/inputmanager.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "menustates/menustatemachine.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sblog.h"

MenuState::MenuState(MenuStateMachine* machine) : m_menuStateMachine(machine) {}

// Defined here, where guielement.h is included, because the header only forward-declares the
// GUIElement that the panel's unique_ptr must delete.
MenuState::~MenuState() = default;

void MenuState::Pause()
{
    m_paused = true;
    if (m_panel != nullptr)
        m_panel->DetachEvents();
    if (InputManager* input = GetInputManager())
        input->SetBindingsEnabled(this, false);
}

void MenuState::Resume()
{
    m_paused = false;
    // Attaching needs an event manager, unlike detaching, so without one the panel stays
    // disconnected although the paused flag is cleared.
    if (m_panel != nullptr && GetEventManager() != nullptr)
        m_panel->AttachEvents(GetEventManager(), MenuStateMachine::CHANNEL_MENU);
    if (InputManager* input = GetInputManager())
        input->SetBindingsEnabled(this, true);
}

Core* MenuState::GetCore() const
{
    return m_menuStateMachine != nullptr ? m_menuStateMachine->GetCore() : nullptr;
}

VoxelProject* MenuState::GetCurrentProject() const
{
    Core* core = GetCore();
    return core != nullptr ? core->GetCurrentProject() : nullptr;
}

SB::EventManager* MenuState::GetEventManager() const
{
    return m_menuStateMachine != nullptr ? m_menuStateMachine->GetEventManager() : nullptr;
}

InputManager* MenuState::GetInputManager() const
{
    return m_menuStateMachine != nullptr ? m_menuStateMachine->GetInputManager() : nullptr;
}

void MenuState::CloseByPopping()
{
    if (m_menuStateMachine != nullptr)
        m_menuStateMachine->PopState();
}

void MenuState::RefreshWorldStateKeyFrame()
{
    StoreWorldStateKeyFrame(GetCore());
}

void StoreWorldStateKeyFrame(Core* core)
{
    KeyFrameManager* keyFrames = core != nullptr ? core->GetKeyFrameManager() : nullptr;
    if (keyFrames == nullptr)
        return;
    const std::pair<int32_t, int32_t> time = keyFrames->GetKeyFrameTime(1);
    // Only the pair (-1, -1) counts as no key frame; a time such as (-1, 5) would still be stored.
    if (time.first == -1 && time.second == -1)
        return;
    if (const auto track = keyFrames->GetWorldStateTrack())
        track->AddKeyFrame(time.first, time.second, false);
}

void PanelMenuState::OnEvent(const SB::BasicEvents::GUIAction& action)
{
    const auto handler = m_eventHandlers.find(action.action);
    if (handler != m_eventHandlers.end())
    {
        // A copy: the handler may rebind the table (a rebuild) or pop this state.
        const Handler run = handler->second;
        run(action);
        return;
    }
    Print(LOG_WARNING, "Unknown event: %s", action.action.c_str());
    PrintFunc("File:%s\nline:%d\n", GetSourceFile(), __LINE__);
}

void PanelMenuState::LoadPanel(const std::string& fileName)
{
    // Registration does not depend on the load, so the state receives actions even when m_panel
    // ends up null.
    if (SB::EventManager* events = GetEventManager())
        events->AddReceiver<SB::BasicEvents::GUIAction>(this, 0xFF);
    m_panel.reset(GUILoader::GetInstance().LoadDOC(fileName));
}
