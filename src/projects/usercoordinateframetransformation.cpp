/*
 * Keeps the placement as translation, rotation and scale and composes the matrices from these
 * parts on request. Incoming matrices take the opposite path through Decompose, which writes the
 * parts only once it has accepted the matrix. Mirror mode puts the offset in front of the
 * placement, and both its switch and Reset fit the volume to the bounding box, so the box has to
 * be set before them.
 */
#include "projects/usercoordinateframetransformation.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "geometryrenderer/geometryrenderer.h"
#include "sbframework/sbassert.h"

namespace
{

glm::mat4 Translation(const glm::vec3& v)
{
    return glm::translate(glm::mat4(1.0f), v);
}

glm::mat4 Scaling(const glm::vec3& v)
{
    return glm::scale(glm::mat4(1.0f), v);
}

} // namespace

void UserCoordinateFrameTransformation::SetBoundingBox(const Box& box)
{
    m_boundingBoxMin = box.min;
    m_boundingBoxMax = box.max;
}

void UserCoordinateFrameTransformation::SetPosition(const glm::vec3& position)
{
    // In mirror mode GetTransform adds the offset again, so the local origin lands on the given
    // position.
    m_translation = position - m_offset;
}

void UserCoordinateFrameTransformation::SetRotation(const glm::mat4& rotation)
{
    m_rotation = rotation * glm::inverse(m_baseRotation);
}

void UserCoordinateFrameTransformation::SetUniformScale(float scale)
{
    // A zero or broken scale would make every inverse matrix singular.
    if (!std::isfinite(scale) || scale <= 0.0f)
        return;
    m_scale = glm::vec3(scale);
}

glm::mat4 UserCoordinateFrameTransformation::GetLocalTransform() const
{
    return Translation(m_translation) * m_rotation * Scaling(m_scale);
}

glm::mat4 UserCoordinateFrameTransformation::GetTransform() const
{
    return m_mirrorMode ? Translation(m_offset) * GetLocalTransform() : GetLocalTransform();
}

glm::mat4 UserCoordinateFrameTransformation::GetCorrectedTransform() const
{
    return GetTransform() * Scaling(m_correctionScale);
}

glm::mat4 UserCoordinateFrameTransformation::GetInverseTransform() const
{
    return glm::inverse(GetTransform());
}

glm::mat4 UserCoordinateFrameTransformation::GetInverseCorrectedTransform() const
{
    return glm::inverse(GetCorrectedTransform());
}

glm::mat4 UserCoordinateFrameTransformation::GetBaseFrame() const
{
    return Translation(m_offset) * m_baseRotation;
}

bool UserCoordinateFrameTransformation::Decompose(const glm::mat4& m)
{
    // The scale is the mean length of the three rows. Axis scales of 1, 2 and 3 give s = 2 and
    // leave 0.5, 1 and 1.5 in the rotation part, so the composed matrix still reproduces the
    // input.
    float rows = 0.0f;
    for (int r = 0; r < 3; ++r)
        rows += glm::length(glm::vec3(m[0][r], m[1][r], m[2][r]));
    const float s = 0.33333334f * rows;
    // Tested before any member is written, so a zero or NaN matrix leaves the old placement in
    // force.
    if (!std::isfinite(s) || s == 0.0f)
        return false;
    glm::mat4 rotation(1.0f);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            rotation[c][r] = m[c][r] / s;
    m_translation = glm::vec3(m[3][0], m[3][1], m[3][2]);
    m_scale = glm::vec3(s);
    m_rotation = rotation;
    return true;
}

void UserCoordinateFrameTransformation::SetTransform(const glm::mat4& world)
{
    // Taking the base frame off on the left leaves the placement alone.
    Decompose(glm::inverse(GetBaseFrame()) * world);
}

void UserCoordinateFrameTransformation::SetLocalTransform(const glm::mat4& placement)
{
    if (!Decompose(placement) || !m_mirrorMode)
        return;
    const glm::mat4 model = GetTransform();
    float lowest = INFINITY;
    for (int i = 0; i < 8; ++i)
    {
        const glm::vec4 corner((i & 1) ? m_boundingBoxMax.x : m_boundingBoxMin.x,
                               (i & 2) ? m_boundingBoxMax.y : m_boundingBoxMin.y,
                               (i & 4) ? m_boundingBoxMax.z : m_boundingBoxMin.z, 1.0f);
        lowest = std::min(lowest, (model * corner).z);
    }
    // No part of the volume may sink below the podium's top in the mirrored room.
    const float lift = 0.8f - lowest;
    // A lowest corner at 0.5 raises the volume by 0.3; one already above 0.8 is not pulled down.
    // The lift multiplies from the left so that it acts along the room's z axis, whatever the
    // rotation and scale.
    if (lift > 0.0f)
        Decompose(Translation(glm::vec3(0.0f, 0.0f, lift)) * GetLocalTransform());
}

void UserCoordinateFrameTransformation::Reset()
{
    const glm::vec3 extent = m_boundingBoxMax - m_boundingBoxMin;
    const float largest = std::max(extent.x, std::max(extent.y, extent.z));
    float f = 1.0f / largest;
    // An empty box divides by zero, and the infinite result would spoil every matrix.
    if (std::isinf(f))
        f = 0.01f;
    const glm::vec3 centre = (m_boundingBoxMin + m_boundingBoxMax) * 0.5f;
    // Outside mirror mode the box's centre lands at height 1.2: a box from 0 to 100 on each axis
    // gives f = 0.01 and a translation of (-0.5, -0.5, 0.7). In mirror mode the offset alone
    // places the local origin.
    m_translation = m_mirrorMode ? glm::vec3(0.0f) : glm::vec3(-centre.x * f, -centre.y * f, 1.2f - centre.z * f);
    m_rotation = glm::mat4(1.0f);
    m_scale = glm::vec3(f);
    SetOffset(m_mirrorMode ? glm::vec3(0.0f, 0.3f, 1.3f) : glm::vec3(0.0f));
}

ITransformation::Ray UserCoordinateFrameTransformation::BaseFrameToLocalRay(const Ray& ray) const
{
    const glm::mat4 inverse = glm::inverse(GetBaseFrame());
    // The w of 0 keeps the translation out of the direction.
    return {glm::vec3(inverse * glm::vec4(ray.origin, 1.0f)), glm::vec3(inverse * glm::vec4(ray.direction, 0.0f))};
}

glm::vec3 UserCoordinateFrameTransformation::WorldToLocal(const glm::vec3& point) const
{
    return glm::vec3(GetInverseCorrectedTransform() * glm::vec4(point, 1.0f));
}

glm::vec3 UserCoordinateFrameTransformation::LocalToWorld(const glm::vec3& point) const
{
    return glm::vec3(GetCorrectedTransform() * glm::vec4(point, 1.0f));
}

glm::vec3 UserCoordinateFrameTransformation::BaseFrameToLocal(const glm::vec3& point) const
{
    return glm::vec3(glm::inverse(GetBaseFrame()) * glm::vec4(point, 1.0f));
}

float UserCoordinateFrameTransformation::WorldLengthToLocal(float length) const
{
    // Measures how long the world's x axis becomes in local units: with scale 0.01 and no
    // correction the column's length is 100, so 0.05 becomes 5.
    return length * glm::length(GetInverseCorrectedTransform()[0]);
}

float UserCoordinateFrameTransformation::GetUnitScale() const
{
    const glm::vec3 extent = m_boundingBoxMax - m_boundingBoxMin;
    const float f = 1.0f / std::max(extent.x, std::max(extent.y, extent.z));
    return std::isinf(f) ? 0.01f : f;
}

bool UserCoordinateFrameTransformation::SetMirrorMode(bool on)
{
    // Setting the same mode again must not reach Reset, which would discard the user's placement.
    if (on == m_mirrorMode)
        return false;
    // Reset reads the mode to choose translation and offset, so the flag has to change first.
    m_mirrorMode = on;
    Reset();
    return true;
}

void UserCoordinateFrameTransformation::DrawBoundingBox(GeometryRenderer& renderer, const glm::vec4& colour)
{
    if (glm::length(m_boundingBoxMax - m_boundingBoxMin) * m_scale.x >= 100.0f || m_boundingBoxMin == m_boundingBoxMax)
        return;
    const glm::mat4 k = GetCorrectedTransform();
    const bool finite = !std::isnan(k[0][0]) && !std::isnan(k[1][1]) && !std::isnan(k[2][2]);
    LVASSERT(finite, "GetCorrectedTransform returned NaNs");
    if (!finite)
        return;
    // The box is drawn in local coordinates, so a dash of 0.1 in the room is converted: at scale
    // 0.01 without correction it becomes 10.
    const float dash = glm::length(glm::inverse(k) * glm::vec4(0.1f, 0.0f, 0.0f, 0.0f));
    renderer.DrawWireBox("", m_boundingBoxMin, m_boundingBoxMax, glm::mat4(1.0f), dash, 0.005f, glm::ivec4(colour));
}
