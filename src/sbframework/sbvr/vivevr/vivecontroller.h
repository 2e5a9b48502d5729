#pragma once
// The tracked objects of the OpenVR device (ViveVR), one per OpenVR device index: a plain
// tracked device for the headset (type 1) and for tracking references (type 3), and for a
// controller a ViveController, or a WindowsMRController when its model number is one of the
// two WindowsMR controller models. Names are the devices' render-model names, device ids
// their OpenVR indices.
//
// The controllers read their device's controller state from the runtime on every GetAxes
// and GetButtonStates and map OpenVR button ids to the engine's five button indices (a state
// is 2 pressed + 1 touched). A queued vibration is spent by Update in pulses of at most
// 3999 microseconds, one per frame. Once detached (the OpenVR device shut the runtime down)
// a controller asks the runtime nothing more: it keeps its last axes and states and sends no
// pulses.
//
// Thread safety: render thread only.

#include <memory>
#include <string>

#include "sbframework/sbvr/controller.h"
#include "sbframework/sbvr/vivevr/openvrapi.h"

// The headset or a tracking reference.
class OpenVRTrackedDevice : public SB::VR::ITrackedDevice
{
public:
    OpenVRTrackedDevice(const std::string& name, int32_t deviceId, int type) : ITrackedDevice(name, deviceId), m_type(type) {}
    int GetType() override { return m_type; }

private:
    int m_type;
};

class ViveController : public SB::VR::IController
{
public:
    ViveController(const std::string& name, uint32_t deviceIndex, const OpenVRSystemCalls* system);

    // Sends this frame's pulses.
    void Update(float seconds) override;
    // Axes 0 to 4 of the controller state.
    const std::vector<glm::vec2>& GetAxes() override;
    // Standard map: 0 from button id 1, 1 never, 2 from id 2, 3 from id 32, 4 from id 33.
    const std::vector<int32_t>& GetButtonStates() override;
    // Queues milliseconds x 1000 microseconds on an axis 0 to 4; another axis is an
    // assertion and stores nothing.
    void Vibrate(float milliseconds, int axis) override;

    // Stops every runtime call (the runtime is shut down).
    void SetDetached() { m_detached = true; }
    bool IsDetached() const { return m_detached; }

    // One of the two WindowsMR controller model numbers.
    static bool IsWindowsMRController(const std::string& modelNumber);
    // An OpenVR button id as engine button index, standard and WindowsMR maps.
    static int StandardButtonIndex(uint32_t buttonId);
    static int WindowsMRButtonIndex(uint32_t buttonId);

protected:
    // Reads the controller state unless detached; the last one stays otherwise.
    const OpenVRControllerState& ReadState();
    static int32_t State(const OpenVRControllerState& state, int bit);

    std::vector<int32_t> m_buttonStates;
    std::vector<glm::vec2> m_axes;
    const OpenVRSystemCalls* m_system;
    bool m_detached = false;
    OpenVRControllerState m_state{};
};

class WindowsMRController : public ViveController
{
public:
    using ViveController::ViveController;
    // Axes 2, 1 and 3 of the controller state.
    const std::vector<glm::vec2>& GetAxes() override;
    // 0 from button id 7, 1 never, 2 the pad (id 32) unless A (id 7) is also down/touched,
    // 3 from id 34, 4 from id 33.
    const std::vector<int32_t>& GetButtonStates() override;
};

namespace OpenVRDevices
{
// A string property of a device: its length asked first, then the text up to its zero.
std::string ReadStringProperty(const OpenVRSystemCalls* system, uint32_t device, int32_t property);
// The object for the device's class (headset, controller, tracking reference), or null.
std::shared_ptr<SB::VR::ITrackedDevice> Create(const OpenVRSystemCalls* system, uint32_t device);
} // namespace OpenVRDevices
