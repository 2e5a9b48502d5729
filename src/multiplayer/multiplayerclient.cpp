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

void MultiplayerClient::UpdateMatrix(uint32_t type, uint32_t offset, const glm::mat4& transform)
{
    if (IsPublishing())
    {
        SB::FileHandle item = StateSync::WorldState::NewMemoryFile();
        SB::Serialise(item, type);
        SB::Serialise(item, transform);
        m_pendingUpdate.append(static_cast<const char*>(item.GetPointerConst()), item.GetSize());
    }
    // The local copy is what this user sees until the room echoes the item back.
    if (m_worldState != nullptr)
        m_worldState->SetBlockValue(offset, transform);
}

void MultiplayerClient::UpdateProjectTransform(const glm::mat4& transform)
{
    UpdateMatrix(IStateProcessor::ProjectTransformation, StateSync::WorldState::StateBlock::PROJECT_TRANSFORMATION,
                 transform);
}

void MultiplayerClient::UpdateAttachedProjectTransform(const glm::mat4& transform)
{
    UpdateMatrix(IStateProcessor::AttachedProjectTransformation,
                 StateSync::WorldState::StateBlock::ATTACHED_PROJECT_TRANSFORMATION, transform);
}

void MultiplayerClient::UpdateMeshTransform(const glm::mat4& transform)
{
    UpdateMatrix(IStateProcessor::MeshTransformation, StateSync::WorldState::StateBlock::MESH_TRANSFORMATION,
                 transform);
}

void MultiplayerClient::UpdateAttachedMeshTransform(const glm::mat4& transform)
{
    UpdateMatrix(IStateProcessor::AttachedMeshTransformation,
                 StateSync::WorldState::StateBlock::ATTACHED_MESH_TRANSFORMATION, transform);
}

void MultiplayerClient::UpdateHeadTransform(const glm::mat4& transform)
{
    const int32_t slot = m_userId >= 0 && m_userId < StateSync::WorldState::USER_SLOT_COUNT ? m_userId : 0;
    UpdateMatrix(IStateProcessor::HeadTransform, StateSync::WorldState::StateBlock::HEAD_TRANSFORMS + 64 * uint32_t(slot),
                 transform);
}
