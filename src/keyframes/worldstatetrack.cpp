#include "keyframes/worldstatetrack.h"

#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/voxels/octreedriver.h"
#include "keyframes/interpolateworldstate.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/keyframemarker.h"
#include "keyframes/keyframetimeline.h"
#include "projectfileio/dbaccessor.h"
#include "projects/annotationstore.h"
#include "projects/cutplanemanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/sbfilesystem/memoryfile.h"
#include "sbframework/sblog.h"
#include "sbframework/vrworldtransform.h"

namespace
{
using Block = StateSync::WorldState::StateBlock;
const char* const kWorldStateTrackKey = "worldStateTrack";
// The least bytes one stored key frame takes: start, a version-1 block, an empty section
// table (count 0 and length 0), hold.
constexpr uint64_t kMinEntryBytes = 4 + 6556 + 8 + 8 + 4;

std::string WorldStateTrackKey(const ProjectIO::DBAccessor& accessor)
{
    return accessor.GetExperiment() + "::" + kWorldStateTrackKey;
}

glm::mat4 HeadOf(const StateSync::WorldState& state)
{
    return state.GetBlockValue<glm::mat4>(Block::HEAD_TRANSFORMS);
}

// The viewer's pose (translation x rotation) of a head transform; a transform without a
// usable rotation is taken as a position only.
glm::mat4 PoseOf(const glm::mat4& head, glm::vec3& position, glm::quat& rotation)
{
    KeyFrameBlend::Placement placement;
    position = glm::vec3(head[3]);
    rotation = KeyFrameBlend::Split(head, placement) ? placement.rotation : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    return glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(rotation);
}

void Fail(const char* what)
{
    Print(LOG_ERROR, "%s", what);
    PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
}
} // namespace

WorldStateTrack::WorldStateTrack(Core* core) : ITrack(core) {}

std::string WorldStateTrack::Encode(const std::map<int32_t, KeyFrame>& frames)
{
    SB::FileHandle file = EncodeFile(frames, 0);
    return std::string(static_cast<const char*>(file.GetPointerConst()), file.GetSize());
}

SB::FileHandle WorldStateTrack::EncodeFile(const std::map<int32_t, KeyFrame>& frames, uint64_t expectedBytes,
                                           std::vector<std::pair<uint64_t, uint64_t>>* timesAt)
{
    auto* memory = new MemoryFileAppenable();
    // Without room the file is still written, a doubling at a time.
    memory->Reserve(expectedBytes);
    SB::FileHandle file(memory, std::filesystem::path());
    SB::Serialise(file, int32_t(frames.size()));
    if (timesAt != nullptr)
        timesAt->clear();
    for (const auto& [start, frame] : frames)
    {
        const uint64_t startAt = file.Tell();
        SB::Serialise(file, start);
        frame.state.WriteStateBlock(file);
        frame.state.Write(file);
        if (timesAt != nullptr)
            timesAt->emplace_back(startAt, file.Tell());
        SB::Serialise(file, frame.hold);
    }
    return file;
}

bool WorldStateTrack::Decode(const std::string& bytes, std::map<int32_t, KeyFrame>& frames)
{
    frames.clear();
    SB::FileHandle file = StateSync::WorldState::ViewOf(bytes.data(), bytes.size());
    int32_t count = 0;
    if (!file.ReadInt(count) || count < 0 || uint64_t(count) * kMinEntryBytes > file.BytesLeft())
        return false;
    for (int32_t i = 0; i < count; ++i)
    {
        KeyFrame frame;
        frame.state.Reset();
        int32_t start = 0;
        if (file.BytesLeft() < kMinEntryBytes || !file.ReadInt(start) || !frame.state.ReadStateBlock(file))
            return frames.clear(), false;
        // A state of a newer version cannot be skipped: its length is unknown.
        const uint64_t at = file.Tell();
        uint64_t sections = 0;
        if (!file.ReadUInt64(sections))
            return frames.clear(), false;
        file.Seek(at);
        if (sections > uint64_t(StateSync::WorldState::SECTION_COUNT))
        {
            frame.state.Read(file); // logs that the state is from a newer version
            return true;
        }
        if (!frame.state.Read(file) || !file.ReadInt(frame.hold))
            return frames.clear(), false;
        frames[start] = std::move(frame);
    }
    return true;
}

void WorldStateTrack::LoadFromDB(const ProjectIO::DBAccessor& accessor)
{
    m_accessor = std::make_shared<ProjectIO::DBAccessor>(accessor);
    std::string bytes;
    std::map<int32_t, KeyFrame> frames;
    if (m_accessor->GetRaw(WorldStateTrackKey(accessor), bytes) && !Decode(bytes, frames))
        Fail("The stored world-state key frames do not parse; the track starts empty.");
    m_frames = std::move(frames);
    DropEncoding();
    Invalidate();
}

void WorldStateTrack::Store()
{
    if (m_accessor == nullptr || !m_accessor->IsOpen())
        return;
    if (!m_encoding.Valid())
    {
        m_encoding = EncodeFile(m_frames, m_storedBytes + m_storedBytes / 8, &m_timesAt);
        m_storedBytes = m_encoding.GetSize();
    }
    // Written from the memory file itself: a stored track of many states is megabytes.
    m_accessor->PutRaw(WorldStateTrackKey(*m_accessor),
                       std::string_view(static_cast<const char*>(m_encoding.GetPointerConst()), m_encoding.GetSize()));
}

void WorldStateTrack::AddKeyFrame(int32_t time, int32_t hold, bool recordViewer)
{
    const StateSync::WorldState* live = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    if (live == nullptr)
        return;
    // The annotation lists edited in this frame are in the copy, not only from the next frame on.
    Annotations::PublishPending();
    KeyFrame frame;
    frame.state = live->Clone();
    if (!recordViewer)
    {
        // Updating a key frame keeps its viewpoint (with none before, the current viewer's).
        auto after = m_frames.upper_bound(time);
        if (after != m_frames.begin())
            frame.state.SetBlockValue(Block::HEAD_TRANSFORMS, HeadOf(std::prev(after)->second.state));
    }
    KeyFrameManager* manager = m_core->GetKeyFrameManager();
    if (manager != nullptr && manager->GetUsePrevCamera())
    {
        manager->SetUsePrevCamera(false);
        if (m_frames.empty())
            return;
        // With no key frame before the time there is no viewpoint to copy: nothing is added.
        auto atOrAfter = m_frames.lower_bound(time);
        if (atOrAfter == m_frames.begin())
            return;
        frame.state.SetBlockValue(Block::HEAD_TRANSFORMS, HeadOf(std::prev(atOrAfter)->second.state));
    }
    KeyFrameTimeline::Add(m_frames, time, hold, std::move(frame));
    DropEncoding();
    Invalidate();
    Store();
}

bool WorldStateTrack::MoveKeyFrame(int32_t fromTime, int32_t toTime, int32_t hold)
{
    const auto covering = KeyFrameTimeline::Covering(m_frames, fromTime);
    const auto index = std::distance(m_frames.cbegin(), covering);
    const bool moved = KeyFrameTimeline::Move(m_frames, fromTime, toTime, hold);
    if (moved && m_encoding.Valid())
    {
        // The moved key frame keeps its place in time order (else the form is encoded anew).
        const auto at = m_frames.find(toTime);
        if (at != m_frames.end() && std::distance(m_frames.begin(), at) == index &&
            size_t(index) < m_timesAt.size())
        {
            m_encoding.Seek(m_timesAt[size_t(index)].first);
            SB::Serialise(m_encoding, toTime);
            m_encoding.Seek(m_timesAt[size_t(index)].second);
            SB::Serialise(m_encoding, at->second.hold);
        }
        else
        {
            DropEncoding();
        }
    }
    Invalidate();
    Store();
    return moved;
}

void WorldStateTrack::Clear()
{
    m_frames.clear();
    DropEncoding();
    Invalidate();
    if (m_accessor != nullptr && m_accessor->IsOpen())
        m_accessor->Delete(kWorldStateTrackKey);
}

void WorldStateTrack::Forget()
{
    m_accessor.reset();
    m_frames.clear();
    DropEncoding();
    Invalidate();
}

void WorldStateTrack::DeleteKeyFrame(int32_t time)
{
    if (!KeyFrameTimeline::Delete(m_frames, time))
        return;
    DropEncoding();
    Invalidate();
    Store();
}

int32_t WorldStateTrack::GetEndTime() const
{
    return KeyFrameTimeline::EndTime(m_frames);
}

std::pair<int32_t, int32_t> WorldStateTrack::GetKeyFrameTime(int32_t time) const
{
    return KeyFrameTimeline::KeyFrameTime(m_frames, time);
}

std::map<int32_t, int32_t> WorldStateTrack::GetKeyFrames() const
{
    return KeyFrameTimeline::Holds(m_frames);
}

StateSync::WorldState WorldStateTrack::GetValueAt(int32_t time) const
{
    if (m_frames.empty())
        return StateSync::WorldState();
    const auto b = KeyFrameTimeline::Find(m_frames, time);
    if (!b.interpolate)
        return b.previous->second.state.Clone();
    StateSync::WorldState value;
    InterpolateWorldState(value, b.from, b.previous->second.state, b.to, b.next->second.state, time);
    return value;
}

bool WorldStateTrack::HasContentAt(int32_t time) const
{
    // A key frame's own state is read in place (the timeline asks for every key frame each
    // frame of playback); other times take the blended value.
    const auto found = m_frames.find(time);
    if (found != m_frames.end())
        return found->second.state.GetBlockValue<int32_t>(Block::ROTATION_COUNT) > 0;
    return GetValueAt(time).GetBlockValue<int32_t>(Block::ROTATION_COUNT) > 0;
}

void WorldStateTrack::ApplyAt(int32_t time)
{
    StateSync::WorldState* live = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    if (m_frames.empty() || live == nullptr || live->GetStateBlock() == nullptr)
        return;
    StateSync::WorldState value = GetValueAt(time);
    // Outside a session the shared state names no project, and a key frame recorded then
    // names none: it shows the projects that are open instead of closing them.
    std::string opened;
    value.GetSection(StateSync::WorldState::SECTION_OPENED_PROJECT, opened);
    if (opened.empty() && m_core->GetProject() != nullptr)
    {
        value.SetSection(StateSync::WorldState::SECTION_OPENED_PROJECT, m_core->GetProject()->GetProjectName());
        if (const VoxelProject* attached = m_core->GetAttachedProject())
            value.SetSection(StateSync::WorldState::SECTION_ATTACHED_PROJECT, attached->GetProjectName());
    }
    // Written into the live state's own block, so every holder of it sees the key frame.
    std::memcpy(live->GetStateBlock(), value.GetStateBlock(), Block::SIZE);
    live->GetSections() = value.GetSections();
    live->SetChanged(true);
    live->SetIsUpdated(true);
    // The projects take the key frame's cut planes, render and colours from the shared state.
    live->m_isPlayingBack = true;

    glm::vec3 position;
    glm::quat rotation;
    PoseOf(HeadOf(value), position, rotation);
    const KeyFrameManager* manager = m_core->GetKeyFrameManager();
    SB::Camera* camera = m_core->GetCamera();
    if (manager != nullptr && manager->GetIsCapturing() && camera != nullptr)
    {
        camera->SetDirection(rotation * glm::vec3(0.0f, 0.0f, -1.0f));
        camera->SetPosition(position);
        const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
        const glm::vec3 c = camera->GetDirection();
        SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
        if ((mode == "Stereo for PC" || mode == "Stereo for Phone") && world != nullptr && (c.x != 0.0f || c.y != 0.0f))
            world->SetRotation(std::atan2(c.y, c.x) - 1.5707964f);
    }
    if (VoxelProject* project = m_core->GetCurrentProject())
    {
        project->GetOctree()->SetFakeHeadPosition(position);
        if (CutPlaneManager* cuts = project->GetCutPlaneManager())
            cuts->SetFlags(0x0101);
    }
}

void WorldStateTrack::DrawIndicators(int32_t time)
{
    if (m_cacheTime != time || m_cacheTime == -1)
    {
        glm::vec3 position;
        glm::quat rotation;
        m_cachedPoses.clear();
        for (const auto& [start, frame] : m_frames)
            m_cachedPoses.push_back(PoseOf(HeadOf(frame.state), position, rotation));
        m_cachedCurrent = PoseOf(HeadOf(GetValueAt(time)), position, rotation);
        m_cacheTime = time;
    }
    for (size_t i = 0; i < m_cachedPoses.size(); ++i)
        DrawKeyFrameMarker(m_core, m_cachedPoses[i], glm::ivec3(255), std::to_string(i + 1));
    if (!m_frames.empty())
        DrawKeyFrameMarker(m_core, m_cachedCurrent, glm::ivec3(230, 0, 0), "");
}
