#include "projects/baseproject.h"

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"

namespace
{

// A fade lowers the box's alpha by this much per millisecond (255 to 0 in 5 s).
constexpr float FADE_ALPHA_PER_MS = 0.051f;
// Continuous rotation speed, radians per second.
constexpr float ROTATION_SPEED = 0.5f;
// Where an attached project without a default placement goes beside the main one.
const glm::vec3 ATTACHED_OFFSET(1.42f, 0.0f, 0.0f);

} // namespace

VoxelProject* BaseProject::ToVoxelProject(BaseProject* project)
{
    return project != nullptr ? project->AsVoxelProject() : nullptr;
}

VoxelProject* BaseProject::ToSparseVoxelProject(BaseProject* project)
{
    return project != nullptr ? project->AsSparseVoxelProject() : nullptr;
}

void BaseProject::SetProjectDefaultPosition(const glm::vec3& position)
{
    m_defaultPosition = position;
    m_hasDefaultTransform = true;
}

void BaseProject::SetProjectDefaultRotation(const glm::quat& rotation)
{
    m_defaultRotation = rotation;
    m_hasDefaultTransform = true;
}

void BaseProject::SetProjectDefaultScale(const glm::vec3& scale)
{
    m_defaultScale = scale;
    m_hasDefaultTransform = true;
}

void BaseProject::ResetPositionInRoom()
{
    if (m_hasDefaultTransform)
    {
        m_transformation.SetPosition(m_defaultPosition);
        m_transformation.SetRotation(glm::mat4_cast(m_defaultRotation));
        m_transformation.SetUniformScale(m_defaultScale.x);
    }
    else
    {
        m_transformation.Reset();
        if (m_isAttached)
            m_transformation.SetPosition(m_transformation.GetPosition() + ATTACHED_OFFSET);
    }
    m_transformation.OnTransformReset(glm::mat4(1.0f));
    m_transformationChanged = true;
}

void BaseProject::SetFrustum(const glm::vec3& cameraPosition, const glm::mat4& matrix)
{
    m_hasFrustum = true;
    m_frustumPosition = cameraPosition;
    m_frustumMatrix = matrix;
}

void BaseProject::FadeBoundingBox()
{
    ++m_boundingBoxFades;
    m_boundingBoxEnabled = true;
    m_boundingBoxFading = true;
    m_fadeTimeMs = 0;
}

void BaseProject::StopFadingBoundingBox()
{
    m_boundingBoxEnabled = false;
    m_boundingBoxFading = false;
}

void BaseProject::SetBoundingBoxEnabled(bool enabled, const glm::ivec4& colour)
{
    if (m_boundingBoxFading)
    {
        if (!enabled)
            return;
        StopFadingBoundingBox();
    }
    m_boundingBoxEnabled = enabled;
    m_boundingBoxColor = colour;
}

void BaseProject::Update(float elapsedSeconds)
{
    m_fadeTimeMs += static_cast<int32_t>(elapsedSeconds * 1000.0f);

    const bool rotate[3] = {m_rotateX, m_rotateY, m_rotateZ};
    for (int axis = 0; axis < 3; ++axis)
    {
        if (!rotate[axis])
            continue;
        glm::vec3 direction(0.0f);
        direction[axis] = 1.0f;
        glm::mat4 m = m_transformation.GetTransform();
        const glm::vec3 t(m[3]);
        m[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        m_transformation.SetTransform(glm::translate(glm::mat4(1.0f), t) *
                                      glm::rotate(glm::mat4(1.0f), -ROTATION_SPEED * elapsedSeconds, direction) * m);
        m_transformationChanged = true;
    }

    if (m_boundingBoxEnabled && ConfigManager::GetBoolVariable("showBoundingBox"))
    {
        if (m_boundingBoxFading)
        {
            m_boundingBoxColor.w = 255 - static_cast<int>(FADE_ALPHA_PER_MS * float(m_fadeTimeMs));
            if (m_boundingBoxColor.w < 0)
            {
                m_boundingBoxColor.w = 0;
                StopFadingBoundingBox();
            }
        }
        GeometryRenderer* renderer = m_core != nullptr ? m_core->GetGeometryRenderer() : nullptr;
        if (renderer != nullptr)
            m_transformation.DrawBoundingBox(*renderer, glm::vec4(m_boundingBoxColor));
    }
}
