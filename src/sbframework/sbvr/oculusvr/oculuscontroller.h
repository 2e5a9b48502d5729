#pragma once
// OculusController is one Touch hand controller of the headset runtime's device (OculusVR):
// its pose is set by the device every frame, its input record is copied from the runtime,
// and from that record it builds three axes and five button states. Haptics: a queued
// vibration on axis 0 drives the runtime's full amplitude until the frames' seconds (at
// 100000 units per second) have used it up; every update makes one vibration call, a
// zero-amplitude one when idle.
//
// Its hand follows its right-hand flag, which the device listener sets; a new controller is
// a left one until then. Name "left_controller" or "right_controller", device id 1.
//
// Thread safety: render thread only.

#include "libs/oculussdk/libovr/shim/ovrtypes.h"
#include "sbframework/sbvr/controller.h"

class OculusController : public SB::VR::IController
{
public:
    OculusController(const std::string& name, ovrSession session);

    // Makes this frame's vibration call (see the file comment).
    void Update(float seconds) override;
    // (thumbstick x, thumbstick y), (index trigger, 0), (hand trigger, 0) of its hand.
    const std::vector<glm::vec2>& GetAxes() override;
    // The five states from the copied input record: 0 B/Y, 1 never, 2 A/X (never touched),
    // 3 thumbstick, 4 index trigger (pressed above 0.1).
    const std::vector<int32_t>& GetButtonStates() override;

    // The device copies the runtime's input record of the hand here every frame.
    void SetInputState(const ovrInputState& input) { m_input = input; }
    const ovrInputState& GetInputState() const { return m_input; }

private:
    // Index 0 of the record's two-element arrays is the left hand, 1 the right.
    size_t Hand() const { return m_rightHand ? 1 : 0; }

    std::vector<glm::vec2> m_axes;
    std::vector<int32_t> m_buttonStates;
    ovrInputState m_input{};
    ovrSession m_session;
};
