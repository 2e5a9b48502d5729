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
