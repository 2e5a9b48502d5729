/*
 * Answers axis and button queries from function-local static lists, built on first use and shared
 * by all instances.
 */
#include "sbframework/sbvr/posecontroller.h"

namespace SB::VR
{

const std::vector<glm::vec2>& PoseController::GetAxes()
{
    static const std::vector<glm::vec2> axes(2, glm::vec2(0.0f));
    return axes;
}

const std::vector<int32_t>& PoseController::GetButtonStates()
{
    static const std::vector<int32_t> states(BUTTON_COUNT, 0);
    return states;
}

} // namespace SB::VR
