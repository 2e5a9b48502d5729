/*
 * Runs the key-frame clock and shows what belongs to its time, from the camera track while the
 * intro plays and from the world-state track otherwise. Update is the per-frame path: it applies a
 * track at m_time, advances m_time while something plays, steps the volume frames and then handles
 * the pivot. SetTime is the path for a chosen time; it also recomputes the total time and
 * refreshes the region of interest, which Update does not do itself. Jumps, moves and deletions
 * start from the same m_time. Capturing can raise the data quality, and its end puts the saved
 * stride back.
 */
#include "keyframes/keyframemanager.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/quaternion.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "keyframes/cameratrack.h"
#include "keyframes/worldstatetrack.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "projectfileio/dbaccessor.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/vrselector.h"

namespace
{
using Block = StateSync::WorldState::StateBlock;

// Null when there is no core; callers take null to mean that no volume is open and skip their
// volume work.
VoxelProject* MainVolume(Core* core)
{
    return core != nullptr ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}

// The main volume project and, when open, the attached one.
std::vector<VoxelProject*> OpenVolumes(Core* core)
{
    std::vector<VoxelProject*> projects;
    // An attached project counts only beside a main volume; without a main one the list is empty
    // and the capture loops do nothing.
    if (VoxelProject* main = MainVolume(core))
    {
        projects.push_back(main);
        if (VoxelProject* attached = core->GetAttachedProject())
            projects.push_back(attached);
    }
    return projects;
}

// Looks in the render that is current at the moment of the call. Null when the project has no
// schemes, no current render or no such parameter; both callers then leave the stride alone.
RenderSchemes::Render::Parameter<float>* StrideOf(VoxelProject& project)
{
    RenderSchemes* schemes = project.GetRenderSchemes();
    RenderSchemes::Render* render = schemes != nullptr ? schemes->GetCurrentRender() : nullptr;
    return render != nullptr ? render->FindFloatParameter("Stride") : nullptr;
}
} // namespace

KeyFrameManager::KeyFrameManager(Core* core)
    : m_core(core), m_cameraTrack(std::make_shared<CameraTrack>(core)),
      m_worldStateTrack(std::make_shared<WorldStateTrack>(core)), m_pivot(std::make_shared<InteractivePoint>())
{
    m_showIndicators = !ConfigManager::GetBoolVariable("hideKeyFrameIndicatorsByDefault");
    m_pivot->m_showRotationHandle = false;
    // The pivot is drawn only while the rotation handle is shown; hidden, it must not take the
    // trigger of whatever tool points at the volume's centre.
    m_pivot->m_isEnabled = m_showRotationHandle;
    // Without a core the pivot joins no scene but still exists, so the methods below use m_pivot
    // without a null check.
    if (ObjectScene* objects = core != nullptr ? core->GetObjectScene() : nullptr)
        objects->AddObject(m_pivot, "Default");
}

KeyFrameManager::~KeyFrameManager() = default;

// Keeps its own copy of the accessor and gives the store to the world-state track only. The camera
// track gets none here, so filling it with the intro does not write to this project.
void KeyFrameManager::InjectDB(const ProjectIO::DBAccessor& accessor)
{
    m_accessor = std::make_shared<ProjectIO::DBAccessor>(accessor);
    m_showIndicators = !ConfigManager::GetBoolVariable("hideKeyFrameIndicatorsByDefault");
    m_worldStateTrack->LoadFromDB(accessor);
}

std::shared_ptr<ITrack> KeyFrameManager::GetKeyFrameTrack(int track) const
{
    if (track == TRACK_CAMERA)
        return m_cameraTrack;
    if (track == TRACK_WORLD_STATE)
        return m_worldStateTrack;
    return nullptr;
}

std::pair<int32_t, int32_t> KeyFrameManager::GetKeyFrameTime(int track) const
{
    const std::shared_ptr<ITrack> t = GetKeyFrameTrack(track);
    return t != nullptr ? t->GetKeyFrameTime(m_time) : std::pair<int32_t, int32_t>(-1, -1);
}

// The camera track counts only while the intro plays; otherwise its key frames would lengthen a
// timeline that does not show them.
int32_t KeyFrameManager::GetEndTime() const
{
    int32_t end = m_worldStateTrack->GetEndTime();
    if (m_playIntroSequence)
        end = std::max(end, m_cameraTrack->GetEndTime());
    return end;
}

// The margin is 5 % of the previous total, which enters the result in no other way, so the total
// can shrink as well as grow. With a previous total of 40000, a time of 39000 and a last key frame
// ending at 30000, the margin is 2000 and the new total 41000, unless the minimum is larger.
void KeyFrameManager::UpdateTotalTime()
{
    const int32_t margin = int32_t(float(m_totalTime) * 0.05f);
    m_totalTime = std::max({MIN_TOTAL_TIME, m_time + margin, m_worldStateTrack->GetEndTime() + margin});
}

void KeyFrameManager::ApplyAt(int32_t time)
{
    if (m_playIntroSequence)
        m_cameraTrack->ApplyAt(time);
    else
        m_worldStateTrack->ApplyAt(time);
}

// A negative time is ignored and leaves everything as it was. With apply false the tracks do not
// touch the scene, as SetTimeAndMoveKeyFrame needs after a move, but the volume frames and the
// region of interest still follow the new time.
void KeyFrameManager::SetTime(int32_t milliseconds, bool apply)
{
    if (milliseconds < 0)
        return;
    m_lastTime = m_time;
    m_time = milliseconds;
    UpdateTotalTime();
    if (apply)
        ApplyAt(milliseconds);
    SyncProjectFrames();
    RefreshROI();
}

// Stopping rounds the time down to a full 100 ms, so 12345 becomes 12300. The scene is not applied
// again here.
void KeyFrameManager::SetPlayKeyFrameSequence(bool play)
{
    m_playKeyFrameSequence = play;
    if (!play)
        m_time -= m_time % 100;
}

// Stopping the intro rewinds to 0, because the time reached belongs to the camera track and means
// nothing on the world-state timeline.
void KeyFrameManager::SetPlayIntroSequence(bool play)
{
    m_playIntroSequence = play;
    if (!play)
        m_time = 0;
}

void KeyFrameManager::DeleteCurrentKeyFrame(int track)
{
    if (const std::shared_ptr<ITrack> t = GetKeyFrameTrack(track))
        t->DeleteKeyFrame(m_time);
}

// Clears the world-state track together with its stored form, then rewinds. The later steps mirror
// SetTime at 0, so scene, volume frames and region of interest agree with the emptied track; the
// camera track keeps its key frames.
void KeyFrameManager::DeleteAllKeyFrames()
{
    m_worldStateTrack->Clear();
    if (VoxelProject* main = MainVolume(m_core))
        if (ROIManager* roi = main->GetROIManager())
            roi->ResetROI();
    m_lastTime = m_time;
    m_time = 0;
    UpdateTotalTime();
    ApplyAt(0);
    SyncProjectFrames();
    RefreshROI();
}

void KeyFrameManager::ResetUserKeyFrames()
{
    // A project closing takes its key frames along in its store: forget them here without
    // removing the stored track.
    m_worldStateTrack->Forget();
    // Must come before SetAreMenusDirty, which runs UpdateTotalTime: the margin is taken from the
    // total held at that moment, and a closed project's long total would otherwise still count.
    m_totalTime = MIN_TOTAL_TIME;
    m_playKeyFrameSequence = false;
    m_time = 0;
    SetAreMenusDirty(true, true);
}

// Forward goes to the first start strictly after the time, backward to the last start strictly
// before it. With starts 0, 1000 and 2000, time 1000 leads to 2000 or 0, while 1500 going back
// leads to 1000. Past either end the time stays.
void KeyFrameManager::JumpTimeToKeyFrame(int track, bool forward)
{
    const std::shared_ptr<ITrack> t = GetKeyFrameTrack(track);
    if (t == nullptr)
        return;
    const std::map<int32_t, int32_t> frames = t->GetKeyFrames();
    if (forward)
    {
        const auto next = frames.upper_bound(m_time);
        if (next != frames.end())
            SetTime(next->first, true);
        return;
    }
    const auto atOrAfter = frames.lower_bound(m_time);
    if (atOrAfter != frames.begin())
        SetTime(std::prev(atOrAfter)->first, true);
}

// Shifts the key frame by the distance the time moves, not to the new time itself, so the time
// keeps its place inside the hold. With start 1000, time 1200 and new time 1500, the key frame
// moves by 300 to 1300. A refused move leaves the time and the later key frames alone.
void KeyFrameManager::SetTimeAndMoveKeyFrame(int track, int32_t newTime)
{
    const std::shared_ptr<ITrack> t = GetKeyFrameTrack(track);
    if (t == nullptr)
        return;
    const auto [start, hold] = t->GetKeyFrameTime(m_time);
    const int32_t diff = newTime - m_time;
    if (!t->MoveKeyFrame(start, start + diff, hold))
        return;
    SetTime(newTime, false);
    if (diff == 0)
        return;
    // The later key frames follow, moved from the far end first when moving later so that
    // none runs into the next.
    const std::map<int32_t, int32_t> frames = t->GetKeyFrames();
    // The list is read after the first move, so the search starts from the key frame's new place.
    // For starts 2000 and 2500 moving by 600, 2500 goes to 3100 before 2000 goes to 2600.
    std::vector<std::pair<int32_t, int32_t>> later(frames.upper_bound(start + diff), frames.end());
    if (diff > 0)
        std::reverse(later.begin(), later.end());
    for (const auto& [laterStart, laterHold] : later)
        t->MoveKeyFrame(laterStart, laterStart + diff, laterHold);
}

// Sets both flags, so passing false clears a side. The total time is recomputed only when a side
// becomes dirty.
void KeyFrameManager::SetAreMenusDirty(bool right, bool left)
{
    m_menusDirtyRight = right;
    m_menusDirtyLeft = left;
    if (right || left)
        UpdateTotalTime();
}

// Turns the time into a frame index by each project's own rate and wraps it at the larger frame
// count. At 2500 ms and 10 frames per second the index is 25, which a count of 20 turns into 5.
void KeyFrameManager::SyncProjectFrames()
{
    VoxelProject* main = MainVolume(m_core);
    if (main == nullptr)
        return;
    const double seconds = m_time * 0.001;
    const int mainFrame = int(main->GetFrameHzValue() * seconds);
    VoxelProject* attached = m_core->GetAttachedProject();
    // A project created but not opened yet has no frames: nothing to step.
    const int count = attached != nullptr ? std::max(main->GetFrameCount(), attached->GetFrameCount()) : main->GetFrameCount();
    // Also keeps the remainders below from dividing by zero.
    if (count <= 0)
        return;
    if (mainFrame >= 0)
        main->LoadFrame(mainFrame % count, true);
    if (attached != nullptr)
    {
        const int attachedFrame = int(attached->GetFrameHzValue() * seconds);
        if (attachedFrame >= 0)
            attached->LoadFrame(attachedFrame % count, true);
    }
}

// Six zeros in the state's two corners mean that no region is set. The attached project's manager
// takes precedence over the main one's when both projects are open.
void KeyFrameManager::RefreshROI()
{
    VoxelProject* main = MainVolume(m_core);
    const StateSync::WorldState* state = m_core != nullptr ? m_core->GetWorldState() : nullptr;
    if (main == nullptr || state == nullptr || state->GetStateBlock() == nullptr)
        return;
    VoxelProject* owner = m_core->GetAttachedProject() != nullptr ? m_core->GetAttachedProject() : main;
    ROIManager* roi = owner->GetROIManager();
    if (roi == nullptr)
        return;
    const glm::vec3 a = state->GetBlockValue<glm::vec3>(Block::ROI);
    // The second corner follows the first one's three 4-byte floats.
    const glm::vec3 b = state->GetBlockValue<glm::vec3>(Block::ROI + 12);
    if (a == glm::vec3(0.0f) && b == glm::vec3(0.0f))
        roi->SetIsRoiDrawn(false);
    else
    {
        roi->SetLocked(false);
        roi->SetIsRoiDrawn(true);
    }
}

void KeyFrameManager::DrawIndicators()
{
    if (m_showIndicators)
        m_worldStateTrack->DrawIndicators(m_time);
}

// Applies the track before advancing, so a frame shows the time it started with and the first one
// shows the starting time itself. The intro takes precedence over the key-frame sequence; with
// neither playing the time stands still and only the markers and the pivot are handled.
void KeyFrameManager::Update(float seconds)
{
    ++m_updateCount;
    const VRSelector* selector = m_core != nullptr ? m_core->GetVRSelector() : nullptr;
    const bool virtualDisplay = selector != nullptr && selector->ShouldUseVirtualDisplay();
    bool advance = true;
    if (m_playIntroSequence)
        m_cameraTrack->ApplyAt(m_time);
    else if (!m_playKeyFrameSequence)
    {
        if (!m_isCapturing && !m_shouldStartCapture)
            DrawIndicators();
        advance = false;
    }
    else
        m_worldStateTrack->ApplyAt(m_time);

    if (advance)
    {
        // The clock counts whole milliseconds, so the fraction is carried to the next frame. At
        // 11.1 ms a frame, 11 is added and about 0.1 kept; dropping it would make playback lag
        // behind real time.
        const float ms = seconds * 1000.0f + m_carry;
        const int32_t whole = int32_t(ms);
        m_time += whole;
        m_carry = ms - float(whole);
        if (virtualDisplay && !m_playIntroSequence)
            DrawIndicators();
        const int32_t end = m_playIntroSequence ? m_cameraTrack->GetEndTime() : m_worldStateTrack->GetEndTime();
        // Playback loops. A time equal to the end is still shown; only a later one returns to 0,
        // and an empty track, ending at 0, keeps returning there.
        if (end < m_time)
            m_time = 0;
        SyncProjectFrames();
    }
    UpdatePivot();
}

// Gives the pivot handle's z axis in the project's own frame, with unit length, or zero without a
// project or usable axis. The transpose serves as the inverse because the matrix is a rotation.
// With the project turned 90 degrees about z, a handle along world x gives (0, -1, 0).
glm::vec3 KeyFrameManager::GetRotationDirection() const
{
    BaseProject* project = m_core != nullptr ? m_core->GetProject() : nullptr;
    if (project == nullptr)
        return glm::vec3(0.0f);
    const glm::mat4 inverse = glm::transpose(project->GetTransformation()->GetRotation());
    const glm::vec3 axis = glm::vec3(inverse * glm::vec4(glm::vec3(m_pivot->m_rotation[2]), 0.0f));
    const float length = glm::length(axis);
    return length > 0.0f ? axis / length : glm::vec3(0.0f);
}

void KeyFrameManager::SetShowRotationHandle(bool show)
{
    m_showRotationHandle = show;
    m_pivot->m_showRotationHandle = show;
    m_pivot->m_isEnabled = show;
}

// Moves the pivot between two owners. While it is held the hand decides; on release its place is
// sent out once and recorded in a key frame; at other times it follows the shared state.
void KeyFrameManager::UpdatePivot()
{
    BaseProject* project = m_core != nullptr ? m_core->GetProject() : nullptr;
    if (project == nullptr)
        return;
    if (m_showRotationHandle && !m_isCapturing)
        DrawPivot(*project);
    ITransformation* transformation = project->GetTransformation();
    // Leaving here keeps the state's older pivot from being written over the one in the hand.
    if (m_pivot->m_isGrabbed)
    {
        m_pivotWasHeld = true;
        return;
    }
    // True for one update after the release. The client gets the point and direction before the
    // key frame is added, and the return keeps the state from being read back in the same update.
    if (m_pivotWasHeld)
    {
        m_pivotWasHeld = false;
        if (MultiplayerClient* client = m_core->GetMultiplayerClient())
        {
            client->UpdateRotationPoint(transformation->WorldToLocal(m_pivot->m_position));
            client->UpdateRotationDirection(GetRotationDirection());
        }
        // The key frame at the time takes the new pivot and keeps its viewpoint.
        m_worldStateTrack->AddKeyFrame(m_time, 0, false);
        return;
    }
    const StateSync::WorldState* state = m_core->GetWorldState();
    if (state == nullptr)
        return;
    const glm::vec3 point = state->GetBlockValue<glm::vec3>(Block::ROTATION_POINT);
    const glm::vec3 direction = state->GetBlockValue<glm::vec3>(Block::ROTATION_DIRECTION);
    const glm::mat4 rotation = transformation->GetRotation();
    glm::vec3 axis = glm::vec3(rotation * glm::vec4(direction, 0.0f));
    const float length = glm::length(axis);
    glm::mat4 turn(1.0f);
    // A zero or non-finite direction has no axis to turn to, and dividing by its length would put
    // NaN into the transform; the handle then stays unrotated.
    if (length > 0.0f && std::isfinite(length))
        turn = glm::mat4_cast(glm::rotation(glm::vec3(0.0f, 0.0f, 1.0f), axis / length));
    m_pivot->SetTransform(transformation->LocalToWorld(point), turn);
}

// Draws a point, a shaft along the axis and an arrow head, then the label on the opposite side.
// Each group of vertices is closed by its End call before the next begins.
void KeyFrameManager::DrawPivot(BaseProject& project)
{
    GeometryRenderer* renderer = project.GetGrFront();
    if (renderer == nullptr)
        return;
    const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("Accent") * 255.0f;
    const glm::vec3 pivot = m_pivot->m_position;
    glm::vec3 n = glm::normalize(glm::vec3(m_pivot->m_rotation[2]));
    // Normalising a zero axis gives NaN; the project's turned negative z axis then stands in for
    // it.
    if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z))
        n = glm::normalize(glm::vec3(project.GetTransformation()->GetRotation() * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f)));
    if (m_pivot->m_isGrabbed)
    {
        renderer->AddVertex(pivot, 0.007f, 255, 175, 0, 255);
        renderer->EndPoints();
    }
    const int r = int(accent.r), g = int(accent.g), b = int(accent.b), a = int(accent.a);
    renderer->AddVertex(pivot, 0.005f, r, g, b, a);
    renderer->EndPoints();
    renderer->AddVertex(pivot, 0.002f, r, g, b, a);
    renderer->AddVertex(pivot + 0.05f * n, 0.002f, r, g, b, a);
    renderer->EndLines();
    // The arrow head: the width narrows from 0.007 to almost nothing and the tip ends slightly
    // beyond the shaft's 0.05.
    renderer->AddVertex(pivot + 0.04f * n, 0.007f, r, g, b, a);
    renderer->AddVertex(pivot + 0.055f * n, 0.0001f, r, g, b, a);
    renderer->EndCylinders();
    LabelTextureFactory* labels = m_core->GetLabelTextureFactory();
    if (labels == nullptr)
        return;
    // The label is measured and requested once, then reused by later draws. Without a label
    // factory the arrow is still drawn.
    if (m_pivotLabel == nullptr)
    {
        TextEngine& text = TextEngine::GetInstance();
        const int32_t style = text.GetFontStyle("Large");
        m_pivotLabelSize = text.MeasureText("Pivot Point", glm::ivec4(255), style);
        m_pivotLabel = labels->GetLabel("Pivot Point", glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), style,
                                        m_pivotLabelSize, false);
    }
    renderer->AddVertex(pivot - 0.025f * n, 0.00025f, 255, 255, 255, 255);
    renderer->SetTexture(m_pivotLabel, m_pivotLabelSize, m_pivotLabelSize / 2);
    renderer->EndBillboards();
}

// Starting changes the data quality only when the configuration asks for it. Ending runs its steps
// whatever the configuration says, and RestoreStride leaves a stride alone when none was saved.
void KeyFrameManager::SetIsCapturing(bool capturing)
{
    m_isCapturing = capturing;
    if (capturing)
    {
        if (!ConfigManager::GetBoolVariable("useHighDataQuality"))
            return;
        // A high-quality capture shows the volume, not the menus in front of it.
        if (MainVolume(m_core) != nullptr)
            if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
                menus->PopOpenMenus();
        for (VoxelProject* project : OpenVolumes(m_core))
        {
            project->GetOctree()->SetForceHighRes(true);
            // Has to run before the distortion is switched off below, since it records whether the
            // distortion was on.
            SaveStrideAndFoveation(project);
            if (const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock())
                dvr->SetVoxelDistortion(false);
        }
        return;
    }
    m_time -= m_time % 100;
    for (VoxelProject* project : OpenVolumes(m_core))
    {
        project->GetOctree()->SetForceHighRes(false);
        RestoreStride(project);
    }
}

// Slot 0 belongs to the main project and slot 1 to the attached one, so their values do not
// overwrite each other. The stride then drops to its minimum for the capture.
void KeyFrameManager::SaveStrideAndFoveation(VoxelProject* project)
{
    if (project == nullptr)
        return;
    const int slot = project->GetIsAttached() ? 1 : 0;
    if (RenderSchemes::Render::Parameter<float>* stride = StrideOf(*project))
    {
        m_savedStride[slot] = stride->value;
        stride->value = stride->min;
    }
    if (const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock())
        m_savedDistortion[slot] = dvr->IsVoxelDistortionOn();
}

// A saved stride of -1 marks an empty slot. The slot is emptied after use, so a second call does
// not bring back an old value over a later change.
void KeyFrameManager::RestoreStride(VoxelProject* project)
{
    if (project == nullptr)
        return;
    const int slot = project->GetIsAttached() ? 1 : 0;
    if (m_savedStride[slot] != -1.0f)
    {
        if (RenderSchemes::Render::Parameter<float>* stride = StrideOf(*project))
            stride->value = m_savedStride[slot];
        m_savedStride[slot] = -1.0f;
    }
    if (const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock())
        dvr->SetVoxelDistortion(m_savedDistortion[slot]);
}

// Ends the intro by clearing the flag directly, so unlike SetPlayIntroSequence it keeps the time,
// and it does so even when the view cannot be reset.
void KeyFrameManager::ResetCameraTransformation()
{
    m_playIntroSequence = false;
    if (m_core == nullptr)
        return;
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    const bool connected = client != nullptr && client->GetState() == MultiplayerClient::STATE_CONNECTED;
    const VRSelector* selector = m_core->GetVRSelector();
    const bool virtualDisplay = selector != nullptr && selector->ShouldUseVirtualDisplay();
    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    SB::Camera* camera = m_core->GetCamera();
    if (world == nullptr || camera == nullptr)
        return;
    // On a plain screen outside a session the view returns to a fixed pose, whatever the project's
    // size.
    if (!virtualDisplay && !connected)
    {
        world->SetRotation(0.0f);
        camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
        world->SetPosition(glm::vec3(0.0f, -1.5f, 1.5f));
        return;
    }
    // The studio camera films from where the view is: it keeps it while it runs.
    const DroneCamera* studioCamera = m_core->GetDroneCamera();
    if (!virtualDisplay || m_isCapturing || connected || (studioCamera != nullptr && studioCamera->GetIsDroneEnabled()))
        return;
    float b = 0.0f;
    if (BaseProject* project = m_core->GetProject())
    {
        ITransformation* t = project->GetTransformation();
        b = t->LocalToWorld(t->GetBoundingBox().max).y;
    }
    const float z = selector->GetCurrentState() == 2 ? world->GetPosition().z : 0.0f;
    const glm::vec3 direction = camera->GetDirection();
    const float length = std::hypot(direction.x, direction.y);
    // A view straight up or down has no heading to turn from: the rotation stays.
    if (length > 0.0f && std::isfinite(length))
    {
        const glm::vec2 d(direction.x / length, direction.y / length);
        // The arc cosine gives the angle to the y axis without its sign, so the code tries it and
        // flips it if the turned heading misses (0, 1). Heading (1, 0) turned by 90 degrees lands
        // on (0, 1) and keeps the sign; (-1, 0) lands on (0, -1), so -90 is used.
        float angle = std::acos(std::clamp(d.y, -1.0f, 1.0f));
        const glm::vec2 turned(d.x * std::cos(angle) - d.y * std::sin(angle), d.x * std::sin(angle) + d.y * std::cos(angle));
        if (std::abs(turned.x) > 0.0001f || std::abs(turned.y - 1.0f) > 0.0001f)
            angle = -angle;
        world->SetRotation(world->GetRotation() + angle);
    }
    // The head is read only after the new rotation and this position are set, because the final
    // offset is built from that reading. With a head y of 1.6 and the box corner at y 1.0, the
    // final y is -1.6 - 1.5 = -3.1.
    world->SetPosition(glm::vec3(0.0f, 0.0f, z));
    const glm::vec3 h = world->GetWorldHeadPosition();
    world->SetPosition(glm::vec3(-h.x, -h.y - (b + 0.5f), z));
}
