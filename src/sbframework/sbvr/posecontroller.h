#pragma once
// SB::VR::PoseController is a hand controller without a runtime behind it: its owner (the
// menus, the tool chain) writes its pose directly, without smoothing. It has two zero axes
// and five zero button states and ignores haptic pulses.
//
// Thread safety: none; render thread only.

#include "sbframework/sbvr/controller.h"

namespace SB::VR
{

class PoseController : public IController
{
public:
    using IController::IController;

    void Update(float seconds) override {}
    // Plain stores.
    void SetPosition(const glm::vec3& position) override { m_position = position; }
    void SetOrientation(const glm::mat4& orientation) override { m_pose = orientation; }
    // Process-wide constant lists: two (0, 0) axes, five zero states.
    const std::vector<glm::vec2>& GetAxes() override;
    const std::vector<int32_t>& GetButtonStates() override;
    void Vibrate(float milliseconds, int axis) override {}
};

} // namespace SB::VR
