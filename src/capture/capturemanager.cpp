#include "capture/capturemanager.h"

#include <cmath>

#include "capture/dronecapturereceiver.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "keyframes/keyframemanager.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "statesync/worldstate.h"
#include "vrwidgets/dronecamera.h"
#include "vrwidgets/roommanager.h"

namespace
{

// What is playing while a receiver captures.
struct Playback
{
    bool narration = false;
    bool presentation = false;
    bool capturing = false;
};

Playback PlaybackOf(const Core* core)
{
    Playback playback;
    if (core == nullptr)
        return playback;
    if (const NarrationPlayer* player = core->GetNarrationPlayer())
        playback.narration = player->GetState() == NarrationPlayer::STATE_PLAYING;
    if (const PresentationManager* presentations = core->GetPresentationManager())
        playback.presentation = presentations->GetState() == PresentationManager::STATE_PLAYING;
    if (const KeyFrameManager* keyFrames = core->GetKeyFrameManager())
        playback.capturing = keyFrames->GetIsCapturing();
    return playback;
}

// No presenter's head has arrived yet (user slot 0's head transform has an all-zero last
// column), or the narration player has not placed the viewer.
bool PresenterMissing(const Core& core)
{
    const StateSync::WorldState* world = core.GetWorldState();
    if (world != nullptr)
    {
        const glm::mat4 head = world->GetBlockValue<glm::mat4>(StateSync::WorldState::StateBlock::HEAD_TRANSFORMS);
        if (head[3] == glm::vec4(0.0f))
            return true;
    }
    const NarrationPlayer* player = core.GetNarrationPlayer();
    return player != nullptr && !player->GetHasAppliedViewerPosition();
}

} // namespace

bool CaptureManager::IsStereoMode(const std::string& mode)
{
    return mode == "Stereo for PC" || mode == "Stereo for Phone";
}

void CaptureManager::PushAudioBuffer(const uint8_t* bytes, int count)
{
    if (m_receiver != nullptr)
        m_receiver->PushAudioBuffer(bytes, count);
}

void CaptureManager::Deliver(const Raster& picture)
{
    // The receiver may install another receiver from its callback: keep this one alive.
    std::shared_ptr<ICaptureReceiver> receiver = m_receiver;
    m_lastRaster = picture;
    receiver->OnFrame(picture);
}

bool CaptureManager::WantsPicture(ICaptureRenderer* application, bool offScreen) const
{
    // A finished receiver waits for the next update to drop it: it gets no further picture
    // (a one-shot receiver's callback would otherwise run again if two frames are drawn
    // without an update between them).
    return m_receiver != nullptr && application != nullptr && m_receiver->UsesOffScreenRender() == offScreen &&
           m_receiver->IsReady() && !m_receiver->IsFinished();
}

void CaptureManager::DoOffScreenRender(ICaptureRenderer* application)
{
    if (m_receiver == nullptr || application == nullptr || !m_receiver->UsesOffScreenRender())
        return;
    const glm::ivec2 size = m_receiver->GetCaptureSize();
    const bool alpha = m_receiver->WantsAlpha();
    KeyFrameManager* keyFrames = m_core != nullptr ? m_core->GetKeyFrameManager() : nullptr;
    if (keyFrames != nullptr && keyFrames->GetShouldStartCapture())
    {
        // The frame that starts a capture renders nothing.
        keyFrames->SetIsCapturing(true);
        keyFrames->SetShouldStartCapture(false);
        return;
    }
    if (!WantsPicture(application, true))
        return;
    const Playback playback = PlaybackOf(m_core);
    if (playback.capturing && (playback.narration || playback.presentation) && PresenterMissing(*m_core))
    {
        // Time passes in the video without a picture until the presenter is in place.
        std::shared_ptr<ICaptureReceiver> receiver = m_receiver;
        receiver->OnFrame(Raster());
        return;
    }
    const bool stereo = IsStereoMode(ConfigManager::GetStringVariable("videoCaptureMode"));
    // Snapshots and thumbnails are mono; the stereo panorama serves video only.
    Raster picture = stereo && playback.capturing ? application->OffScreenRenderStereoVR(size, alpha)
                                                  : application->OffScreenRender(size, alpha, 60.0f);
    Deliver(picture);
}

void CaptureManager::OnScreenRenderDone(ICaptureRenderer* application)
{
    if (!WantsPicture(application, false))
        return;
    Deliver(application->GrabScreen(m_receiver->GetCaptureSize(), m_receiver->WantsAlpha()));
}

void CaptureManager::Update(float dt)
{
    if (m_receiver == nullptr)
        return;
    const Playback playback = PlaybackOf(m_core);
    KeyFrameManager* keyFrames = m_core != nullptr ? m_core->GetKeyFrameManager() : nullptr;
    RoomManager* room = m_core != nullptr ? m_core->GetRoom() : nullptr;
    if (m_receiver->IsFinished())
    {
        if (playback.capturing && keyFrames != nullptr)
        {
            keyFrames->SetIsCapturing(false);
            if (room != nullptr)
                room->UpdateDisplayContent();
            if (!playback.narration)
            {
                keyFrames->SetAreMenusDirty(true, true);
                keyFrames->SetTime(0, false);
            }
        }
        const DroneCamera* drone = m_core != nullptr ? m_core->GetDroneCamera() : nullptr;
        if (drone != nullptr && drone->GetIsDroneEnabled() && drone->GetCaptureReceiver() != nullptr)
            m_receiver = drone->GetCaptureReceiver();
        else
            m_receiver.reset();
        if (room != nullptr && room->HasProgressBar())
            room->CloseProgressBar();
        return;
    }
    if (playback.capturing && m_receiver->IsReady())
    {
        const float time = m_receiver->GetCurrentTime();
        NarrationPlayer* player = m_core->GetNarrationPlayer();
        const PresentationManager* presentations = m_core->GetPresentationManager();
        if (!playback.narration && !playback.presentation)
        {
            if (keyFrames != nullptr)
                // Whole milliseconds of the video's clock; the float's last bit must not turn
                // frame k's k * 1000 / fps into one millisecond less.
                keyFrames->SetTime(int32_t(std::floor(double(time) * 1000.0 + 1e-3)), true);
        }
        else if (playback.presentation && player != nullptr && presentations != nullptr)
            player->Update(time - (presentations->GetElapsedSeconds() + float(player->GetElapsedSeconds())));
        else if (player != nullptr)
            player->Update(time - float(player->GetElapsedSeconds()));
    }
    // The narration player's step may have ended the capture and removed the receiver.
    if (m_receiver != nullptr)
        m_receiver->Update(dt);
}
