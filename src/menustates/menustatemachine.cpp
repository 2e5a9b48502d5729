#include "menustates/menustatemachine.h"

#include <string>

#include "core/core.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/guielement.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sblog.h"

namespace
{

constexpr const char* WRIST_MENU_FILE = "WristMenu.xml";
constexpr int MAX_CHANNELS = 4;

// Detaches the named descendant and deletes it; a layout without it is left as it is.
void DeleteElement(SB::GUIElement& panel, const std::string& name)
{
    delete panel.RemoveChild(name);
}

} // namespace

void EmptyProjectMenuState::Build()
{
    if (m_core == nullptr)
        return;
    auto* project = new VoxelProject(m_core, false);
    project->Init();
    project->SetIsCurrent(true);
    m_core->SetProject(project);
}

void WristChannelCheckboxes::SetPanel(SB::GUIElement* panel)
{
    m_panel = panel;
    if (m_panel != nullptr)
        Refresh();
}

void WristChannelCheckboxes::Refresh()
{
    if (m_panel == nullptr || m_core == nullptr || m_core->HasAttachedProject())
        return;
    const VoxelProject* project = BaseProject::ToVoxelProject(m_core->GetProject());
    if (project == nullptr)
        return;
    const int channels = std::min(project->GetChannelCount(), MAX_CHANNELS);
    for (int i = 0; i < channels; ++i)
        if (SB::GUIElement* box = m_panel->FindChild("Checkbox" + std::to_string(i)))
            box->GetProxy().SetColor(glm::vec4(project->GetColorForChannel(i), 1.0f));
}

MenuStateMachine::MenuStateMachine(Core* core) : m_core(core), m_wristCheckboxes(core) {}

MenuStateMachine::~MenuStateMachine() = default;

DenseVoxelActionMenuState* MenuStateMachine::GetTopVolumeActionMenu() const
{
    return IsTopMenu(DenseVoxelActionMenuState::MENU_ID) ? static_cast<DenseVoxelActionMenuState*>(GetTopState())
                                                          : nullptr;
}

void MenuStateMachine::BuildWristMenu(int channelCount, bool attachedProject)
{
    ++m_wristMenuBuilds;
    m_wristCheckboxes.SetPanel(nullptr);
    m_wristMenu.reset();
    if (channelCount <= 1 || attachedProject)
        return;
    m_wristMenu.reset(GUILoader::GetInstance().LoadDOC(WRIST_MENU_FILE));
    if (m_wristMenu == nullptr)
    {
        Print(LOG_ERROR, "The wrist menu's panel %s did not load", WRIST_MENU_FILE);
        return;
    }
    DeleteElement(*m_wristMenu, "CheckboxList_1");
    for (int c = channelCount; c < MAX_CHANNELS; ++c)
    {
        DeleteElement(*m_wristMenu, "Checkbox" + std::to_string(c));
        DeleteElement(*m_wristMenu, "Label" + std::to_string(c));
    }
    m_wristCheckboxes.SetPanel(m_wristMenu.get());
}

void MenuStateMachine::PopToRoot()
{
    while (!m_states.empty())
        m_states.pop_back();
}

void MenuStateMachine::PopState()
{
    if (!m_states.empty())
        m_states.pop_back();
}

std::vector<std::string> MenuStateMachine::GetStateNames() const
{
    std::vector<std::string> names;
    for (const auto& state : m_states)
        names.emplace_back(state->GetName());
    return names;
}

void MenuStateMachine::RefreshToolMenu(int channelCount)
{
    m_toolMenuChannelCount = channelCount;
    ++m_toolMenuRefreshes;
    BuildWristMenu(channelCount, m_core != nullptr && m_core->HasAttachedProject());
}

// --- Least form of the tool selection, until the tool menu is built --------------------------
// The menus own this selection; here only what the tool framework needs of it: suspend the
// old handler, make the tool the hand's, build and register the new handler's panel.

#include "sbframework/eventmanager.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolchaintool.h"
#include "toolchain/toolmenuhandler.h"

void MenuStateMachine::SetToolchain(std::shared_ptr<Toolchain> toolchain)
{
    m_toolchain = std::move(toolchain);
}

void MenuStateMachine::SelectTool(int hand, const std::string& toolName)
{
    const bool right = hand != 0;
    m_selectedTools[right ? 0 : 1] = toolName;
    if (m_toolchain == nullptr)
        return;
    Toolchain& toolchain = *m_toolchain;
    const SB::VR::IControllerPtr controller =
        right ? toolchain.GetRightController() : toolchain.GetLeftController();
    std::unique_ptr<SB::GUIElement>& panelSlot = m_toolPanels[right ? 0 : 1];
    if (controller != nullptr)
        if (const std::shared_ptr<ToolchainTool> old = toolchain.GetDeviceTool(controller))
            if (ToolMenuHandler* handler = old->GetComponent<ToolMenuHandler>())
            {
                handler->SetSuspended(true);
                // The panel goes with the selection; the handler must not keep a dangling one.
                if (handler->m_menu == panelSlot.get())
                    handler->m_menu = nullptr;
            }
    ToolFactory& factory = toolchain.GetToolFactory();
    std::shared_ptr<ToolchainTool> tool =
        right ? GetToolFromMap(factory.m_rightTools, toolName) : factory.GetTool(toolName);
    if (tool == nullptr)
        return;
    if (right)
        toolchain.SetRightHandTool(tool);
    else
        toolchain.SetLeftHandTool(tool);
    if (toolchain.GetDeviceTool(controller) != tool)
        return; // the hand has no controller: nothing was selected
    panelSlot.reset();
    ToolMenuHandler* handler = tool->GetComponent<ToolMenuHandler>();
    SB::EventManager* events = m_core != nullptr ? m_core->GetEventManager() : nullptr;
    if (handler == nullptr || events == nullptr)
        return;
    const uint8_t channel = right ? ToolMenuHandler::RIGHT_HAND_CHANNEL : ToolMenuHandler::LEFT_HAND_CHANNEL;
    if (SB::GUIElement* panel = handler->CreateMenu())
    {
        panel->AttachEvents(events, channel);
        panelSlot.reset(panel);
    }
    handler->RegisterReceivers(*events, right);
}

void MenuStateMachine::RefreshToolMenu()
{
    if (m_toolchain == nullptr)
        return;
    m_toolchain->RefreshToolNames();
    for (const SB::VR::IControllerPtr& controller :
         {m_toolchain->GetRightController(), m_toolchain->GetLeftController()})
        if (controller != nullptr)
            if (const std::shared_ptr<ToolchainTool> tool = m_toolchain->GetDeviceTool(controller))
                if (ToolMenuHandler* handler = tool->GetComponent<ToolMenuHandler>())
                    handler->RefreshMenu();
}
