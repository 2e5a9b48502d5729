#pragma once
// OculusVR is the display device for headsets driven by the headset runtime that the runtime
// loader binds (libs/oculussdk/libovr/shim). Init initialises the runtime and opens a
// session; each eye renders into an SB::TextureBuffer at twice the runtime's recommended
// size; SubmitFrame hands both eyes to the runtime as one eye-field-of-view layer, paced to
// the display's refresh rate, and copies the runtime's mirror texture (both eyes side by
// side, or the left eye alone without split-eye) into the window, flipped upright. It tracks
// the head and the two Touch controllers (OculusController), which come and go with hand
// tracking, and turns their button changes into listener events (touches before presses).
//
// Without a runtime every runtime call answers "not initialised": Init returns false and the
// start screen stays on the desktop device. The destructor destroys the session and shuts
// the runtime down, so each switch to the headset binds the runtime afresh.
//
// Thread safety: none; render thread only (see SB::VR::IDevice).

#include <array>
#include <memory>
#include <vector>

#include "libs/oculussdk/libovr/shim/ovrtypes.h"
#include "sbframework/sbvr/controller.h"
#include "sbframework/sbvr/device.h"

namespace SB
{
class TextureBuffer;
}

class OculusVR : public SB::VR::IDevice
{
public:
    // Logs "Creating OculusVR".
    OculusVR();
    // Logs "Exiting OculusVR", destroys the mirror, the eye buffers and the session, shuts the
    // runtime down. REQUIRES: the context current when eye targets were built.
    ~OculusVR() override;

    // Initialises the runtime and opens a session; the size is the first mirror size.
    bool Init(int width, int height) override;
    // A headset is connected (the runtime's headset type is not 0).
    bool IsReady() override;
    // Both eyes' buffers at twice the recommended size, their render descriptions, the
    // mirror. REQUIRES: a session and a current context.
    void CreateEyeTargets() override;
    void BeginEye(int eye, SB::VR::EyeView& view) override;
    // Commits the eye's chain.
    void EndEye(int eye) override;
    uint32_t GetEyeDepthTexture(int eye) override;
    void Resize(const SB::ScreenBufferSizes& sizes) override {}
    int GetEyeCount() override { return 2; }
    glm::vec3 GetHeadPosition() override;
    // Tracking, eye poses, controllers and their input for this frame.
    void Update(float seconds) override;
    // Submits the layer (paced to a positive, finite refresh rate) and mirrors into the
    // window, rebuilding the mirror when the window size changed.
    void SubmitFrame(const SB::ScreenBufferSizes& sizes) override;
    void ProcessEvents(SB::VR::IDeviceListener& listener) override;
    SB::VR::TrackedDeviceList& GetControllers() override { return m_devices; }
    int GetTrackingOrigin() override { return TRACKING_EYE_LEVEL; }
    // Stores the flag; the next SubmitFrame rebuilds the mirror.
    void SetSplitEyeDisplay(bool split) override;
    bool GetSplitEyeDisplay() override { return m_splitEye; }
    int GetHeadsetType() override { return HEADSET_OCULUS; }
    // The session reports the headset on the user's head.
    bool IsHeadsetWorn() override;

    // The framebuffer the mirror is copied into: 0 (the window) unless a host without a
    // window names one of its own.
    void SetMirrorFramebuffer(uint32_t framebuffer) { m_windowFramebuffer = framebuffer; }
    ovrSession GetSession() const { return m_session; }
    SB::TextureBuffer* GetEyeBuffer(int eye) const;
    const ovrHmdDesc& GetHmdDesc() const { return m_hmdDesc; }
    // The current mirror's size ((-1, h) after a split-eye change).
    glm::ivec2 GetMirrorSize() const { return m_mirrorSize; }
    SB::VR::IControllerPtr GetLeftController() const { return m_left; }
    SB::VR::IControllerPtr GetRightController() const { return m_right; }

    // How long SubmitFrame waits between submits for a display refresh rate: 1 / rate for a
    // positive, finite rate, else 0 (no pacing; a zero rate would wait for ever).
    static double FrameInterval(float refreshRate);

private:
    void CreateMirror();
    void DestroyMirror();
    void MaintainControllers(const ovrTrackingState& tracking);
    static void SetControllerPose(SB::VR::IController& controller, const ovrPosef& pose);

    std::array<std::unique_ptr<SB::TextureBuffer>, 2> m_eyeBuffers;
    ovrMirrorTexture m_mirrorTexture = nullptr;
    uint32_t m_mirrorFramebuffer = 0;
    std::array<ovrEyeRenderDesc, 2> m_eyeRenderDesc{};
    std::array<ovrPosef, 2> m_headToEyePose{};
    std::array<ovrPosef, 2> m_eyeRenderPose{};
    ovrSession m_session = nullptr;
    ovrHmdDesc m_hmdDesc{};
    glm::ivec2 m_mirrorSize{0, 0};
    double m_sensorSampleTime = 0.0;
    bool m_splitEye = false;
    SB::VR::TrackedDeviceList m_devices;
    bool m_devicesChanged = false;
    SB::VR::IControllerPtr m_left;
    SB::VR::IControllerPtr m_right;
    // Left current, right current, left previous, right previous.
    std::array<std::vector<int32_t>, 4> m_buttonStates;
    double m_lastSubmitTime;
    uint32_t m_windowFramebuffer = 0;
};
