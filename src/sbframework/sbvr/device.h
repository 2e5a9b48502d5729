#pragma once
// SB::VR::IDevice is the display device every frame is drawn through: the desktop (NullVR)
// or a headset runtime. It owns the per-eye render targets, says how many views a frame has
// and how each eye looks into the scene, finishes each eye, hands the frame to the runtime
// and mirrors it into the desktop window, tracks the head and the hand controllers, and
// turns controller input into events for a listener.
//
// Per frame the application calls, in this order: Update and ProcessEvents (with the tool
// chain as listener), GetHeadPosition and GetTrackingOrigin; then Resize and, for each eye
// 0 .. GetEyeCount() - 1: BeginEye, UpdateMSAA, GetEyeDepthTexture, BindFramebuffer, the
// scene pass, and EndEyeMultisampled (when "MSAA" is on) or EndEye; finally SubmitFrame.
// Only one device exists at a time; the VR start screen owns it by shared pointer.
//
// Thread safety: none. Every operation runs on the render thread that owns the OpenGL
// context.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/vec3.hpp>

#include "sbframework/sbvr/trackeddevice.h"

namespace SB
{
struct ScreenBufferSizes;
}

namespace SB::VR
{

struct EyeView;
class IDeviceListener;

class IDevice
{
public:
    enum TrackingOrigin
    {
        TRACKING_FLOOR_LEVEL = 0,
        TRACKING_EYE_LEVEL = 1,
        TRACKING_RAW = 2,
    };
    enum HeadsetType
    {
        HEADSET_HTC = 0,
        HEADSET_OCULUS = 1,
        HEADSET_WINDOWS_MR = 2,
        HEADSET_OTHER = 3, // also: no headset
    };

    virtual ~IDevice() = default;

    // Starts the device with the desktop view's size; false when a headset cannot be used
    // (the caller then falls back to the desktop device).
    virtual bool Init(int width, int height) = 0;
    virtual bool IsReady() = 0;
    // Builds the per-eye render targets.
    virtual void CreateEyeTargets() = 0;
    // Fills the eye's view and binds its render target.
    virtual void BeginEye(int eye, EyeView& view) = 0;
    // Finishes the eye (the desktop copies it into the window).
    virtual void EndEye(int eye) = 0;
    // Finishes an eye rendered multisampled; factor is the sample count the application
    // asked for. The base calls EndEye.
    virtual void EndEyeMultisampled(int eye, int factor) { EndEye(eye); }
    // The GL name of the eye target's depth texture.
    virtual uint32_t GetEyeDepthTexture(int eye) = 0;
    virtual void Resize(const ScreenBufferSizes& sizes) = 0;
    // Follows a change of the "MSAA" setting; nothing in the base.
    virtual void UpdateMSAA() {}
    virtual int GetEyeCount() = 0;
    // The head's position in scene axes.
    virtual glm::vec3 GetHeadPosition() = 0;
    virtual void Update(float seconds) = 0;
    // Hands the frame to the runtime and mirrors it; zero sizes skip the window mirror.
    virtual void SubmitFrame(const ScreenBufferSizes& sizes) = 0;
    // Reports input and device changes to the listener.
    virtual void ProcessEvents(IDeviceListener& listener) = 0;
    // The tracked objects.
    virtual TrackedDeviceList& GetControllers() = 0;
    // One of TrackingOrigin.
    virtual int GetTrackingOrigin() = 0;
    // Whether the eye targets are multisampled; false in the base.
    virtual bool IsMultisampled() { return false; }
    virtual void SetSplitEyeDisplay(bool split) {}
    virtual bool GetSplitEyeDisplay() { return false; }
    // Binds the current eye's render target; nothing in the base.
    virtual void BindFramebuffer() {}
    // One of HeadsetType.
    virtual int GetHeadsetType() = 0;
    // The runtime's controller model name for a hand; empty in the base.
    virtual std::string GetControllerModel(bool rightHand) { return std::string(); }
    virtual bool IsHeadsetWorn() { return false; }
};

using IDevicePtr = std::shared_ptr<IDevice>;

} // namespace SB::VR
