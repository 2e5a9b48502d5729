#include "projects/baseproject.h"

VoxelProject* BaseProject::ToVoxelProject(BaseProject* project)
{
    return project != nullptr ? project->AsVoxelProject() : nullptr;
}

VoxelProject* BaseProject::ToSparseVoxelProject(BaseProject* project)
{
    return project != nullptr ? project->AsSparseVoxelProject() : nullptr;
}

void BaseProject::ResetPositionInRoom()
{
    m_transformation.SetPosition(m_defaultPosition);
    m_transformation.SetRotation(glm::mat4_cast(m_defaultRotation));
    m_transformation.SetUniformScale(m_defaultScale.x);
    m_transformationChanged = true;
}

void BaseProject::SetFrustum(const glm::vec3& cameraPosition, const glm::mat4& matrix)
{
    m_hasFrustum = true;
    m_frustumPosition = cameraPosition;
    m_frustumMatrix = matrix;
}
