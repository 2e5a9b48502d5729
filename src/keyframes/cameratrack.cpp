/*
 * Keeps a camera path as key frames ordered by start time, plays it back onto the view and saves
 * it with the current experiment. Edits go through KeyFrameTimeline and then write the whole track
 * back as one binary record; before LoadFromDB has run they stay in memory. Playback blends the
 * two frames around a time and hands the pose to the camera or the world transform, and to the
 * voxel octree. Key frames hold two transforms, but playback and the markers use just the first.
 */
#include "keyframes/cameratrack.h"

#include <cmath>

#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/core.h"
#include "foundation/voxels/octreedriver.h"
#include "keyframes/interpolateworldstate.h"
#include "keyframes/keyframemarker.h"
#include "keyframes/keyframetimeline.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/sblog.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "vrwidgets/roommanager.h"
#include "vrwidgets/screensaver.h"
#include "vrwidgets/vrselector.h"

namespace
{
const char* const kCameraTrackKey = "cameraValueTrack";
const char* const kOldKey = "cameraTrack";

// Builds the full key for GetRaw and PutRaw. Delete takes the bare name instead, because it adds
// the experiment's scope itself.
std::string CameraTrackKey(const ProjectIO::DBAccessor& accessor, const char* name)
{
    return accessor.GetExperiment() + "::" + name;
}

void WriteTransform(SB::FileHandle& file, const KeyFrameTransform& t)
{
    // This order is the stored format: position x, y, z, rotation x, y, z, w, then scale.
    // ReadTransform picks the values by index, so both must change together, and tracks already
    // saved would then read wrongly.
    for (float v : {t.position.x, t.position.y, t.position.z, t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w, t.scale})
        SB::Serialise(file, v);
}

void ReadTransform(const SB::FileHandle& file, KeyFrameTransform& t)
{
    float v[8] = {};
    for (float& x : v)
        file.ReadFloat(x);
    t.position = glm::vec3(v[0], v[1], v[2]);
    // The glm::quat constructor takes w first, while the record stores it last, hence index 6
    // before 3, 4 and 5.
    t.rotation = glm::quat(v[6], v[3], v[4], v[5]);
    t.scale = v[7];
}

// Blends linearly for position and scale and spherically for rotation. With u = 0.25, scales 1 and
// 3 give 1 + 2 * 0.25 = 1.5.
KeyFrameTransform Mix(const KeyFrameTransform& a, const KeyFrameTransform& b, float u)
{
    KeyFrameTransform t;
    t.position = glm::mix(a.position, b.position, u);
    t.rotation = KeyFrameBlend::Slerp(a.rotation, b.rotation, u);
    t.scale = a.scale + (b.scale - a.scale) * u;
    return t;
}
} // namespace

CameraTrack::CameraTrack(Core* core) : ITrack(core) {}

void CameraTrack::LoadFromDB(const ProjectIO::DBAccessor& accessor)
{
    // The copy outlives this call, so that later edits can be written by Store and Clear.
    m_accessor = std::make_shared<ProjectIO::DBAccessor>(accessor);
    m_accessor->Delete(kOldKey); // scoped: "<experiment>::cameraTrack"
    std::string bytes;
    std::map<int32_t, KeyFrame> frames;
    // A missing record is no error: GetRaw fails, Decode is skipped and the track starts empty.
    // The same happens after a failed Decode, which empties its output first.
    if (m_accessor->GetRaw(CameraTrackKey(accessor, kCameraTrackKey), bytes) && !Decode(bytes, frames))
    {
        Print(LOG_ERROR, "The stored camera key frames do not parse; the track starts empty.");
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
    }
    m_frames = std::move(frames);
    m_hasDB = true;
}

std::string CameraTrack::Encode(const std::map<int32_t, KeyFrame>& frames)
{
    SB::FileHandle file = StateSync::WorldState::NewMemoryFile();
    SB::Serialise(file, int32_t(frames.size()));
    for (const auto& [start, frame] : frames)
    {
        SB::Serialise(file, start);
        WriteTransform(file, frame.first);
        WriteTransform(file, frame.second);
        SB::Serialise(file, frame.hold);
    }
    return std::string(static_cast<const char*>(file.GetPointerConst()), file.GetSize());
}

// Reads what Encode wrote: a count, then per entry the start, two transforms of eight floats and
// the hold. False leaves frames empty.
bool CameraTrack::Decode(const std::string& bytes, std::map<int32_t, KeyFrame>& frames)
{
    frames.clear();
    SB::FileHandle file = StateSync::WorldState::ViewOf(bytes.data(), bytes.size());
    int32_t count = 0;
    // The reads in the loop go unchecked, so this test has to establish beforehand that the
    // entries fit in the remaining bytes. ENTRY_BYTES must therefore match what Encode writes per
    // entry. The 64-bit product keeps a huge count from wrapping round to a small size.
    if (!file.ReadInt(count) || count < 0 || uint64_t(count) * ENTRY_BYTES > file.BytesLeft())
        return false;
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t start = 0;
        KeyFrame frame;
        file.ReadInt(start);
        ReadTransform(file, frame.first);
        ReadTransform(file, frame.second);
        file.ReadInt(frame.hold);
        frames[start] = frame; // a repeated start overwrites the earlier entry
    }
    return true;
}

void CameraTrack::Store()
{
    // Does nothing until LoadFromDB has set both members.
    if (m_hasDB && m_accessor != nullptr)
        m_accessor->PutRaw(CameraTrackKey(*m_accessor, kCameraTrackKey), Encode(m_frames));
}

void CameraTrack::AddKeyFrame(int32_t time, int32_t hold, const glm::mat4& pose)
{
    KeyFrame frame;
    frame.first.position = glm::vec3(pose[3]);
    // quat_cast expects a pure rotation, so pose should carry no scale. The frame's scale and its
    // second transform keep their defaults.
    frame.first.rotation = glm::quat_cast(glm::mat3(pose));
    KeyFrameTimeline::Add(m_frames, time, hold, frame);
    Store();
}

bool CameraTrack::MoveKeyFrame(int32_t fromTime, int32_t toTime, int32_t hold)
{
    const bool moved = KeyFrameTimeline::Move(m_frames, fromTime, toTime, hold);
    Store();
    return moved;
}

void CameraTrack::Clear()
{
    // Removes the record instead of storing an empty track; the next load treats a missing record
    // as no key frames.
    m_frames.clear();
    if (m_hasDB && m_accessor != nullptr)
        m_accessor->Delete(kCameraTrackKey);
}

void CameraTrack::DeleteKeyFrame(int32_t time)
{
    if (KeyFrameTimeline::Delete(m_frames, time))
        Store();
}

int32_t CameraTrack::GetEndTime() const
{
    return KeyFrameTimeline::EndTime(m_frames);
}

std::pair<int32_t, int32_t> CameraTrack::GetKeyFrameTime(int32_t time) const
{
    return KeyFrameTimeline::KeyFrameTime(m_frames, time);
}

std::map<int32_t, int32_t> CameraTrack::GetKeyFrames() const
{
    return KeyFrameTimeline::Holds(m_frames);
}

CameraTrack::KeyFrame CameraTrack::GetValueAt(int32_t time) const
{
    if (m_frames.empty())
        return KeyFrame();
    const auto b = KeyFrameTimeline::Find(m_frames, time);
    if (!b.interpolate)
        return b.previous->second;
    // Starting from a copy of the previous frame keeps that frame's hold; the two transforms are
    // then replaced by blends.
    KeyFrame value = b.previous->second;
    value.first = Mix(b.previous->second.first, b.next->second.first, float(b.u));
    value.second = Mix(b.previous->second.second, b.next->second.second, float(b.u));
    return value;
}

void CameraTrack::ApplyAt(int32_t time)
{
    if (m_core == nullptr)
        return;
    // A track without key frames (a room model without the intro's camera nodes, or a project
    // that stores none) has no pose to go to: the view stays where it is and the volume
    // chooses its bricks from there. Its default pose would put the camera at the room's
    // origin looking straight down, in the middle of a project at its default place, where
    // every block covers the whole view and every ray marches through the volume.
    if (m_frames.empty())
    {
        const SB::Camera* camera = m_core->GetCamera();
        VoxelProject* project = BaseProject::ToVoxelProject(m_core->GetProject());
        if (camera != nullptr && project != nullptr)
            project->GetOctree()->SetFakeHeadPosition(camera->GetPosition());
        return;
    }
    const KeyFrameTransform pose = GetValueAt(time).first;
    const VRSelector* selector = m_core->GetVRSelector();
    const ScreenSaver* screenSaver = m_core->GetScreenSaver();
    const bool screenSaverOn = screenSaver != nullptr && screenSaver->GetIsScreenSaverOn();
    const bool virtualDisplay = selector != nullptr && selector->ShouldUseVirtualDisplay();
    // With the virtual display in use and no screen saver running, the track leaves camera and
    // world alone.
    if (!(virtualDisplay && !screenSaverOn))
    {
        // An unrotated pose looks along negative z, which is straight down. The heading below is
        // the angle in the xy plane: direction (0, 1, 0) gives atan2(1, 0), a quarter turn.
        const glm::vec3 direction = pose.rotation * glm::vec3(0.0f, 0.0f, -1.0f);
        SB::Camera* camera = m_core->GetCamera();
        SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
        if (camera != nullptr)
            camera->SetDirection(direction);
        // Looking straight up or down has no heading: the world keeps its turn.
        if (world != nullptr && (direction.x != 0.0f || direction.y != 0.0f))
            world->SetRotation(std::atan2(direction.y, direction.x));
        // The position goes to one of the two: the camera under the screen saver, the world
        // otherwise.
        if (screenSaverOn && camera != nullptr)
            camera->SetPosition(pose.position);
        else if (!screenSaverOn && world != nullptr)
            world->SetPosition(pose.position);
    }
    // Outside the branch above, so the volume's bricks follow the track even when the view itself
    // is not moved.
    if (VoxelProject* project = BaseProject::ToVoxelProject(m_core->GetProject()))
        project->GetOctree()->SetFakeHeadPosition(pose.position);
}

void CameraTrack::DrawIndicators(int32_t time)
{
    auto poseOf = [](const KeyFrameTransform& t)
    { return glm::translate(glm::mat4(1.0f), t.position) * glm::mat4_cast(t.rotation); };
    // The map is sorted by start, so the numbers follow time order and shift when an earlier key
    // frame is added or deleted.
    int number = 1;
    for (const auto& [start, frame] : m_frames)
        DrawKeyFrameMarker(m_core, poseOf(frame.first), glm::ivec3(255), " " + std::to_string(number++) + " ");
    if (!m_frames.empty())
        DrawKeyFrameMarker(m_core, poseOf(GetValueAt(time).first), glm::ivec3(200, 0, 0), "");
}

int CameraTrack::AddIntroKeyFrames(const RoomManager& room)
{
    // Neighbours one unit apart, such as 6000 and 6001, make a cut: the view jumps to the next
    // pose instead of gliding there. The table needs one time for each node from Camera_000 to
    // Camera_008.
    static const int32_t kTimes[] = {0, 3000, 6000, 6001, 9000, 9001, 15000, 15001, 19000};
    int added = 0;
    for (int i = 0; i < 9; ++i)
    {
        char name[16];
        std::snprintf(name, sizeof(name), "Camera_%03d", i);
        glm::mat4 pose(1.0f);
        // A missing node is skipped and the others keep their own times. Without Camera_001, for
        // example, the path runs from time 0 directly to 6000.
        if (!room.GetNodeWorldTransform(name, pose))
            continue;
        AddKeyFrame(kTimes[i], 0, pose);
        ++added;
    }
    return added;
}
