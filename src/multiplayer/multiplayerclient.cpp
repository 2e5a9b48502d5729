#include "multiplayer/multiplayerclient.h"

#include "network/tcpmessage.h"

#include "statesync/istateprocessor.h"
#include "statesync/sectionvalues.h"
#include "statesync/worldstate.h"

void MultiplayerClient::UpdateUserGeometry(const std::string& text)
{
    if (m_worldState == nullptr)
        return;
    m_worldState->SetUserGeometry(IsActiveState() ? m_userId : 0, text);
}

void MultiplayerClient::UpdateDrawingPoints(const DrawingManager::DrawingNode& node)
{
    if (m_worldState == nullptr)
        return;
    const int slot = IsActiveState() ? m_userId : 0;
    if (slot < 0 || slot >= StateSync::WorldState::USER_SLOT_COUNT)
        return;
    std::vector<DrawingManager::DrawingNode> nodes;
    m_worldState->GetSection(StateSync::WorldState::SECTION_DRAWING_POINTS, nodes);
    nodes.resize(size_t(StateSync::WorldState::USER_SLOT_COUNT));
    nodes[size_t(slot)] = node;
    m_worldState->SetSection(StateSync::WorldState::SECTION_DRAWING_POINTS, nodes);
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

void MultiplayerClient::UpdateMeshTransforms(const std::string& name, const glm::mat4& transform)
{
    if (m_worldState == nullptr)
        return;
    std::map<std::string, glm::mat4> transforms;
    m_worldState->GetSection(StateSync::WorldState::SECTION_INDEPENDENT_MESH_TRANSFORMS, transforms);
    // The rule peers apply to the same item: the identity clears the mesh's entry.
    if (transform == glm::mat4(1.0f))
        transforms.erase(name);
    else
        transforms[name] = transform;
    m_worldState->SetSection(StateSync::WorldState::SECTION_INDEPENDENT_MESH_TRANSFORMS, transforms);
}

void MultiplayerClient::UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities)
{
    if (m_worldState != nullptr)
        m_worldState->SetSection(StateSync::WorldState::SECTION_SURFACE_TAG_OPACITIES, opacities);
}

void MultiplayerClient::UpdateSurfaceGlobalOpacity(float opacity)
{
    if (m_worldState != nullptr)
        m_worldState->SetBlockValue(StateSync::WorldState::StateBlock::SURFACE_GLOBAL_OPACITY, opacity);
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

void MultiplayerClient::UpdateShaderRenderID(int index)
{
    if (m_worldState != nullptr)
        m_worldState->SetShaderRenderID(false, index);
}

void MultiplayerClient::UpdateAttachedShaderRenderID(int index)
{
    if (m_worldState != nullptr)
        m_worldState->SetShaderRenderID(true, index);
}

void MultiplayerClient::UpdateColorMatrix(const glm::ivec4& ids)
{
    if (m_worldState != nullptr)
        m_worldState->SetColorMatrix(false, ids);
}

void MultiplayerClient::UpdateAttachedColorMatrix(const glm::ivec4& ids)
{
    if (m_worldState != nullptr)
        m_worldState->SetColorMatrix(true, ids);
}

void MultiplayerClient::UpdateNewColorPalette(const std::string& id)
{
    if (m_worldState != nullptr)
        m_worldState->SetSection(StateSync::WorldState::SECTION_PALETTE_HASH, id);
}

void MultiplayerClient::UpdateNewAttachedColorPalette(const std::string& id)
{
    if (m_worldState != nullptr)
        m_worldState->SetSection(StateSync::WorldState::SECTION_ATTACHED_PALETTE_HASH, id);
}

void MultiplayerClient::UpdateRasterPalette(const Raster& raster)
{
    if (m_worldState != nullptr)
        m_worldState->SetSection(StateSync::WorldState::SECTION_PALETTE_RASTER, raster);
}

void MultiplayerClient::UpdateTimepointID(int frame)
{
    if (m_worldState != nullptr)
        m_worldState->SetTimepointID(false, frame);
}

void MultiplayerClient::UpdateAttachedTimepointID(int frame)
{
    if (m_worldState != nullptr)
        m_worldState->SetTimepointID(true, frame);
}

void MultiplayerClient::UpdateIsMoviePlaying(bool playing)
{
    if (m_worldState != nullptr)
        m_worldState->SetIsMoviePlaying(false, playing);
}

void MultiplayerClient::UpdateSpinData(int spin)
{
    if (m_worldState != nullptr)
        m_worldState->SetBlockValue(StateSync::WorldState::StateBlock::SPIN_DATA, uint8_t(spin != 0 ? 1 : 0));
}

void MultiplayerClient::UpdateIsMirrorModeEnabled(bool enabled)
{
    if (m_worldState != nullptr)
        m_worldState->SetBlockValue(StateSync::WorldState::StateBlock::IS_MIRROR_MODE_ENABLED, uint8_t(enabled ? 1 : 0));
}

void MultiplayerClient::UpdateIsAttachedMoviePlaying(bool playing)
{
    if (m_worldState != nullptr)
        m_worldState->SetIsMoviePlaying(true, playing);
}

void MultiplayerClient::UpdateFrameHz(uint8_t index)
{
    if (m_worldState != nullptr)
        m_worldState->SetFrameHz(false, index);
}

void MultiplayerClient::UpdateAttachedFrameHz(uint8_t index)
{
    if (m_worldState != nullptr)
        m_worldState->SetFrameHz(true, index);
}

void MultiplayerClient::UpdateCutplanes(const std::vector<glm::vec4>& planes)
{
    if (m_worldState != nullptr)
        m_worldState->SetCutPlanes(planes);
}

void MultiplayerClient::UpdateTransferFunctionColors(const std::vector<std::pair<float, glm::vec3>>& points)
{
    if (m_worldState != nullptr)
        m_worldState->SetSection(StateSync::WorldState::SECTION_TRANSFER_FUNCTION_COLORS, points);
}

void MultiplayerClient::UpdateTransferFunctionOpacity(const std::vector<std::pair<float, float>>& points)
{
    if (m_worldState != nullptr)
        m_worldState->SetSection(StateSync::WorldState::SECTION_TRANSFER_FUNCTION_OPACITY, points);
}

void MultiplayerClient::UpdateMVDSource(uint8_t source)
{
    if (m_worldState != nullptr)
        m_worldState->SetMVDSource(source);
}

void MultiplayerClient::UpdateSupplementalImage(const std::string& name, const SB::FileHandle& image)
{
    std::lock_guard<std::mutex> lock(m_supplementalMutex);
    if (m_worldState != nullptr)
        m_worldState->SetSupplementalImage(name, m_state == STATE_RECORDING ? SB::FileHandle() : image);
}

void MultiplayerClient::GetSupplementalImage(std::string& name, SB::FileHandle& image) const
{
    std::lock_guard<std::mutex> lock(m_supplementalMutex);
    if (m_worldState == nullptr)
    {
        name.clear();
        image = SB::FileHandle();
        return;
    }
    name = m_worldState->GetSupplementalImageName();
    image = m_worldState->GetSupplementalImage();
}

void MultiplayerClient::UpdateMVDTransform(const glm::mat4& transform)
{
    if (m_worldState != nullptr)
        m_worldState->SetMVDTransform(transform);
}

void MultiplayerClient::UpdateMVDAxisIndex(const glm::ivec4& axes)
{
    if (m_worldState != nullptr)
        m_worldState->SetMVDAxisIndex(axes);
}

Network::TCPPacketHeader MultiplayerClient::NewTCPPacketHeader(uint64_t size)
{
    Network::TCPPacketHeader header;
    header.dataSize = size;
    return header;
}

void MultiplayerClient::UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlapping)
{
    using Block = StateSync::WorldState::StateBlock;
    if (IsPublishing())
    {
        SB::FileHandle item = StateSync::WorldState::NewMemoryFile();
        SB::Serialise(item, uint32_t(IStateProcessor::ROI));
        SB::Serialise(item, box.first);
        SB::Serialise(item, box.second);
        SB::Serialise(item, uint32_t(IStateProcessor::RoiLocked));
        SB::Serialise(item, uint8_t(locked ? 1 : 0));
        SB::Serialise(item, uint32_t(IStateProcessor::OverlapMasks));
        SB::Serialise(item, uint8_t(overlapping ? 1 : 0));
        m_pendingUpdate.append(static_cast<const char*>(item.GetPointerConst()), item.GetSize());
        return;
    }
    if (m_worldState == nullptr)
        return;
    m_worldState->SetBlockValue(Block::ROI, box.first);
    m_worldState->SetBlockValue(Block::ROI + 12, box.second);
    m_worldState->SetBlockValue(Block::ROI_LOCKED, uint8_t(locked ? 1 : 0));
    m_worldState->SetBlockValue(Block::OVERLAP_MASKS, uint8_t(overlapping ? 1 : 0));
}

// --- Counting points ---------------------------------------------------------------------------

namespace
{

// The item (type id, then the value) appended to the pending bytes.
template <typename T> void AppendItem(std::string& pending, uint32_t type, const T& value)
{
    SB::FileHandle item = StateSync::WorldState::NewMemoryFile();
    SB::Serialise(item, type);
    SB::Serialise(item, value);
    pending.append(static_cast<const char*>(item.GetPointerConst()), item.GetSize());
}

} // namespace

void MultiplayerClient::UpdateCountingPoints(const std::vector<CountingPointManager::ColorPoint>& points)
{
    if (IsPublishing())
        AppendItem(m_pendingUpdate, uint32_t(IStateProcessor::CountingPoints), points);
    else if (m_worldState != nullptr)
        m_worldState->SetSection(StateSync::WorldState::SECTION_COUNTING_POINTS, points);
}

void MultiplayerClient::UpdateCountingPointColorMap(const std::map<int32_t, int32_t>& counts)
{
    if (IsPublishing())
        AppendItem(m_pendingUpdate, uint32_t(IStateProcessor::CountingPointColorMap), counts);
    else if (m_worldState != nullptr)
        m_worldState->SetSection(StateSync::WorldState::SECTION_COUNTING_POINT_COLOR_MAP, counts);
}

void MultiplayerClient::UpdateCountingPointUniqueID(int32_t id)
{
    if (IsPublishing())
        AppendItem(m_pendingUpdate, uint32_t(IStateProcessor::CountingPointUniqueID), id);
    else if (m_worldState != nullptr)
        m_worldState->SetBlockValue(StateSync::WorldState::StateBlock::COUNTING_POINT_UNIQUE_ID, id);
}
