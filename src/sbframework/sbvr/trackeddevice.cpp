#include "sbframework/sbvr/trackeddevice.h"

#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "configsettings/configmanager.h"

namespace SB::VR
{

const glm::mat4& TrackingToScene()
{
    static const glm::mat4 matrix(glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), glm::vec4(0.0f, 0.0f, 1.0f, 0.0f),
                                  glm::vec4(0.0f, -1.0f, 0.0f, 0.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    return matrix;
}

float ITrackedDevice::SmoothingFactor()
{
    const float smoothing = ConfigManager::m_variables.GetFloatVariable("controllerSmoothing");
    // Written so that NaN also lands here: a factor above 1 overshoots every frame and a
    // setting of 0 divides by zero.
    if (!(smoothing >= 1.0f))
        return 1.0f;
    return 1.0f / smoothing;
}

void ITrackedDevice::SetPosition(const glm::vec3& position)
{
    const float a = SmoothingFactor();
    if (a == 1.0f)
    {
        m_position = position;
        return;
    }
    if (m_position == glm::vec3(0.0f))
        m_position = position;
    m_position += (position - m_position) * a;
}

void ITrackedDevice::SetOrientation(const glm::mat4& orientation)
{
    const float a = SmoothingFactor();
    if (a == 1.0f)
    {
        m_pose = orientation;
        return;
    }
    if (m_pose == glm::mat4(1.0f))
        m_pose = orientation;
    // glm's slerp takes the shorter arc and falls back to linear interpolation when the
    // quaternions (nearly) coincide.
    const glm::quat from = glm::quat_cast(m_pose);
    const glm::quat to = glm::quat_cast(orientation);
    const glm::quat blended = glm::slerp(from, to, a);
    m_pose = glm::mat4_cast(glm::normalize(blended));
}

} // namespace SB::VR
