#include "toolchain/linepointercomponent.h"

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/toolchaintool.h"

LinePointerComponent::~LinePointerComponent() = default;

void LinePointerComponent::DrawLaser(const SB::VR::IControllerPtr& controller, float length, float width,
                                     const glm::ivec3& colour, bool share)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    GeometryRenderer* renderer = core != nullptr ? core->GetGeometryRenderer() : nullptr;
    if (controller == nullptr || renderer == nullptr)
        return;
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::vec3 forward = -glm::vec3(controller->GetPose()[2]);
    const glm::vec3 start = controller->GetPosition() + 0.05f * forward;
    const glm::vec3 end = start + (length > 0.0f ? length : 1000.0f) * forward;
    renderer->AddVertex(world != nullptr ? world->TransformPoint(start) : start, width, colour.r, colour.g, colour.b);
    renderer->AddVertex(world != nullptr ? world->TransformPoint(end) : end, width, colour.r, colour.g, colour.b);
    if (share && core->GetUserGeometrySync() != nullptr)
        core->GetUserGeometrySync()->EndLines();
    renderer->EndLines();
}
