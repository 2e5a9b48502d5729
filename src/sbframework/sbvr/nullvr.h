#pragma once
// NullVR is the desktop display device: one view, rendered into an off-screen framebuffer
// (sRGB colour with alpha, a depth texture, multisampled while the "MSAA" setting is on)
// and copied into the window at the end of the eye. It tracks nothing, never fails, and
// reports its (empty) set of devices once after Init.
//
// The target is built lazily: by the first Resize of a frame (so the first eye already has
// the window's size), or by GetEyeDepthTexture when nothing built it before.
//
// Thread safety: none; render thread only (see SB::VR::IDevice).

#include <cstdint>

#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbvr/device.h"
#include "sbframework/sbvr/screenbuffersizes.h"

class NullVR : public SB::VR::IDevice
{
public:
    // Vertical half-angle tangent of the desktop view (40 degrees); the horizontal one is
    // this times the aspect.
    static constexpr float TAN_HALF_FOV = 0.83849674f;

    // Logs "Creating NullVR".
    NullVR();
    // Logs "Exiting NullVR".
    ~NullVR() override;

    // Stores the size as framebuffer and window size, reads "MSAA", forgets that devices
    // were reported. Always true.
    bool Init(int width, int height) override;
    bool IsReady() override { return true; }
    // Builds the target at the stored framebuffer size: multisampled when "MSAA" is on; with
    // depth, linear filtering, alpha and sRGB colour.
    // REQUIRES: a current context with the entry points loaded.
    void CreateEyeTargets() override;
    // The stored framebuffer size, identity orientation at the origin, a 40-degree vertical
    // half-angle; binds the target (once there is one). The eye index is ignored.
    void BeginEye(int eye, SB::VR::EyeView& view) override;
    // Copies the framebuffer-sized rectangle from (0, 0) of the bound read framebuffer to
    // the same rectangle of the window (colour, nearest, without sRGB conversion), then
    // binds framebuffer 0 for reading and drawing.
    void EndEye(int eye) override;
    // The same copy: a multisampled target resolves into the window at its own size, never
    // a rectangle scaled by the sample factor.
    void EndEyeMultisampled(int eye, int factor) override;
    // The target's depth texture, building the target first when it has none.
    uint32_t GetEyeDepthTexture(int eye) override;
    // Stores the sizes and brings the target to the framebuffer size (building it when
    // nothing has yet).
    void Resize(const SB::ScreenBufferSizes& sizes) override;
    // Rebuilds the target when "MSAA" changed since it was last applied.
    void UpdateMSAA() override;
    int GetEyeCount() override { return 1; }
    glm::vec3 GetHeadPosition() override { return glm::vec3(0.0f); }
    void Update(float seconds) override {}
    void SubmitFrame(const SB::ScreenBufferSizes& sizes) override {}
    // The first call after Init reports an empty list and no controllers; later calls
    // report nothing.
    void ProcessEvents(SB::VR::IDeviceListener& listener) override;
    SB::VR::TrackedDeviceList& GetControllers() override { return m_devices; }
    int GetTrackingOrigin() override { return TRACKING_EYE_LEVEL; }
    // The "MSAA" setting, read on every call.
    bool IsMultisampled() override;
    void BindFramebuffer() override;
    int GetHeadsetType() override { return HEADSET_OTHER; }

    // The framebuffer EndEye copies into: 0 (the window) unless a host without a window
    // (tests, off-screen renders) names one of its own.
    void SetMirrorFramebuffer(uint32_t framebuffer) { m_mirrorFramebuffer = framebuffer; }
    const SB::ScreenBufferSizes& GetSizes() const { return m_sizes; }
    SB::FBO& GetFramebuffer() { return m_framebuffer; }

protected:
    bool HasTarget() const { return m_framebuffer.GetFramebuffer() != SB::FBO::NO_FRAMEBUFFER; }
    // Copies the target into the window's columns x0 .. x1 (all rows), scaled; the whole
    // window without arguments. A multisampled target is resolved first when the columns are
    // narrower than it (GL resolves only between rectangles of one size).
    void CopyToWindow();
    void CopyToWindow(int x0, int x1);

private:
    static bool ReadMSAA();

    SB::FBO m_framebuffer;
    // The single-sampled copy of a multisampled target that a narrower copy scales from.
    SB::FBO m_resolved;
    SB::VR::TrackedDeviceList m_devices;
    SB::ScreenBufferSizes m_sizes;
    bool m_devicesReported = false;
    bool m_msaa = false;
    uint32_t m_mirrorFramebuffer = 0;
};
