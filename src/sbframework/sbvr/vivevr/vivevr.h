#pragma once
// ViveVR is the display device for headsets driven through OpenVR (OpenVRRuntime loads the
// runtime library). Each eye renders into a 4-sample sRGB framebuffer that EndEye resolves
// into a plain texture; SubmitFrame hands both textures to the compositor and copies them
// into the window (side by side, or with split-eye off the left eye across the window's
// width showing the middle half of its height). Update waits for the compositor's poses,
// which paces the render thread, and moves one tracked object per OpenVR device index
// (vivecontroller.h). ProcessEvents turns the runtime's events into button events for
// controllers A and B (first the left-hand, then the right-hand role) and device changes;
// A and B keep their physical controllers when the runtime swaps the hand roles.
//
// Without a runtime Init returns false after logging why, and the start screen stays on
// the desktop device. The destructor shuts the runtime down and detaches the controllers
// that others still hold.
//
// Thread safety: none; render thread only (see SB::VR::IDevice).

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "sbframework/sbvr/controller.h"
#include "sbframework/sbvr/device.h"
#include "sbframework/sbvr/vivevr/openvrapi.h"

class ViveVR : public SB::VR::IDevice
{
public:
    static constexpr int SAMPLES = 4;
    static constexpr float DEBOUNCE_SECONDS = 0.2f;
    static constexpr int DEVICE_SLOTS = OPENVR_MAX_DEVICES;

    // Logs "Creating ViveVR".
    ViveVR();
    // Logs "Exiting ViveVR", deletes the eye targets, shuts the runtime down and detaches
    // the controllers. REQUIRES: the context current when eye targets were built.
    ~ViveVR() override;

    // Loads and initialises the runtime; the sizes are ignored.
    bool Init(int width, int height) override;
    bool IsReady() override;
    // Both eyes' multisampled and resolve framebuffers at the recommended size.
    // REQUIRES: a current context.
    void CreateEyeTargets() override;
    void BeginEye(int eye, SB::VR::EyeView& view) override;
    // Resolves the eye into its texture.
    void EndEye(int eye) override;
    uint32_t GetEyeDepthTexture(int eye) override;
    void Resize(const SB::ScreenBufferSizes& sizes) override {}
    int GetEyeCount() override { return 2; }
    glm::vec3 GetHeadPosition() override;
    void Update(float seconds) override;
    void SubmitFrame(const SB::ScreenBufferSizes& sizes) override;
    void ProcessEvents(SB::VR::IDeviceListener& listener) override;
    SB::VR::TrackedDeviceList& GetControllers() override { return m_devices; }
    // Standing 0, seated 1, raw or other 2; 1 without the runtime.
    int GetTrackingOrigin() override;
    bool IsMultisampled() override { return true; }
    void SetSplitEyeDisplay(bool split) override { m_splitEye = split; }
    bool GetSplitEyeDisplay() override { return m_splitEye; }
    // From device 0's manufacturer: "HTC" 0, "Oculus" 1, "WindowsMR" 2, other 3.
    int GetHeadsetType() override;
    std::string GetControllerModel(bool rightHand) override;
    // Device 0's proximity sensor (bit 31 of its pressed mask).
    bool IsHeadsetWorn() override;
    // The model number of any device index.
    std::string GetDeviceModel(uint32_t device);

    // The framebuffer the eyes are copied into: 0 (the window) unless a host without a
    // window names one of its own.
    void SetMirrorFramebuffer(uint32_t framebuffer) { m_windowFramebuffer = framebuffer; }
    // The resolve texture of an eye (what is submitted), 0 before the targets exist.
    uint32_t GetResolveTexture(int eye) const;
    glm::ivec2 GetRenderSize() const { return glm::ivec2(int(m_renderWidth), int(m_renderHeight)); }
    float GetEyeDistance() const { return m_eyeDistance; }
    SB::VR::IControllerPtr GetControllerA() const { return m_controllerA; }
    SB::VR::IControllerPtr GetControllerB() const { return m_controllerB; }

private:
    struct EyeFramebuffer
    {
        uint32_t depthTexture = 0;
        uint32_t colorTexture = 0;
        uint32_t renderFramebuffer = 0;
        uint32_t resolveTexture = 0;
        uint32_t resolveFramebuffer = 0;
    };

    void HandleEvent(const OpenVREvent& event, SB::VR::IDeviceListener& listener);
    void ResolveControllers(SB::VR::IDeviceListener& listener);
    void FollowConnectedDevices();
    glm::mat4 PoseMatrix(uint32_t device) const;

    int m_headsetType = 0;
    float m_eyeDistance = 0.063f;
    bool m_splitEye = true;
    float m_eventTimer = 0.0f;
    std::unique_ptr<OpenVRRuntime> m_runtime;
    const OpenVRSystemCalls* m_system = nullptr;
    std::array<EyeFramebuffer, 2> m_eyes{};
    uint32_t m_renderWidth = 0;
    uint32_t m_renderHeight = 0;
    std::vector<OpenVRTrackedDevicePose> m_poses;
    std::vector<SB::VR::ITrackedDevicePtr> m_slots;
    SB::VR::TrackedDeviceList m_devices;
    bool m_devicesChanged = false;
    SB::VR::IControllerPtr m_controllerA;
    SB::VR::IControllerPtr m_controllerB;
    int32_t m_indexA = -1;
    int32_t m_indexB = -1;
    uint32_t m_windowFramebuffer = 0;
};
