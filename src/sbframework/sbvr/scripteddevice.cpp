/*
 * Plays a script of headset, hand and mouse input, one step per Update, in place of real tracking.
 * Update runs the commands that are due, moves the running eases on and then counts the frame;
 * poses, buttons and axes end up in Hand objects that are created on first use. Button changes and
 * new hands are only recorded there, and ProcessEvents passes them to the listener later. Poses
 * are stored in tracking space and converted with TrackingToScene when a hand or an eye view needs
 * them. Snapshot names and the requested state wait until the owner takes them.
 */
#include "sbframework/sbvr/scripteddevice.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include "sbframework/sbgl/gl.h"
#include "sbframework/sbvr/devicelistener.h"
#include "sbframework/sbvr/eyeview.h"

// A controller whose state is written from outside by the device. It shares the haptic log with
// the device, so pulses of both hands land in one list.
class ScriptedDevice::Hand : public SB::VR::IController
{
public:
    Hand(bool rightHand, std::shared_ptr<HapticLog> log)
        : IController(rightHand ? "scripted right hand" : "scripted left hand", rightHand ? 2 : 1),
          m_log(std::move(log)), m_axes(2, glm::vec2(0.0f)), m_buttons(BUTTON_COUNT, 0)
    {
        m_rightHand = rightHand;
    }

    // Poses are set exactly as the script says: no smoothing.
    void SetPosition(const glm::vec3& position) override { m_position = position; }
    void SetOrientation(const glm::mat4& orientation) override { m_pose = orientation; }
    // The queued pulses are spent in one frame.
    void Update(float seconds) override { m_vibration.fill(0); }
    const std::vector<glm::vec2>& GetAxes() override { return m_axes; }
    const std::vector<int32_t>& GetButtonStates() override { return m_buttons; }
    void Vibrate(float milliseconds, int axis) override
    {
        // The base class goes first because the log entry records GetQueuedVibration, the amount
        // queued for the slot after this call, not the raw argument.
        IController::Vibrate(milliseconds, axis);
        if (axis >= 0 && axis < VIBRATION_SLOTS)
            m_log->pulses.push_back(HapticPulse{m_rightHand, axis, GetQueuedVibration(axis), m_log->frame});
    }

    void SetAxis(int axis, const glm::vec2& value)
    {
        // The list grows on demand: setting axis 3 on the initial two entries makes four, with
        // axis 2 left at zero. A negative axis would turn into a huge size_t, so
        // ScriptedDevice::SetAxis rejects it beforehand.
        if (size_t(axis) >= m_axes.size())
            m_axes.resize(size_t(axis) + 1, glm::vec2(0.0f));
        m_axes[size_t(axis)] = value;
    }
    // Unchecked access for SetButton, which tests the range before calling.
    int32_t& Button(int button) { return m_buttons[size_t(button)]; }

private:
    std::shared_ptr<HapticLog> m_log;
    std::vector<glm::vec2> m_axes;
    std::vector<int32_t> m_buttons;
};

namespace
{

glm::mat4 ToScene(const glm::quat& orientation)
{
    return SB::VR::TrackingToScene() * glm::mat4_cast(orientation);
}

glm::vec3 ToScene(const glm::vec3& position)
{
    // The w of 1 lets a translation in the matrix apply as well as its rotation.
    return glm::vec3(SB::VR::TrackingToScene() * glm::vec4(position, 1.0f));
}

} // namespace

ScriptedDevice::ScriptedDevice() : m_haptics(std::make_shared<HapticLog>()) {}

ScriptedDevice::~ScriptedDevice() = default;

bool ScriptedDevice::Init(int width, int height)
{
    NullVR::Init(width, height);
    // Makes the next ProcessEvents report the device list even if no hand exists yet.
    m_devicesChanged = true;
    return true;
}

void ScriptedDevice::CreateEyeTargets()
{
    // A headset state asks for the targets as soon as it starts, before any frame has told
    // the device the window's size: an empty target would be incomplete.
    if (GetSizes().m_framebufferWidth > 0 && GetSizes().m_framebufferHeight > 0)
        NullVR::CreateEyeTargets();
}

void ScriptedDevice::Play(const SB::VR::VRScript& script)
{
    m_script = script.GetCommands();
    m_next = 0;
    // Script frames count from here: when Play is called at m_frame 100, a command for frame 5
    // runs in the Update where m_frame is 105. Poses and buttons keep their present values; only
    // running eases are dropped.
    m_scriptStart = m_frame;
    m_eases.clear();
}

bool ScriptedDevice::IsPlaying() const
{
    // An ease can outlast the last command, so both must be finished.
    return m_next < m_script.size() || !m_eases.empty();
}

glm::quat ScriptedDevice::OrientationFromAngles(const glm::vec3& yawPitchRoll)
{
    const glm::vec3 radians = glm::radians(yawPitchRoll);
    // Angles are in degrees, with x as yaw, y as pitch and z as roll. The product applies roll
    // first and yaw last, so yaw always turns about the upright axis. For example, (90, 0, 0)
    // turns the forward direction -Z to -X.
    return glm::angleAxis(radians.x, glm::vec3(0.0f, 1.0f, 0.0f)) *
           glm::angleAxis(radians.y, glm::vec3(1.0f, 0.0f, 0.0f)) *
           glm::angleAxis(radians.z, glm::vec3(0.0f, 0.0f, 1.0f));
}

std::shared_ptr<ScriptedDevice::Hand> ScriptedDevice::GetOrCreateHand(bool rightHand)
{
    // A reference to the member, so the assignment below stores the new hand in the device. Later
    // calls return the same object and raise no further device change.
    std::shared_ptr<Hand>& hand = rightHand ? m_right : m_left;
    if (hand == nullptr)
    {
        hand = std::make_shared<Hand>(rightHand, m_haptics);
        m_devices.push_back(hand);
        m_devicesChanged = true;
    }
    return hand;
}

void ScriptedDevice::SetHeadPose(const glm::vec3& position, const glm::quat& orientation)
{
    SetPose(SB::VR::VRScriptCommand::TARGET_HEAD, position, orientation);
}

void ScriptedDevice::SetHandPose(bool rightHand, const glm::vec3& position, const glm::quat& orientation)
{
    SetPose(rightHand ? SB::VR::VRScriptCommand::TARGET_RIGHT : SB::VR::VRScriptCommand::TARGET_LEFT, position,
            orientation);
}

void ScriptedDevice::SetPose(int target, const glm::vec3& position, const glm::quat& orientation)
{
    // Conversion to a matrix and slerp both expect a unit quaternion.
    const glm::quat unit = glm::normalize(orientation);
    if (target == SB::VR::VRScriptCommand::TARGET_HEAD)
    {
        m_headPosition = position;
        m_headOrientation = unit;
        return;
    }
    // Any target other than the head or the right hand counts as the left hand. The tracking-space
    // pose is kept beside the hand's scene-space one because GetPose supplies it as the start of
    // an ease.
    const bool right = target == SB::VR::VRScriptCommand::TARGET_RIGHT;
    (right ? m_rightPosition : m_leftPosition) = position;
    (right ? m_rightOrientation : m_leftOrientation) = unit;
    const std::shared_ptr<Hand> hand = GetOrCreateHand(right);
    hand->SetPosition(ToScene(position));
    hand->SetOrientation(ToScene(unit));
}

void ScriptedDevice::GetPose(int target, glm::vec3& position, glm::quat& orientation) const
{
    if (target == SB::VR::VRScriptCommand::TARGET_HEAD)
    {
        position = m_headPosition;
        orientation = m_headOrientation;
    }
    else if (target == SB::VR::VRScriptCommand::TARGET_RIGHT)
    {
        position = m_rightPosition;
        orientation = m_rightOrientation;
    }
    else
    {
        position = m_leftPosition;
        orientation = m_leftOrientation;
    }
}

void ScriptedDevice::SetButton(bool rightHand, int button, int action)
{
    // Tested before GetOrCreateHand, so a bad index does not bring a hand into being.
    if (button < 0 || button >= SB::VR::IController::BUTTON_COUNT)
        return;
    int32_t& state = GetOrCreateHand(rightHand)->Button(button);
    int32_t bit = SB::VR::IController::BUTTON_PRESSED;
    bool on = true;
    switch (action)
    {
    case SB::VR::VRScriptCommand::PRESS:
        break;
    case SB::VR::VRScriptCommand::RELEASE:
        on = false;
        break;
    case SB::VR::VRScriptCommand::TOUCH:
        bit = SB::VR::IController::BUTTON_TOUCHED;
        break;
    case SB::VR::VRScriptCommand::UNTOUCH:
        bit = SB::VR::IController::BUTTON_TOUCHED;
        on = false;
        break;
    default:
        return;
    }
    // Pressed and touched are separate bits: a release clears only the pressed bit and leaves a
    // touch standing.
    state = on ? (state | bit) : (state & ~bit);
    // Queued even if the bit did not change, so two presses in a row reach the listener as two
    // events.
    m_buttonEvents.push_back(ButtonEvent{rightHand, button, action});
}

void ScriptedDevice::SetAxis(bool rightHand, int axis, const glm::vec2& value)
{
    if (axis < 0 || axis >= SB::VR::IController::VIBRATION_SLOTS)
        return;
    GetOrCreateHand(rightHand)->SetAxis(axis, value);
}

void ScriptedDevice::SetMouseInput(std::function<void(const SB::BasicEvents::OnMouseMoveEvent&)> move,
                                   std::function<void(const SB::BasicEvents::OnMouseButtonEvent&)> button)
{
    m_mouseMove = std::move(move);
    m_mouseButton = std::move(button);
}

void ScriptedDevice::SetWindowSize(int width, int height)
{
    m_windowWidth = width;
    m_windowHeight = height;
}

std::vector<std::string> ScriptedDevice::TakeSnapshots()
{
    std::vector<std::string> snapshots;
    // Swapping empties the member, so each name is handed out once.
    snapshots.swap(m_snapshots);
    return snapshots;
}

int ScriptedDevice::TakeRequestedState()
{
    const int state = m_requestedState;
    // -1 stands for no request. Only the latest request is kept, so an earlier one that was not
    // taken is lost.
    m_requestedState = -1;
    return state;
}

void ScriptedDevice::Run(const SB::VR::VRScriptCommand& command)
{
    using Command = SB::VR::VRScriptCommand;
    switch (command.kind)
    {
    case Command::HEADSET:
        m_headsetType = command.value;
        m_requestedState = SB::VR::VRScript::StateOfHeadset(command.value);
        break;
    case Command::MOUNTED:
        m_mounted = command.value != 0;
        break;
    case Command::POSE:
    {
        glm::vec3 position;
        glm::quat orientation;
        // The present pose serves as the start of an ease and supplies the orientation when the
        // command gives no angles.
        GetPose(command.target, position, orientation);
        const glm::quat target = command.hasAngles ? OrientationFromAngles(command.angles) : orientation;
        // Poses and eases of the same target do not mix: the latest one wins.
        m_eases.erase(std::remove_if(m_eases.begin(), m_eases.end(),
                                     [&](const Ease& ease) { return ease.target == command.target; }),
                      m_eases.end());
        // A duration of 0 or 1 frames sets the pose at once. A longer ease starts at m_frame, and
        // AdvanceEases takes its first step within this same Update.
        if (command.over > 1)
            m_eases.push_back(Ease{command.target, position, orientation, command.position, target, m_frame,
                                   command.over});
        else
            SetPose(command.target, command.position, target);
        break;
    }
    case Command::BUTTON:
        SetButton(command.target == Command::TARGET_RIGHT, command.button, command.value);
        break;
    case Command::AXIS:
        // For this command, value holds the axis index and position.x and position.y hold the
        // deflection.
        SetAxis(command.target == Command::TARGET_RIGHT, command.value,
                glm::vec2(command.position.x, command.position.y));
        break;
    case Command::MOUSE_MOVE:
        if (m_mouseMove)
        {
            SB::BasicEvents::OnMouseMoveEvent event;
            event.x = command.position.x;
            event.y = command.position.y;
            // Width and height each fall back to the SetWindowSize value on their own while the
            // recorded size is still 0.
            event.windowWidth = GetSizes().m_windowWidth != 0 ? GetSizes().m_windowWidth : m_windowWidth;
            event.windowHeight = GetSizes().m_windowHeight != 0 ? GetSizes().m_windowHeight : m_windowHeight;
            m_mouseMove(event);
        }
        break;
    case Command::MOUSE_BUTTON:
        if (m_mouseButton)
        {
            SB::BasicEvents::OnMouseButtonEvent event;
            event.button = SB::BasicEvents::MOUSE_BUTTON_LEFT;
            event.action = command.value != 0 ? SB::BasicEvents::MOUSE_ACTION_PRESS : SB::BasicEvents::MOUSE_ACTION_RELEASE;
            m_mouseButton(event);
        }
        break;
    case Command::SNAPSHOT:
        m_snapshots.push_back(command.file);
        break;
    }
}

void ScriptedDevice::AdvanceEases()
{
    for (auto it = m_eases.begin(); it != m_eases.end();)
    {
        // The k-th frame of the ease (1 .. frames) is the fraction k / frames of the way,
        // smoothed at both ends.
        const float t = float(m_frame - it->startFrame + 1) / float(it->frames);
        // An ease over 4 frames gives t = 0.25, 0.5, 0.75, 1 and s = 0.15625, 0.5, 0.84375, 1. The
        // last step uses exactly 1, so the target pose is reached without rounding drift.
        const float s = t >= 1.0f ? 1.0f : t * t * (3.0f - 2.0f * t);
        SetPose(it->target, glm::mix(it->fromPosition, it->toPosition, s),
                glm::slerp(it->fromOrientation, it->toOrientation, s));
        if (t >= 1.0f)
            it = m_eases.erase(it);
        else
            ++it;
    }
}

void ScriptedDevice::Update(float seconds)
{
    m_haptics->frame = m_frame;
    // Hands are updated before the script runs because their Update clears the queued vibration;
    // pulses sent by this frame's commands would otherwise be wiped.
    for (const SB::VR::ITrackedDevicePtr& device : m_devices)
        device->Update(seconds);
    const int scriptFrame = m_frame - m_scriptStart;
    // Runs every command that is due, in list order. The list must be sorted by frame, since a
    // command that is not yet due holds back all those behind it.
    while (m_next < m_script.size() && m_script[m_next].frame <= scriptFrame)
        Run(m_script[m_next++]);
    AdvanceEases();
    ++m_frame;
    // Pulses made between this frame's Update and the next belong to this frame.
    m_haptics->frame = m_frame - 1;
}

void ScriptedDevice::ProcessEvents(SB::VR::IDeviceListener& listener)
{
    const SB::VR::IControllerPtr left = m_left;
    const SB::VR::IControllerPtr right = m_right;
    if (m_devicesChanged)
    {
        // Cleared before the call, so a change made by the listener is reported next time. Devices
        // are announced ahead of button events so that the listener knows a new hand before its
        // first button.
        m_devicesChanged = false;
        listener.OnDevicesChanged(m_devices, left, right);
    }
    std::vector<ButtonEvent> events;
    // The loop works on a list of its own: events queued by the listener during these calls wait
    // for the next ProcessEvents and cannot disturb the iteration.
    events.swap(m_buttonEvents);
    for (const ButtonEvent& event : events)
    {
        const SB::VR::IControllerPtr hand = event.rightHand ? right : left;
        // Null while the opposite hand has not been created.
        const SB::VR::IControllerPtr other = event.rightHand ? left : right;
        switch (event.action)
        {
        case SB::VR::VRScriptCommand::PRESS:
            listener.OnButtonPress(hand, other, event.button);
            break;
        case SB::VR::VRScriptCommand::RELEASE:
            listener.OnButtonUnpress(hand, other, event.button);
            break;
        case SB::VR::VRScriptCommand::TOUCH:
            listener.OnButtonTouch(hand, other, event.button);
            break;
        default:
            listener.OnButtonUntouch(hand, other, event.button);
            break;
        }
    }
}

glm::vec3 ScriptedDevice::GetHeadPosition()
{
    return ToScene(m_headPosition);
}

void ScriptedDevice::BeginEye(int eye, SB::VR::EyeView& view)
{
    NullVR::BeginEye(eye, view);
    const float side = eye == 0 ? -HALF_EYE_DISTANCE : HALF_EYE_DISTANCE;
    view.eyeMatrix = ToScene(m_headOrientation);
    // The eye offset is rotated with the head, so the eyes tilt along with it: with the head
    // rolled 90 degrees about +Z, the left eye sits straight below the head position.
    view.eyePosition = ToScene(m_headPosition + m_headOrientation * glm::vec3(side, 0.0f, 0.0f));
}

void ScriptedDevice::EndEye(int eye)
{
    const int width = GetSizes().m_framebufferWidth;
    if (m_splitEye)
        CopyToWindow(eye == 0 ? 0 : width / 2, eye == 0 ? width / 2 : width);
    else if (eye == 0)
        CopyToWindow();
    else
    {
        // The right eye is drawn but not mirrored.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

void ScriptedDevice::EndEyeMultisampled(int eye, int factor)
{
    // The sample factor has no effect here; the eye is finished like any other.
    EndEye(eye);
}

SB::VR::IControllerPtr ScriptedDevice::GetHand(bool rightHand) const
{
    if (rightHand)
        return m_right;
    return m_left;
}

std::string ScriptedDevice::GetControllerModel(bool rightHand)
{
    // A hand that does not exist has no model, which the empty string reports; an existing hand
    // without a configured model gets the fallback name below.
    if ((rightHand ? m_right : m_left) == nullptr)
        return std::string();
    const std::string& model = m_controllerModels[rightHand ? 1 : 0];
    return model.empty() ? "scripted controller" : model;
}
