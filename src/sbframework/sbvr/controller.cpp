/*
 * Turns a tracked pose into the tilted pointer and keeps one pending haptic pulse per axis slot in
 * m_vibration. Vibrate replaces what a slot holds, and a runtime's controller spends it in Update.
 */
#include "sbframework/sbvr/controller.h"

#include <cmath>
#include <limits>

#include <glm/mat3x3.hpp>

namespace SB::VR
{

const glm::mat4& IController::PointerTilt()
{
    static const glm::mat4 tilt(glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), glm::vec4(0.0f, 0.8660254f, -0.5f, 0.0f),
                                glm::vec4(0.0f, 0.5f, 0.8660254f, 0.0f), glm::vec4(0.0f));
    return tilt;
}

void IController::Vibrate(float milliseconds, int axis)
{
    if (axis < 0 || axis >= VIBRATION_SLOTS)
        return;
    // 2.5 ms is stored as 2500. NaN fails the first comparison, so it clears the slot like zero.
    const double microseconds = double(milliseconds) * 1000.0;
    // A NaN or out-of-range duration must not reach the float-to-int conversion.
    if (!(microseconds > 0.0))
        m_vibration[size_t(axis)] = 0;
    else if (microseconds >= double(std::numeric_limits<int32_t>::max()))
        m_vibration[size_t(axis)] = std::numeric_limits<int32_t>::max();
    else
        m_vibration[size_t(axis)] = int32_t(microseconds);
}

int32_t IController::GetQueuedVibration(int axis) const
{
    return axis >= 0 && axis < VIBRATION_SLOTS ? m_vibration[size_t(axis)] : 0;
}

glm::mat4 IController::GetPointerTransform()
{
    return m_pose * PointerTilt();
}

glm::vec3 IController::GetPointerTip()
{
    // Both matrices are cut to 3x3, so the pose's translation is dropped and m_position is added
    // only once.
    return m_position + glm::mat3(m_pose) * glm::mat3(PointerTilt()) * glm::vec3(0.0f, -0.03804136f, 0.07037652f);
}

} // namespace SB::VR
