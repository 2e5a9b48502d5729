/*
 * Turns a position, an up vector, a direction and four frustum tangents into the matrices used for
 * rendering. The setters store their values and keep the backward axis at unit length, which
 * Update relies on when it builds the view and its inverse from the same three axes.
 * UpdateProjection fills the projection and then runs Update.
 */
#include "sbframework/camera.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace SB
{

Camera::Camera() : m_projection(1.0f), m_inverseView(1.0f), m_view(1.0f), m_translationView(1.0f), m_rotationView(1.0f)
{
}

// For 90 degrees and an aspect of 1.5 the half tangent is tan(45 degrees) = 1, so up and down
// become 1, left and right 1.5.
float Camera::SetFieldOfView(float verticalDegrees, float aspect)
{
    // pi / 360: degrees to radians, halved.
    const float halfTangent = std::tan(verticalDegrees * 0.008726646f);
    m_upTangent = halfTangent;
    m_down = halfTangent;
    m_aspect = aspect;
    m_left = halfTangent * aspect;
    m_right = halfTangent * aspect;
    return m_left;
}

void Camera::SetFOV(float left, float right, float up, float down)
{
    m_left = left;
    m_right = right;
    m_upTangent = up;
    m_down = down;
    m_aspect = (left + right) / (up + down);
}

void Camera::SetNearFar(float nearDistance, float farDistance)
{
    m_near = nearDistance;
    m_far = farDistance;
}

void Camera::UpdateProjection()
{
    const float l = m_left, r = m_right, u = m_upTangent, d = m_down, n = m_near, f = m_far;
    m_projection = glm::mat4(0.0f); // [column][row]
    m_projection[0][0] = 2.0f / (l + r);
    // The off-centre terms are zero for a symmetric frustum; otherwise they shift the image so
    // that the right tangent still lands on +1 and the left on -1.
    m_projection[2][0] = (r - l) / (l + r);
    m_projection[1][1] = 2.0f / (u + d);
    m_projection[2][1] = (u - d) / (u + d);
    m_projection[2][2] = (n + f) / (n - f);
    m_projection[3][2] = -2.0f * f * n / (f - n);
    m_projection[2][3] = -1.0f;
    m_projection[3][3] = 0.0f;
    Update();
}

void Camera::Update()
{
    const glm::vec3 z = m_back;
    const glm::vec3 x = glm::normalize(glm::cross(m_up, z));
    // Needs no normalising: z and x are perpendicular unit vectors.
    const glm::vec3 y = glm::cross(z, x);

    m_rotationView = glm::mat4(1.0f);
    for (int i = 0; i < 3; ++i)
        m_rotationView[i] = glm::vec4(x[i], y[i], z[i], 0.0f);
    m_translationView = glm::translate(glm::mat4(1.0f), -m_position);
    m_view = m_rotationView * m_translationView;

    // The inverse of a rotation is its transpose, so the axes go in as columns here and no general
    // matrix inversion is needed.
    glm::mat4 axes(1.0f);
    axes[0] = glm::vec4(x, 0.0f);
    axes[1] = glm::vec4(y, 0.0f);
    axes[2] = glm::vec4(z, 0.0f);
    m_inverseView = glm::translate(glm::mat4(1.0f), m_position) * axes;
}

void Camera::SetPosition(const glm::vec3& position)
{
    m_position = position;
    if (m_trackTarget)
        m_back = -glm::normalize(m_target - position);
}

void Camera::SetDirection(const glm::vec3& direction)
{
    m_back = -glm::normalize(direction);
    // The length of the direction sets how far away the target lies, which matters once
    // SetPosition re-aims at it.
    m_target = m_position + direction;
}

void Camera::LookAt(const glm::vec3& point)
{
    m_target = point;
    m_back = -glm::normalize(point - m_position);
}

} // namespace SB
