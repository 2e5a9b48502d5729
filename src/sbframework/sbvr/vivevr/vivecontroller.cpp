/*
 * Turns OpenVR controller records into the engine's axes and button states, spends queued
 * vibration as haptic pulses and builds the tracked object for a device index. GetAxes and
 * GetButtonStates fetch a record through ReadState, and the WindowsMR class differs only in what
 * it picks from it. The system table is borrowed, so controllers that outlive the runtime must be
 * detached before they are used again.
 */
#include "sbframework/sbvr/vivevr/vivecontroller.h"

#include <vector>

#include "sbframework/sbassert.h"

ViveController::ViveController(const std::string& name, uint32_t deviceIndex, const OpenVRSystemCalls* system)
    : IController(name, int32_t(deviceIndex)), m_buttonStates(BUTTON_COUNT, 0), m_axes(OPENVR_AXIS_COUNT, glm::vec2(0.0f)),
      m_system(system)
{
}

bool ViveController::IsWindowsMRController(const std::string& modelNumber)
{
    return modelNumber == "WindowsMR: 0x045E/0x066A/0/1" || modelNumber == "WindowsMR: 0x045E/0x066A/0/2";
}

// 5 is one past the last engine button, so a caller must check for it before indexing the button
// states.
int ViveController::StandardButtonIndex(uint32_t buttonId)
{
    switch (buttonId)
    {
    case 1: return 0;
    case 2: return 2;
    case 32: return 3;
    case 33: return 4;
    default: return 5;
    }
}

// Ids move between the maps: 32 is index 3 in the standard map but 2 here, in step with this
// class's GetButtonStates.
int ViveController::WindowsMRButtonIndex(uint32_t buttonId)
{
    switch (buttonId)
    {
    case 7: return 0;
    case 32: return 2;
    case 33: return 4;
    case 34: return 3;
    default: return 5;
    }
}

const OpenVRControllerState& ViveController::ReadState()
{
    if (!m_detached && m_system != nullptr)
    {
        // Reading into a local record keeps the last good state intact when the call fails.
        OpenVRControllerState state{};
        if (m_system->GetControllerState(uint32_t(m_deviceId), &state, sizeof(state)))
            m_state = state;
    }
    return m_state;
}

int32_t ViveController::State(const OpenVRControllerState& state, int bit)
{
    // The one is widened to 64 bits because ids 32 to 34 lie beyond a 32-bit shift.
    const uint64_t mask = uint64_t(1) << bit;
    return ((state.buttonPressed & mask) ? BUTTON_PRESSED : 0) + ((state.buttonTouched & mask) ? BUTTON_TOUCHED : 0);
}

void ViveController::Update(float seconds)
{
    for (int axis = 0; axis < VIBRATION_SLOTS; ++axis)
    {
        int32_t& pending = m_vibration[size_t(axis)];
        if (pending == 0)
            continue;
        // A queue of 10000 goes out as 3999, 3999 and 2002 over three updates. The amount is
        // deducted before the detached check, so a detached controller's queue still runs empty.
        const int32_t pulse = pending < 4000 ? pending : 3999;
        pending = pending < 4000 ? 0 : pending - 3999;
        // A shut-down runtime's table must not be called.
        if (!m_detached && m_system != nullptr)
            m_system->TriggerHapticPulse(uint32_t(m_deviceId), uint32_t(axis), uint16_t(pulse));
    }
}

const std::vector<glm::vec2>& ViveController::GetAxes()
{
    if (m_detached)
        return m_axes;
    const OpenVRControllerState& state = ReadState();
    m_axes.resize(OPENVR_AXIS_COUNT);
    for (int i = 0; i < OPENVR_AXIS_COUNT; ++i)
        m_axes[size_t(i)] = glm::vec2(state.axis[i].x, state.axis[i].y);
    return m_axes;
}

const std::vector<int32_t>& ViveController::GetButtonStates()
{
    if (m_detached)
        return m_buttonStates;
    const OpenVRControllerState& state = ReadState();
    // The positions must stay in step with StandardButtonIndex.
    m_buttonStates = {State(state, 1), 0, State(state, 2), State(state, 32), State(state, 33)};
    return m_buttonStates;
}

void ViveController::Vibrate(float milliseconds, int axis)
{
    if (!((axis >= 0) && (axis < OPENVR_AXIS_COUNT)))
    {
        LVASSERT((axis >= 0) && (axis < OPENVR_AXIS_COUNT), "(axis >= 0) && (axis < vr::k_unControllerStateAxisCount)");
        // Returning here keeps a bad axis out of the base class's queue even if execution
        // continues after the assertion.
        return;
    }
    IController::Vibrate(milliseconds, axis);
}

const std::vector<glm::vec2>& WindowsMRController::GetAxes()
{
    if (m_detached)
        return m_axes;
    const OpenVRControllerState& state = ReadState();
    // This leaves three entries, where the base class gives five; engine axis 0 is the record's
    // axis 2.
    m_axes = {glm::vec2(state.axis[2].x, state.axis[2].y), glm::vec2(state.axis[1].x, state.axis[1].y),
              glm::vec2(state.axis[3].x, state.axis[3].y)};
    return m_axes;
}

const std::vector<int32_t>& WindowsMRController::GetButtonStates()
{
    if (m_detached)
        return m_buttonStates;
    const OpenVRControllerState& state = ReadState();
    const uint64_t pad = uint64_t(1) << 32;
    const uint64_t a = uint64_t(1) << 7;
    // Press and touch are masked separately: with the pad pressed and touched while id 7 is only
    // touched, the pad reports 2, pressed without touched.
    const bool padPressed = (state.buttonPressed & pad) && !(state.buttonPressed & a);
    const bool padTouched = (state.buttonTouched & pad) && !(state.buttonTouched & a);
    m_buttonStates = {State(state, 7), 0, (padPressed ? BUTTON_PRESSED : 0) + (padTouched ? BUTTON_TOUCHED : 0),
                      State(state, 34), State(state, 33)};
    return m_buttonStates;
}

namespace OpenVRDevices
{

std::string ReadStringProperty(const OpenVRSystemCalls* system, uint32_t device, int32_t property)
{
    if (system == nullptr)
        return std::string();
    int32_t error = 0;
    const uint32_t length = system->GetStringTrackedDeviceProperty(device, property, nullptr, 0, &error);
    if (length == 0)
        return std::string();
    // The extra byte guarantees a terminating zero even if the runtime fills all of the requested
    // length.
    std::vector<char> buffer(length + 1, '\0');
    system->GetStringTrackedDeviceProperty(device, property, buffer.data(), length, &error);
    buffer[length] = '\0';
    return std::string(buffer.data());
}

std::shared_ptr<SB::VR::ITrackedDevice> Create(const OpenVRSystemCalls* system, uint32_t device)
{
    const std::string name = ReadStringProperty(system, device, OPENVR_PROP_RENDER_MODEL_NAME);
    // system must not be null here, although ReadStringProperty accepts that.
    switch (system->GetTrackedDeviceClass(device))
    {
    case OPENVR_CLASS_HMD:
        return std::make_shared<OpenVRTrackedDevice>(name, int32_t(device), SB::VR::ITrackedDevice::TYPE_HEADSET);
    case OPENVR_CLASS_CONTROLLER:
        // The model number picks the class, while the object's name stays the render-model name.
        if (ViveController::IsWindowsMRController(ReadStringProperty(system, device, OPENVR_PROP_MODEL_NUMBER)))
            return std::make_shared<WindowsMRController>(name, device, system);
        return std::make_shared<ViveController>(name, device, system);
    case OPENVR_CLASS_TRACKING_REFERENCE:
        return std::make_shared<OpenVRTrackedDevice>(name, int32_t(device),
                                                     SB::VR::ITrackedDevice::TYPE_TRACKING_REFERENCE);
    // Other device classes give null, which the caller has to expect.
    default:
        return nullptr;
    }
}

} // namespace OpenVRDevices
