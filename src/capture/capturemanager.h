#pragma once
// CaptureManager is the engine's one point for pictures of the scene: snapshots, thumbnails,
// the studio camera's live picture and the frames and sound of videos. It holds at most one
// consumer, an ICaptureReceiver. Once per drawn frame, before the views, DoOffScreenRender
// asks the receiver for its size and alpha wish and has the application render the scene
// off-screen for it; a receiver that wants the frame drawn on screen is served after the
// views by OnScreenRenderDone instead. Every sound block the audio scene plays goes to the
// receiver, ready or not (PushAudioBuffer).
//
// Videos: the frame that turns the key-frame manager's start request into its capturing
// state renders nothing. While capturing, "videoCaptureMode" "Stereo for PC" or "Stereo for
// Phone" (exact case) selects the application's stereo panorama; snapshots and thumbnails
// are always mono. While a narration or presentation plays into a video and the presenter's
// head has not arrived (or the viewer is not placed yet), the receiver gets empty pictures,
// so its clock runs on. Update drives the key-frame time line, or the narration player, from
// the ready receiver's clock, and drops a finished receiver: the studio camera's own receiver
// takes over while that camera is on, and a key-frame capture ends.
//
// The thumbnail flag tells the application's view drawing that the next off-screen picture
// is a project thumbnail (a fixed camera on the main volume, no sky, room or panels); the
// capture manager itself never reads it: whoever installs a thumbnail capture sets it and
// clears it when the picture has arrived.
//
// Thread safety: none; the application's update and drawing make every call on the engine
// thread. Receivers are shared, so a caller that keeps one keeps it alive past its removal.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <glm/vec2.hpp>

#include "foundation/voxels/raster.h"

class Core;

// What a capture needs of the application: its off-screen render and the read-back of the
// frame just drawn (lvApplication implements both).
class ICaptureRenderer
{
public:
    virtual ~ICaptureRenderer() = default;
    // One view of size pixels: RGBA8 when withAlpha, else RGB8, bottom row first.
    virtual Raster OffScreenRender(glm::ivec2 size, bool withAlpha, float fieldOfView) = 0;
    virtual Raster GrabScreen(glm::ivec2 size, bool withAlpha) = 0;
    // The stereo panorama for video, size.x pixels square, RGB8, bottom row first. A
    // renderer without one gives an empty picture (a skipped frame).
    virtual Raster OffScreenRenderStereoVR(glm::ivec2 /*size*/, bool /*unused*/) { return Raster(); }
};

// A consumer of captured pictures.
class ICaptureReceiver
{
public:
    virtual ~ICaptureReceiver() = default;
    virtual void Update(float /*dt*/) {}
    // One captured picture; an invalid raster means the frame was skipped.
    virtual void OnFrame(Raster frame) = 0;
    // One block of 16-bit mono samples at 12000 Hz.
    virtual void PushAudioBuffer(const uint8_t* /*bytes*/, int /*count*/) {}
    // False while the scene is not fit to be captured: no picture is taken.
    virtual bool IsReady() = 0;
    // True when the capture manager shall drop the receiver.
    virtual bool IsFinished() = 0;
    // True: rendered off-screen before the views; false: the drawn frame is read back.
    virtual bool UsesOffScreenRender() = 0;
    virtual glm::ivec2 GetCaptureSize() = 0;
    virtual bool WantsAlpha() = 0;
    // Seconds captured so far; negative for a receiver that keeps no clock.
    virtual float GetCurrentTime() = 0;
    virtual void SetDuration(int /*seconds*/) {}
};

// A one-shot receiver: hands its first picture to the callback (on the engine thread) and
// then reports itself finished. An empty callback gets nothing (the picture is dropped), so
// a receiver built without one cannot throw inside the frame's drawing.
class FunctionCaptureReceiver : public ICaptureReceiver
{
public:
    using Callback = std::function<void(const Raster&)>;
    FunctionCaptureReceiver(glm::ivec2 size, bool wantsAlpha, Callback callback)
        : m_captureSize(size), m_wantsAlpha(wantsAlpha), m_callback(std::move(callback))
    {
    }
    void OnFrame(Raster frame) override
    {
        if (m_callback)
            m_callback(frame);
        m_isDone = true;
    }
    bool IsReady() override { return true; }
    bool IsFinished() override { return m_isDone; }
    bool UsesOffScreenRender() override { return true; }
    glm::ivec2 GetCaptureSize() override { return m_captureSize; }
    bool WantsAlpha() override { return m_wantsAlpha; }
    float GetCurrentTime() override { return -1.0f; }

private:
    bool m_isDone = false;
    glm::ivec2 m_captureSize;
    bool m_wantsAlpha;
    Callback m_callback;
};

class CaptureManager
{
public:
    // core is not owned and may be null.
    explicit CaptureManager(Core* core) : m_core(core) {}
    CaptureManager(const CaptureManager&) = delete;
    CaptureManager& operator=(const CaptureManager&) = delete;

    // Replaces the installed receiver (the previous one is released); null removes it.
    void SetReciever(std::shared_ptr<ICaptureReceiver> receiver) { m_receiver = std::move(receiver); }
    std::shared_ptr<ICaptureReceiver> GetCaptureReceiver() const { return m_receiver; }
    // The last picture handed to a receiver (shares its pixels).
    Raster GetLastRaster() const { return m_lastRaster; }
    bool GetIsThumbnailCapture() const { return m_isThumbnailCapture; }
    void SetIsThumbnailCapture(bool thumbnail) { m_isThumbnailCapture = thumbnail; }
    // Forwards a played sound block to the receiver, ready or not.
    void PushAudioBuffer(const uint8_t* bytes, int count);

    // Before the views: renders the scene off-screen for a ready receiver that asks for it
    // and hands it the picture.
    void DoOffScreenRender(ICaptureRenderer* application);
    // After the views: reads the drawn frame back for a ready receiver that does not render
    // off-screen.
    void OnScreenRenderDone(ICaptureRenderer* application);
    // Once per frame, after narration and presentation playback: drops a finished receiver
    // (the studio camera's takes over when that camera is on), else drives the key-frame or
    // narration clock from a ready receiver's clock and steps the receiver.
    void Update(float dt);
    // Whether "videoCaptureMode" names a stereo mode (exact case).
    static bool IsStereoMode(const std::string& mode);

private:
    bool WantsPicture(ICaptureRenderer* application, bool offScreen) const;
    void Deliver(const Raster& picture);

    std::shared_ptr<ICaptureReceiver> m_receiver;
    Core* m_core;
    Raster m_lastRaster;
    bool m_isThumbnailCapture = false;
};
