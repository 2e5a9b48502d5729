/*
 * Holds an object's pose as a rotation, a position and, for boxes, a scale, and converts it to and
 * from model matrices. GetModelMatrix composes the parts and SetTransformation splits a matrix
 * back into them. The box hit test inverts the composed matrix, while the point test needs only
 * the position.
 */
#include "interactiveobject/interactiveobject.h"

#include <algorithm>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "sbframework/sbassert.h"

void InteractiveObject::SetOnGrab(std::function<void()> function)
{
    m_onGrab = std::move(function);
}

void InteractiveObject::SetOnHoverBegin(std::function<void(bool)> function)
{
    m_onHoverBegin = std::move(function);
}

void InteractiveObject::SetOnHoverEnd(std::function<void(bool)> function)
{
    m_onHoverEnd = std::move(function);
}

void InteractiveObject::SetOnRelease(std::function<void()> function)
{
    m_onRelease = std::move(function);
}

void InteractiveObject::SetOnDeselect(std::function<void()> function)
{
    m_onDeselect = std::move(function);
}

void InteractiveObject::SetTransform(const glm::vec3& position, const glm::mat4& rotation)
{
    m_rotation = rotation;
    m_position = position;
    CheckRotation();
}

void InteractiveObject::CheckRotation() const
{
    LVASSERT(m_rotation[3][3] == 1.0f, "RotationMatrix[3].w is not equal to 1.0");
}

glm::mat4 InteractiveBox::GetModelMatrix() const
{
    // Read right to left: scale about the corner, rotate, then move, so the box's local origin
    // lands on m_position.
    return glm::translate(glm::mat4(1.0f), m_position) * m_rotation * glm::scale(glm::mat4(1.0f), glm::vec3(m_scale));
}

void InteractiveBox::SetTransformation(const glm::mat4& transformation)
{
    // Axis columns of lengths 1, 2 and 3 give scale 2 and stored lengths 0.5, 1 and 1.5, so
    // GetModelMatrix still rebuilds the same axes.
    m_scale = (glm::length(glm::vec3(transformation[0])) + glm::length(glm::vec3(transformation[1])) +
               glm::length(glm::vec3(transformation[2]))) /
              3.0f;
    for (int column = 0; column < 3; ++column)
        m_rotation[column] = transformation[column] / m_scale;
    // The translation is kept in m_position alone; left here as well, it would be applied twice.
    m_rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    m_position = glm::vec3(transformation[3]);
    CheckRotation();
}

bool InteractiveBox::Intersects(const glm::vec3& point, float radius) const
{
    const glm::mat4 centre = GetModelMatrix() * glm::translate(glm::mat4(1.0f), m_size * 0.5f);
    const glm::vec3 local = glm::vec3(glm::inverse(centre) * glm::vec4(point, 1.0f));
    // q is the excess over the half extents per axis, negative inside. For size (2, 2, 2) and
    // local point (2, 0, 0), q is (1, -1, -1) and the distance 1; at the centre the distance is
    // -1.
    const glm::vec3 q = glm::abs(local) - m_size * 0.5f;
    const float distance =
        glm::length(glm::max(q, glm::vec3(0.0f))) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f);
    return radius >= distance - 0.05f;
}

glm::mat4 InteractivePoint::GetModelMatrix() const
{
    return glm::translate(glm::mat4(1.0f), m_position) * m_rotation;
}

void InteractivePoint::SetTransformation(const glm::mat4& transformation)
{
    for (int column = 0; column < 3; ++column)
        m_rotation[column] = transformation[column];
    m_rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    m_position = glm::vec3(transformation[3]);
    CheckRotation();
}

bool InteractivePoint::Intersects(const glm::vec3& point, float radius) const
{
    return m_isEnabled && glm::distance(point, m_position) < radius + m_radius;
}
