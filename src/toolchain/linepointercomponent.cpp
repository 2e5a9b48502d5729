/*
 * Turns a controller's pointer pose into a two-vertex line in the Core's geometry renderer, using
 * the untransformed pose when there is no world transform.
 */
#include "toolchain/linepointercomponent.h"

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/toolchaintool.h"

LinePointerComponent::~LinePointerComponent() = default;

bool LinePointerComponent::IsInactive()
{
    return false;
}

void LinePointerComponent::DrawLaser(const SB::VR::IControllerPtr& controller, float length, float width,
                                     const glm::ivec3& colour, bool share)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    GeometryRenderer* renderer = core != nullptr ? core->GetGeometryRenderer() : nullptr;
    if (controller == nullptr || renderer == nullptr)
        return;
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::vec3 origin =
        world != nullptr ? world->TransformPoint(controller->GetPointerTip()) : controller->GetPointerTip();
    const glm::mat4 pointer = world != nullptr ? world->TransformMatrix(controller->GetPointerTransform())
                                               : controller->GetPointerTransform();
    // The third matrix column is the pointer's z axis; the pointer looks along its negative.
    const glm::vec3 forward = -glm::vec3(pointer[2]);
    const float reach = length > 0.0f ? length : 1000.0f;
    renderer->AddVertex(origin + 0.05f * forward, width, colour.r, colour.g, colour.b);
    // Both ends are measured from the origin: length 5 with a unit forward draws from 0.05 to 5.
    renderer->AddVertex(origin + reach * forward, width, colour.r, colour.g, colour.b);
    // Sharing is signalled before the renderer's own EndLines closes the line.
    if (share && core->GetUserGeometrySync() != nullptr)
        core->GetUserGeometrySync()->EndLines();
    renderer->EndLines();
}
