/*
 * Builds the placement matrix so that scale acts first, then rotation, then translation, which
 * leaves the position unscaled.
 */
#include "projects/itransformation.h"

#include <glm/gtc/matrix_transform.hpp>

glm::mat4 ProjectTransformation::GetMatrix() const
{
    return glm::translate(glm::mat4(1.0f), m_position) * glm::mat4_cast(m_rotation) *
           glm::scale(glm::mat4(1.0f), glm::vec3(m_scale));
}

glm::mat4 ProjectTransformation::GetRotation() const
{
    return glm::mat4_cast(m_rotation);
}
