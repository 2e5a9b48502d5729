#pragma once
// ScriptedDevice is a headset without a runtime: VR code is driven and shown through it on a
// machine with no headset. A test sets its head and hand poses, buttons, touches, axes, the
// mounted flag and the headset kind directly, or it plays a VRScript (sbvr/vrscript.h), one
// frame per Update.
//
// It draws two eyes from the head pose (each 32 mm beside the head along its own x axis,
// with the desktop device's field of view) into the desktop device's off-screen target, and
// mirrors the left eye into the window, or both side by side with the split-eye display.
// Hands exist from the moment they are first posed; the listener is told of every change of
// the set of hands and of every button change (touch, press, release, untouch) in the next
// ProcessEvents. Haptic pulses are logged with hand, axis, microseconds and frame.
//
// Mouse commands of a script go to the mouse input installed with SetMouseInput (the
// application's, in the host); snapshot commands are queued for the owner, who takes them
// with TakeSnapshots after the frame is shown.
//
// Frames: Update(dt) runs frame GetFrame() and then counts it; commands of that frame take
// effect in it. A pose eased "over N" frames reaches its target in the N-th frame.
//
// Thread safety: none; render thread only (see SB::VR::IDevice).

#include <functional>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "sbframework/basicevents.h"
#include "sbframework/sbvr/controller.h"
#include "sbframework/sbvr/nullvr.h"
#include "sbframework/sbvr/vrscript.h"

class ScriptedDevice : public NullVR
{
public:
    // Half the distance between the eyes, metres.
    static constexpr float HALF_EYE_DISTANCE = 0.032f;

    struct HapticPulse
    {
        bool rightHand = false;
        int axis = 0;
        int32_t microseconds = 0;
        int frame = 0;
    };

    // Headset type HEADSET_OCULUS, mounted, head at the origin of tracking space.
    ScriptedDevice();
    ~ScriptedDevice() override;

    // Plays the script from the next Update on (replacing one being played); the frames of
    // the script count from that Update.
    void Play(const SB::VR::VRScript& script);
    // True while commands or eases of the played script remain.
    bool IsPlaying() const;

    // Direct control. Poses are in tracking space (metres; the orientation's y is up).
    void SetHeadsetType(int type) { m_headsetType = type; }
    // The model name GetControllerModel reports for a present hand (empty: "scripted
    // controller").
    void SetControllerModel(bool rightHand, const std::string& model) { m_controllerModels[rightHand ? 1 : 0] = model; }
    void SetMounted(bool mounted) { m_mounted = mounted; }
    // The tracking space reported from now on (a TrackingOrigin; floor level at first), as a
    // runtime reports the user's switch between standing and seated.
    void SetTrackingOrigin(int origin) { m_trackingOrigin = origin; }
    void SetHeadPose(const glm::vec3& position, const glm::quat& orientation);
    // Creates the hand on first use.
    void SetHandPose(bool rightHand, const glm::vec3& position, const glm::quat& orientation);
    // action is a VRScriptCommand::ButtonAction; button 0 to 4. Creates the hand.
    void SetButton(bool rightHand, int button, int action);
    void SetAxis(bool rightHand, int axis, const glm::vec2& value);
    // Yaw about y, pitch about x, roll about z, degrees, applied in that order.
    static glm::quat OrientationFromAngles(const glm::vec3& yawPitchRoll);

    // The mouse input the script's mouse commands go to.
    void SetMouseInput(std::function<void(const SB::BasicEvents::OnMouseMoveEvent&)> move,
                       std::function<void(const SB::BasicEvents::OnMouseButtonEvent&)> button);
    // The window size the mouse events carry.
    // (Used while the device has no sizes of its own, before its first Resize.)
    void SetWindowSize(int width, int height);
    // The snapshot files asked for since the last call.
    std::vector<std::string> TakeSnapshots();
    // The display state the last headset command asked for (VRScript::StateOfHeadset), or
    // -1; cleared by the call.
    int TakeRequestedState();

    // The hand, or null before it was posed.
    SB::VR::IControllerPtr GetHand(bool rightHand) const;
    glm::vec3 GetHeadTrackingPosition() const { return m_headPosition; }
    const std::vector<HapticPulse>& GetHapticLog() const { return m_haptics->pulses; }
    // The frame the next Update runs.
    int GetFrame() const { return m_frame; }

    bool Init(int width, int height) override;
    bool IsReady() override { return true; }
    // Builds the eye target once the device knows a size (the first Resize otherwise).
    void CreateEyeTargets() override;
    int GetEyeCount() override { return 2; }
    void BeginEye(int eye, SB::VR::EyeView& view) override;
    void EndEye(int eye) override;
    void EndEyeMultisampled(int eye, int factor) override;
    glm::vec3 GetHeadPosition() override;
    void Update(float seconds) override;
    void ProcessEvents(SB::VR::IDeviceListener& listener) override;
    int GetTrackingOrigin() override { return m_trackingOrigin; }
    void SetSplitEyeDisplay(bool split) override { m_splitEye = split; }
    bool GetSplitEyeDisplay() override { return m_splitEye; }
    int GetHeadsetType() override { return m_headsetType; }
    std::string GetControllerModel(bool rightHand) override;
    bool IsHeadsetWorn() override { return m_mounted; }
    SB::VR::TrackedDeviceList& GetControllers() override { return m_devices; }

private:
    class Hand;
    struct Ease
    {
        int target = 0;
        glm::vec3 fromPosition{0.0f};
        glm::quat fromOrientation{1.0f, 0.0f, 0.0f, 0.0f};
        glm::vec3 toPosition{0.0f};
        glm::quat toOrientation{1.0f, 0.0f, 0.0f, 0.0f};
        int startFrame = 0;
        int frames = 1;
    };
    struct ButtonEvent
    {
        bool rightHand = false;
        int button = 0;
        int action = 0;
    };

    std::shared_ptr<Hand> GetOrCreateHand(bool rightHand);
    void Run(const SB::VR::VRScriptCommand& command);
    void SetPose(int target, const glm::vec3& position, const glm::quat& orientation);
    void GetPose(int target, glm::vec3& position, glm::quat& orientation) const;
    void AdvanceEases();

    int m_headsetType = HEADSET_OCULUS;
    bool m_mounted = true;
    bool m_splitEye = false;
    glm::vec3 m_headPosition{0.0f};
    glm::quat m_headOrientation{1.0f, 0.0f, 0.0f, 0.0f};
    std::shared_ptr<Hand> m_left;
    std::shared_ptr<Hand> m_right;
    glm::quat m_leftOrientation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::quat m_rightOrientation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 m_leftPosition{0.0f};
    glm::vec3 m_rightPosition{0.0f};
    SB::VR::TrackedDeviceList m_devices;
    bool m_devicesChanged = true;
    int m_trackingOrigin = TRACKING_FLOOR_LEVEL;
    std::vector<ButtonEvent> m_buttonEvents;
    // Shared with the hands, which may outlive the device in a listener's hands.
    struct HapticLog
    {
        std::vector<HapticPulse> pulses;
        int frame = 0;
    };
    std::shared_ptr<HapticLog> m_haptics;

    std::vector<SB::VR::VRScriptCommand> m_script;
    std::string m_controllerModels[2];
    size_t m_next = 0;
    int m_scriptStart = 0;
    std::vector<Ease> m_eases;
    int m_frame = 0;
    int m_requestedState = -1;

    std::function<void(const SB::BasicEvents::OnMouseMoveEvent&)> m_mouseMove;
    std::function<void(const SB::BasicEvents::OnMouseButtonEvent&)> m_mouseButton;
    int m_windowWidth = 0;
    int m_windowHeight = 0;
    std::vector<std::string> m_snapshots;
};
