/*
 * Extends the grabbable point with a second pose, stored independently of the scene pose, and a
 * change notification.
 */
#include "interactiveobject/interactivepointdual.h"

#include "sbframework/sbassert.h"

void InteractivePointDualTransformation::SetTransformation(const glm::mat4& transformation)
{
    InteractivePoint::SetTransformation(transformation);
    // Runs after the base call so that the callback reads the new pose.
    if (m_onTransformationChanged)
        m_onTransformationChanged();
}

void InteractivePointDualTransformation::SetSecondRotation(const glm::vec3& position, const glm::mat4& rotation)
{
    m_secondRotation = rotation;
    m_secondPosition = position;
    LVASSERT(m_secondRotation[3][3] == 1.f, "rotationMatrix[3][3] is not 1.f");
}
