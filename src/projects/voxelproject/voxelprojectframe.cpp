// The volume project's frame: update, the per-view drawing hook and the time series.

#include <cmath>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "core/crosshair.h"
#include "foundation/meshset/meshset.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/dataslicerenderer.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/autoannotation/autocounterdisfield.h"
#include "foundation/voxels/dvidgrabber.h"
#include "foundation/voxels/liveprojectbuilder.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/headslabmanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sblog.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"
#include "vrwidgets/roommanager.h"
#include "vrwidgets/screensaver.h"
#include "vrwidgets/tablet.h"

namespace
{

// GetFrameHzValue looks rates up here by index, and its result is used as a divisor, so every
// entry must stay above zero. Keep the list as long as FRAME_RATE_COUNT: C++ fills missing entries
// with zero, which would give an endless period.
constexpr float FRAME_RATES[VoxelProject::FRAME_RATE_COUNT] = {0.5f, 1.0f, 3.0f, 5.0f, 10.0f, 15.0f, 20.0f, 30.0f, 60.0f};

// The remainder in C++ keeps the sign of the dividend, so a single % would leave negative indices
// negative. Wrap(-1, 9) goes -1, then 8, then 8. The count must be positive, as zero would divide
// by zero.
int Wrap(int index, int count)
{
    return ((index % count) + count) % count;
}

} // namespace

float VoxelProject::GetFrameHzValue() const
{
    return FRAME_RATES[Wrap(m_frameHzIndex, FRAME_RATE_COUNT)];
}

// Stretches the volume so that voxels appear as cubes. The scale is proportional to 1 / voxel
// size, and its squares average to 1. For a voxel of (1, 1, 2), w is (1, 1, 0.25) and m is 0.75,
// so the scale is about (1.155, 1.155, 0.577) and each scaled edge measures 1.155. With the
// setting off or no project open, the scale goes back to 1.
void VoxelProject::UpdateIsotropy()
{
    glm::vec3 scale(1.0f);
    if (m_opened && ConfigManager::GetBoolVariable("forceIsotropicity"))
    {
        const glm::vec3 v = ProjectIO::Project(m_project).GetVoxelSize();
        // A zero or negative edge has no usable inverse square, so such a project keeps the scale
        // of 1.
        if (v.x > 0.0f && v.y > 0.0f && v.z > 0.0f)
        {
            const glm::vec3 w = 1.0f / (v * v);
            const float m = (w.x + w.y + w.z) * 0.33333334f;
            scale = glm::sqrt(w / m);
        }
    }
    GetTransformation()->SetCorrectionScale(scale);
}

// Polls a growing project for a changed stack size and a changed frame count, and does nothing for
// a project without a builder. The builder itself runs last, so whatever it adds is noticed by
// these checks on the next call.
void VoxelProject::UpdateLiveProject()
{
    if (m_liveProjectBuilder == nullptr)
        return;
    const glm::vec3 size = GetStackSize();
    if (size != m_stackSize)
    {
        // A new size changes the box, which is kept centred on the origin. The octree, the wrist
        // menu and the position in the room are then set up again to match.
        m_stackSize = size;
        GetTransformation()->SetBoundingBox({-m_stackSize / 2.0f, m_stackSize / 2.0f});
        m_octree.Init(m_project, GetTransformation(), m_renderSchemes.get(), m_denseVoxelRenderer.get(), m_core,
                      GetIsAttached());
        if (MenuStateMachine* menus = m_core != nullptr ? m_core->GetMenuStateMachine() : nullptr)
            menus->BuildWristMenu(GetChannelCount(), m_core->HasAttachedProject());
        ResetPositionInRoom();
    }
    const int frames = GetFrameCount();
    if (frames != m_knownFrameCount)
    {
        m_knownFrameCount = frames;
        // The view jumps to the newest frame whenever the count changes. If the count drops to
        // zero, the index is -1 and LoadFrame ignores it.
        LoadFrame(frames - 1, true);
    }
    if (RoomManager* room = m_core != nullptr ? m_core->GetRoom() : nullptr)
    {
        // Guards the division below. The percentage is whole-numbered and rounds down: 1 dropped
        // frame of 3 shows 33%.
        if (m_knownFrameCount > 0)
            room->PushTextline("<c#ff7777ff>Live Project Frames Dropped:<b> %d%%</b></c>",
                               m_liveProjectBuilder->GetDroppedFramesCount() * 100 / m_knownFrameCount);
        const float seconds = m_liveProjectBuilder->GetLastFrameSeconds();
        if (seconds != -1.0f)
            room->PushTextline("<c#ff7777ff>Latency for Last Frame:<b> %.2f seconds</b></c>", seconds);
    }
    m_liveProjectBuilder->Update();
}

// Switches the option on once at least one cut plane exists, and never off. The variant is read
// after the switch, so peers receive the one with cutting included.
void VoxelProject::EnableCutPlaneOptionIfNeeded()
{
    RenderSchemes::Render* render = m_renderSchemes != nullptr ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (render == nullptr || render->IsOptionEnabled("CUT_PLANE") || m_octree.GetCutPlaneCount() < 1)
        return;
    render->EnableOption("CUT_PLANE", true, false);
    if (MultiplayerClient* client = Client())
    {
        if (GetIsAttached())
            client->UpdateAttachedShaderVariant(render->GetActiveVariant());
        else
            client->UpdateShaderVariant(render->GetActiveVariant());
    }
}

void VoxelProject::Update(float dt)
{
    BaseProject::Update(dt);
    if (!m_initialised)
        return;
    // The plot of the source shown in the room advances (a source without a plot is skipped).
    const auto plot = m_multivariateDataMap.find(GetCurrentMultivariateDataSource());
    if (plot != m_multivariateDataMap.end() && plot->first != MVD::DATA_SOURCE_NONE)
        plot->second->Update();
    UpdateIsotropy();
    UpdateLiveProject();

    // A narration captured to video steps the series by the capture rate, not by wall time.
    const KeyFrameManager* keyFrames = m_core != nullptr ? m_core->GetKeyFrameManager() : nullptr;
    const int captureRate = ConfigManager::GetIntVariable("captureFrameRate");
    // At a capture rate of 30, each Update adds 1/30 s however long it took to render, so the
    // series keeps its speed in the finished video. The check for a positive rate also prevents a
    // division by zero.
    if (keyFrames != nullptr && keyFrames->GetIsCapturing() && IsNarrationPlaying() && captureRate > 0)
        m_frameClock += 1.0f / float(captureRate);
    else
        m_frameClock += dt;
    // A video capture and the screen saver view the volume from a camera, not from a head
    // inside it: no head clipping then; a capture takes the camera as the head.
    const bool capturing = keyFrames != nullptr && keyFrames->GetIsCapturing();
    const ScreenSaver* screenSaver = m_core != nullptr ? m_core->GetScreenSaver() : nullptr;
    m_octree.SetUseFakeHeadPosition(capturing);
    m_octree.SetUseHeadClipping(!capturing && (screenSaver == nullptr || !screenSaver->GetIsScreenSaverOn()));
    StateSync::WorldState* world = GetWorldState();
    if (world != nullptr && world->m_isPlayingBack)
        ReceiveSharedProjectSettings();

    if (m_opened)
    {
        m_octree.Update(dt);
        // LoadFrame sets state 1, and it becomes 2 here once no block is missing. UpdatePlayback
        // steps only in state 2, so a slow frame holds the movie back instead of being skipped.
        if (m_frameLoadState == 1 && m_octree.GetCountOfMissingBlock() == 0)
            m_frameLoadState = 2;
    }
    UpdatePlayback();
    if (ConfigManager::GetBoolVariable("showCitation") && m_citationTexture != nullptr)
        DrawCitationPanel();
    if (m_meshSet != nullptr)
    {
        const StateSync::WorldState* state = GetWorldState();
        // The condition is the whole && expression: a follower with a world state uses the shared
        // choice, everyone else the local setting. Passing zero planes below leaves the meshes
        // uncut.
        const bool cut = IsFollowing() && state != nullptr ? state->GetCutMeshes()
                                                           : ConfigManager::GetBoolVariable("cutMesh");
        m_meshSet->SetCutPlaneCount(cut ? m_octree.GetCutPlaneCount() : 0);
    }
    PushStatusLines();
    UpdateAutoCounterProgress();
    PushAnalysisResults();

    m_denseVoxelRenderer->SetTime(float(GetFadeTimeMs()) * 0.001f);
    if (m_core != nullptr && m_core->GetVRWorldTransform() != nullptr)
        m_headSlabManager->Update(*m_core->GetVRWorldTransform(), *this);
    EnableCutPlaneOptionIfNeeded();
    if (m_meshSet != nullptr)
    {
        SB::VRWorldTransform* view = m_core != nullptr ? m_core->GetVRWorldTransform() : nullptr;
        const glm::vec3 head =
            view != nullptr ? GetTransformation()->WorldToLocal(view->GetWorldHeadPosition()) : glm::vec3(0.0f);
        m_meshSet->Update(GetGrFront(), head, dt);
    }
    if (m_crosshair != nullptr)
        m_crosshair->Draw();
    if (IsFollowing())
        FollowPeers();
    if (m_taskPool != nullptr)
        m_taskPool->UpdateOne();
}

void VoxelProject::PushStatusLines()
{
    RoomManager* room = m_core != nullptr ? m_core->GetRoom() : nullptr;
    if (room == nullptr || !m_opened)
        return;
    RenderSchemes::Render* render = m_renderSchemes->GetCurrentRender();
    room->PushTextline("Project name: <c#a0a010ff>%s</c>", ProjectIO::Project(m_project).GetProjectName().c_str());
    room->PushTextline("Current experiment: <c#dd733cff>%s</c>", m_currentExperiment.c_str());
    // Frame ids start at 0, so one is added for display and the last frame reads the same as the
    // total.
    room->PushTextline("Frame: <c#a0a010ff>%d</c>", m_currentFrameId + 1);
    room->PushTextline("Total number of frames: <c#a0a010ff>%d</c>", GetFrameCount());
    room->PushTextline("Current shader: <c#a0a010ff>%s</c>", render != nullptr ? render->GetName().c_str() : "");
}

void VoxelProject::UpdateAutoCounterProgress()
{
    RoomManager* room = m_core != nullptr ? m_core->GetRoom() : nullptr;
    if (m_autoCounter == nullptr || room == nullptr)
        return;
    const float progress = m_autoCounter->GetProgress();
    // A counter resting at exactly 1 opens no bar. Otherwise a finished count would open and close
    // one again on every Update.
    if (!room->HasProgressBar() && progress != 1.0f)
        room->OpenProgressBar("Auto Counting");
    room->UpdateProgressBar(progress);
    if (room->HasProgressBar() && progress >= 1.0f)
        room->CloseProgressBar();
}

void VoxelProject::PushAnalysisResults()
{
    Tablet* tablet = m_core != nullptr ? m_core->GetTablet() : nullptr;
    if (tablet == nullptr)
        return;
    // While masks wait for their statistics the tablet keeps the histogram it shows.
    if (m_octree.GetIsHistogramReady() && m_maskStatisticsQueue.empty())
    {
        tablet->SetHistogramContent(m_octree.GetHistogram(), m_colorMatrix);
        tablet->SetIntensityTexts(m_octree.GetAverageIntensities(), m_colorMatrix);
        tablet->SetPorosityText(m_octree.GetPorosity());
        // Clearing the flag hands each finished histogram to the tablet once, rather than on every
        // Update.
        m_octree.SetIsHistogramReady(false);
    }
    if (m_octree.GetIsColocReady())
    {
        tablet->SetColocalizationResults(m_octree.GetColocCoeff());
        m_octree.SetIsColocReady(false);
    }
}

// Steps the series once the clock has passed one period, provided the current frame is fully
// loaded. The clock restarts from zero, so a step takes a whole number of Updates: at 30 Hz with
// 11 ms per Update, it comes on the fourth, at 44 ms.
void VoxelProject::UpdatePlayback()
{
    const float period = 1.0f / GetFrameHzValue();
    if (m_frameClock <= period || !m_isPlaying)
    {
        if (!m_isPlaying)
            m_isMovieStalling = false;
        return;
    }
    m_frameClock = 0.0f;
    // Stalling is judged once per frame, at the first elapsed period after it became current.
    // Blocks still missing then mark the movie as stalled until the next frame is checked or
    // playback stops.
    if (m_lastCheckedFrameId != m_currentFrameId)
    {
        m_isMovieStalling = m_octree.GetCountOfMissingBlock() != 0;
        m_lastCheckedFrameId = m_currentFrameId;
    }
    const int count = GetFrameCount();
    if (count <= 1 || m_frameLoadState != 2)
        return;
    if (m_isLooping)
    {
        SwitchFrame(true);
        return;
    }
    // Without looping the series runs back and forth. Five frames play as 0 1 2 3 4 3 2 1 0 1,
    // because the direction flips at an end and steps away from it in the same call.
    if (m_playForward)
    {
        if (m_currentFrameId >= count - 1)
        {
            m_playForward = false;
            SwitchFrame(false);
        }
        else
            SwitchFrame(true);
    }
    else if (m_currentFrameId > 0)
        SwitchFrame(false);
    else
    {
        m_playForward = true;
        SwitchFrame(true);
    }
}

void VoxelProject::FollowPeers()
{
    const StateSync::WorldState* world = GetWorldState();
    if (world == nullptr)
        return;
    const bool attached = GetIsAttached();
    if (world->GetIsMoviePlaying(attached) != m_isPlaying)
    {
        m_isPlaying = world->GetIsMoviePlaying(attached);
        m_areMovieControlsDirty = true;
    }
    const int rate = world->GetFrameHz(attached);
    if (rate != m_frameHzIndex)
    {
        m_frameHzIndex = Wrap(9 + rate, FRAME_RATE_COUNT);
        UpdateKeyFrameTime();
        m_areMovieControlsDirty = true;
    }
    const int frame = world->GetTimepointID(attached);
    // Frame ids are followed only while paused. During playback each participant steps through
    // UpdatePlayback, and LoadFrame sends no ids then either.
    if (!m_isPlaying && frame != m_currentFrameId)
    {
        // Not shared, so a frame received from the peers is not sent back to them.
        LoadFrame(frame, false);
        m_areMovieControlsDirty = true;
    }
}

void VoxelProject::OnNonUIRender(uint32_t depthTexture, bool multisampledDepth, SB::Camera* camera)
{
    if (!m_initialised || camera == nullptr)
        return;
    m_dataSliceRenderer->OnNonUIRender(*camera, this);
    if (m_meshSet != nullptr)
        m_meshSet->Render(*camera);
    if (GeometryRenderer* annotations = GetGrFront())
        annotations->Draw(*camera, GetTransformation()->GetCorrectedTransform());
    GetDVIDGrabber()->Draw(*camera, this);
    if (!m_opened)
        return;
    // One queued mask is measured per drawn view, the last queued first; the user's mask
    // comes back after the queue ran empty.
    if (!m_maskStatisticsQueue.empty())
    {
        // With masks 3, 5 and 7 queued, three calls measure 7, 5 and 3, and the fourth restores
        // the user's mask. The mask and the histogram request must be set before the Draw below
        // for this view to use them.
        m_octree.SetMaskID(m_maskStatisticsQueue.back());
        m_maskStatisticsQueue.pop_back();
        m_octree.SetCreateHistogram(true, 0, true);
        m_maskStatisticsPending = true;
    }
    else if (m_maskStatisticsPending)
    {
        m_octree.SetMaskID(m_roiManager->GetMaskID());
        CreateHistogram();
        m_maskStatisticsPending = false;
    }
    m_octree.Draw(depthTexture, multisampledDepth, *camera);
    m_octree.OnDrawFinish();
}

void VoxelProject::ResetDataSliceRenderer()
{
    if (m_dataSliceRenderer != nullptr)
        m_dataSliceRenderer->Reset();
}

// Makes a frame current and starts loading it. An id out of range, or the frame already shown,
// changes nothing, not even the load state.
void VoxelProject::LoadFrame(int frame, bool share)
{
    if (frame < 0 || frame >= GetFrameCount() || frame == m_currentFrameId)
        return;
    m_currentFrameId = frame;
    // The playhead may hold a fraction, which is kept while it still rounds to this frame: 4.3
    // stays for frame 4. After a wrap from 10 to frame 0, it is moved to 0.
    if (std::abs(float(frame) - std::round(m_playhead)) >= 1.0f)
        m_playhead = float(frame);
    m_octree.SetFrame(frame);
    m_frameLoadState = 1;
    MultiplayerClient* client = Client();
    if (share && !m_isPlaying && client != nullptr)
    {
        if (GetIsAttached())
            client->UpdateAttachedTimepointID(frame);
        else
            client->UpdateTimepointID(frame);
    }
}

void VoxelProject::LoadFirstFrame()
{
    if (GetFrameCount() > 0)
        LoadFrame(0, true);
}

void VoxelProject::SwitchFrame(bool forward)
{
    const int n = GetFrameCount();
    // A project without frames (one that did not open) has nothing to step to.
    if (n <= 0)
        return;
    if (n == 1)
    {
        Print(LOG_WARNING, "Can not load next frame! There only one frame.");
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        return;
    }
    m_playhead += forward ? 1.0f : -1.0f;
    int target = int(std::round(m_playhead));
    // Must come before the end test below, which reads the time this call may have moved.
    UpdateKeyFrameTime();
    // Once the key-frame time has passed the timeline's end, stepping past either end of the
    // series wraps or clamps at once; before that the playhead runs on past the last frame
    // (the intro sequence wraps it). Without a key-frame manager the timeline is over.
    const KeyFrameManager* keyFrames = m_core != nullptr ? m_core->GetKeyFrameManager() : nullptr;
    const bool pastEnd = keyFrames == nullptr || keyFrames->GetTime() > keyFrames->GetEndTime();
    if (target >= n && m_isLooping && pastEnd)
        target = 0;
    else if (target >= n && !m_isLooping && pastEnd)
        target = n - 1;
    else if (target < 0)
        target = m_isLooping ? n - 1 : 0;
    else if (target >= n && (keyFrames == nullptr || !keyFrames->GetPlayIntroSequence()))
        return;
    // Only the intro sequence gets here with a target past the end: 12 of 10 frames becomes 2.
    LoadFrame(Wrap(target, n), true);
}

void VoxelProject::UpdateKeyFrameTime()
{
    // While key frames drive the scene, playback does not move their timeline.
    KeyFrameManager* keyFrames = m_core != nullptr ? m_core->GetKeyFrameManager() : nullptr;
    if (keyFrames == nullptr || keyFrames->GetPlayIntroSequence() || keyFrames->GetPlayKeyFrameSequence() ||
        keyFrames->GetIsCapturing())
        return;
    // Playhead 15 at 10 Hz gives 1500 ms. The result depends on the rate, so a rate change has to
    // call this again.
    const int32_t milliseconds = static_cast<int32_t>(m_playhead * 1000.0f / GetFrameHzValue());
    keyFrames->SetTime(milliseconds, false);
    keyFrames->SetAreMenusDirty(true, true);
}

void VoxelProject::SetPlayState(bool play, bool share)
{
    m_isPlaying = play;
    MultiplayerClient* client = Client();
    if (!share || client == nullptr)
        return;
    const bool attached = GetIsAttached();
    if (attached)
        client->UpdateIsAttachedMoviePlaying(play);
    else
        client->UpdateIsMoviePlaying(play);
    // LoadFrame sends no ids during playback, so stopping sends the final frame to bring the peers
    // to the same one.
    if (!play)
    {
        if (attached)
            client->UpdateAttachedTimepointID(m_currentFrameId);
        else
            client->UpdateTimepointID(m_currentFrameId);
    }
}

void VoxelProject::SetFrameHzIndex(int index, bool share)
{
    // The added 9 is one full turn of the table, so stepping down from index 0 gives 8, the
    // fastest rate.
    m_frameHzIndex = Wrap(index + 9, FRAME_RATE_COUNT);
    UpdateKeyFrameTime();
    MultiplayerClient* client = Client();
    if (!share || client == nullptr)
        return;
    if (GetIsAttached())
        client->UpdateAttachedFrameHz(uint8_t(m_frameHzIndex & 0xFF));
    else
        client->UpdateFrameHz(uint8_t(m_frameHzIndex & 0xFF));
}

void VoxelProject::ResetFrameHz()
{
    // The default is stored unwrapped, since GetFrameHzValue wraps on reading. Peers are told
    // whenever a client exists.
    m_frameHzIndex = m_defaultFrameHzIndex;
    if (MultiplayerClient* client = Client())
    {
        if (GetIsAttached())
            client->UpdateAttachedFrameHz(uint8_t(m_frameHzIndex));
        else
            client->UpdateFrameHz(uint8_t(m_frameHzIndex));
    }
}
