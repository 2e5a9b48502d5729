/*
 * Holds a turn about +z and a translation, and carries tracking-space points and orientations
 * through them into the scene or back. SetRotation writes the angle, the rotation and its inverse
 * together, and the turn animation goes through it too, so the three stay in step. Starting an
 * animation only records start and target and zeroes the shared timer; the values themselves move
 * in Update.
 */
#include "sbframework/vrworldtransform.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace SB
{

namespace
{

const glm::vec3 kUpAxis(0.0f, 0.0f, 1.0f);

} // namespace

VRWorldTransform::VRWorldTransform() : m_rotation(1.0f), m_inverseRotation(1.0f), m_eyeMatrix(1.0f) {}

void VRWorldTransform::SetRotation(float radians)
{
    m_angle = radians;
    m_rotation = glm::rotate(glm::mat4(1.0f), radians, kUpAxis);
    m_inverseRotation = glm::rotate(glm::mat4(1.0f), -radians, kUpAxis);
}

glm::mat4 VRWorldTransform::GetWorldEyeMatrix() const
{
    return m_rotation * m_eyeMatrix;
}

glm::vec3 VRWorldTransform::GetWorldEyePosition() const
{
    return TransformPoint(m_eyePosition);
}

glm::vec3 VRWorldTransform::GetWorldHeadPosition() const
{
    return TransformPoint(m_headPosition);
}

glm::vec3 VRWorldTransform::TransformPoint(const glm::vec3& point) const
{
    return glm::vec3(m_rotation * glm::vec4(point, 1.0f)) + m_translation;
}

glm::vec3 VRWorldTransform::InverseTransformPoint(const glm::vec3& point) const
{
    // Undoes TransformPoint in reverse order, shift first. With a quarter turn and T = (10, 0, 0),
    // (1, 0, 0) maps to (10, 1, 0); back, that gives (0, 1, 0), then (1, 0, 0).
    return glm::vec3(m_inverseRotation * glm::vec4(point - m_translation, 1.0f));
}

glm::mat4 VRWorldTransform::TransformMatrix(const glm::mat4& matrix) const
{
    return m_rotation * matrix;
}

glm::mat4 VRWorldTransform::InverseTransformMatrix(const glm::mat4& matrix) const
{
    return m_inverseRotation * matrix;
}

glm::mat4 VRWorldTransform::TransformPose(const glm::mat4& orientation, const glm::vec3& position) const
{
    return glm::translate(glm::mat4(1.0f), TransformPoint(position)) * TransformMatrix(orientation);
}

void VRWorldTransform::AnimatePositionTo(const glm::vec3& target)
{
    // Starting from the current translation lets a new target take over mid-move without a jump.
    m_moveStart = m_translation;
    m_moveTarget = target;
    m_moving = true;
    m_timer = 0;
}

void VRWorldTransform::AnimateRotationTo(float radians)
{
    m_turnStart = m_angle;
    m_turnTarget = radians;
    m_turning = true;
    m_timer = 0;
}

void VRWorldTransform::StopAnimation()
{
    m_moving = false;
    m_turning = false;
}

void VRWorldTransform::Update(float elapsedSeconds)
{
    m_timer += static_cast<int>(elapsedSeconds * 1000.0f);

    if (m_moving)
    {
        if (m_timer > kAnimationDurationMs)
        {
            // A timer of 120 becomes 100, so t is 1 and the move cannot overshoot. A turn running
            // alongside then also sees 100.
            m_timer = kAnimationDurationMs;
            m_moving = false;
        }
        const float t = static_cast<float>(m_timer) / kAnimationDurationMs;
        m_translation = m_moveStart + (m_moveTarget - m_moveStart) * t;
    }

    if (m_turning)
    {
        if (m_timer > kAnimationDurationMs)
        {
            m_timer = kAnimationDurationMs;
            m_turning = false;
        }
        const float t = static_cast<float>(m_timer) / kAnimationDurationMs;
        // Interpolating the angle's unit vector along the chord takes the shorter arc.
        const float s0 = std::sin(m_turnStart), c0 = std::cos(m_turnStart);
        const float s1 = std::sin(m_turnTarget), c1 = std::cos(m_turnTarget);
        // From 170 to -170 degrees, t = 0.5 gives sine 0 and cosine -0.98, hence 180 degrees, not
        // 0. The stored angle lies within -pi to pi.
        SetRotation(std::atan2(s0 + (s1 - s0) * t, c0 + (c1 - c0) * t));
    }
}

} // namespace SB
