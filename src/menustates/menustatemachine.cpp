#include "menustates/menustatemachine.h"

#include "core/core.h"
#include "projects/voxelproject/voxelproject.h"

void EmptyProjectMenuState::Build()
{
    if (m_core == nullptr)
        return;
    auto* project = new VoxelProject(m_core, false);
    project->Init();
    project->SetIsCurrent(true);
    m_core->SetProject(project);
}

MenuStateMachine::~MenuStateMachine() = default;

void MenuStateMachine::PopToRoot()
{
    while (!m_states.empty())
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
}
