/*
 * Turns the eye's pose into two planes in the project's local frame and hands them to the project.
 */
#include "projects/headslabmanager.h"

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include "configsettings/configmanager.h"
#include "projects/baseproject.h"
#include "sbframework/vrworldtransform.h"

void HeadSlabManager::Update(const SB::VRWorldTransform& worldTransform, BaseProject& project)
{
    if (!GetEnabled())
        return;
    const glm::vec3 forward = -glm::vec3(worldTransform.GetWorldEyeMatrix()[2]);
    const glm::vec3 eye = worldTransform.GetWorldEyePosition();
    const glm::vec3 p1 = eye + NEAR_DISTANCE * forward;
    const float width = ConfigManager::GetFloatVariable(GetRightSide() ? "slabWidthR" : "slabWidthL");
    const glm::vec3 p2 = p1 + width * forward;

    const ITransformation* transformation = project.GetTransformation();
    const glm::mat4 inverse = transformation->GetInverseCorrectedTransform();
    const glm::mat4 inverseTransform = transformation->GetInverseTransform();
    const glm::vec3 q1(inverse * glm::vec4(p1, 1.0f));
    const glm::vec3 q2(inverse * glm::vec4(p2, 1.0f));
    // Normals need the transpose of the corrected matrix. For a rotation with uniform scale,
    // inverse and transpose differ only by a factor, so the correction multiplies here and
    // normalising removes the factor.
    glm::vec3 n = glm::mat3(inverseTransform) * forward * transformation->GetCorrectionScale();
    if (glm::length(n) == 0.0f)
        return;
    n = glm::normalize(n);
    // The planes face each other: points between q1 and q2 give a positive value in both.
    project.SetSlab(glm::vec4(n, -glm::dot(n, q1)), glm::vec4(-n, glm::dot(n, q2)), true);
}
