#include "capture/capturemanager.h"

#include "core/core.h"
#include "vrwidgets/roommanager.h"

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
    if (!WantsPicture(application, true))
        return;
    // Snapshots and thumbnails are mono; the stereo panorama serves key-frame video only.
    Deliver(application->OffScreenRender(m_receiver->GetCaptureSize(), m_receiver->WantsAlpha(), 60.0f));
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
    if (m_receiver->IsFinished())
    {
        // (A finished key-frame capture stops the capturing and the studio camera's receiver
        // takes over, once both exist.)
        m_receiver.reset();
        RoomManager* room = m_core != nullptr ? m_core->GetRoom() : nullptr;
        if (room != nullptr && room->HasProgressBar())
            room->CloseProgressBar();
        return;
    }
    m_receiver->Update(dt);
}
