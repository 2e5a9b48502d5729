#include "multiplayer/multiplayerclient.h"

#include "statesync/istateprocessor.h"
#include "statesync/worldstate.h"

void MultiplayerClient::UpdateUserGeometry(const std::string& text)
{
    if (m_worldState == nullptr)
        return;
    m_worldState->SetUserGeometry(IsActiveState() ? m_userId : 0, text);
}

void MultiplayerClient::UpdateShaderUniforms(const std::string& text)
{
    if (m_worldState != nullptr)
        m_worldState->SetShaderUniforms(text);
}

void MultiplayerClient::UpdateAttachedShaderUniforms(const std::string& text)
{
    if (m_worldState != nullptr)
        m_worldState->SetAttachedShaderUniforms(text);
}

bool MultiplayerClient::IsPublishing() const
{
    return m_state == STATE_INITIALISED || m_state == STATE_CONNECTED || m_state == STATE_RECORDING;
}

void MultiplayerClient::UpdateProjectName(uint32_t type, int section, const std::string& name)
{
    if (IsPublishing())
    {
        SB::FileHandle item = StateSync::WorldState::NewMemoryFile();
        SB::Serialise(item, type);
        SB::Serialise(item, name);
        m_pendingUpdate.append(static_cast<const char*>(item.GetPointerConst()), item.GetSize());
        if (m_state == STATE_RECORDING && name != "\n")
            m_recordedProjects.push_back(name);
        return;
    }
    if (m_worldState != nullptr)
        m_worldState->SetSection(section, name);
}

void MultiplayerClient::UpdateOpenedProject(const std::string& name)
{
    UpdateProjectName(IStateProcessor::OpenedProject, StateSync::WorldState::SECTION_OPENED_PROJECT, name);
}

void MultiplayerClient::UpdateAttachedProject(const std::string& name)
{
    UpdateProjectName(IStateProcessor::AttachedProject, StateSync::WorldState::SECTION_ATTACHED_PROJECT, name);
}

std::string MultiplayerClient::TakePendingUpdate()
{
    std::string bytes;
    bytes.swap(m_pendingUpdate);
    return bytes;
}

void MultiplayerClient::UpdateShaderVariant(int variant)
{
    if (m_worldState != nullptr)
        m_worldState->SetShaderVariant(variant);
}

void MultiplayerClient::UpdateAttachedShaderVariant(int variant)
{
    if (m_worldState != nullptr)
        m_worldState->SetAttachedShaderVariant(variant);
}
