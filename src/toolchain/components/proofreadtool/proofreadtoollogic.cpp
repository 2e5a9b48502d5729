/*
 * Turns trigger and touchpad input into visits, jumps and undos on the main project's skeleton. A
 * press only starts a timer; Update advances it, picks the hovered node and performs the timed
 * undo. The release then tells a click from a hold by what the last Update left behind.
 */
#include "toolchain/components/proofreadtool/proofreadtoollogic.h"

#include <glm/geometric.hpp>

#include "core/core.h"
#include "foundation/swcmanager/swcmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/toolchaintool.h"

ProofreadToolLogic::ProofreadToolLogic(ToolchainTool* tool) : ToolComponent(tool) {}

ProofreadToolLogic::~ProofreadToolLogic() = default;

BaseProject* ProofreadToolLogic::MainProject() const
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    BaseProject* project = core != nullptr ? core->GetProject() : nullptr;
    // A project without a skeleton manager counts as no project, so the callers use GetSWCManager
    // without testing it.
    return project != nullptr && project->GetSWCManager() != nullptr ? project : nullptr;
}

void ProofreadToolLogic::TeleportToNextNode(BaseProject& project, SWCManager& skeleton)
{
    Core* core = m_tool->GetCore();
    const SB::Camera* camera = core->GetCamera();
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    if (camera == nullptr)
        return;
    // Without a world transform the head is taken to be at the origin.
    skeleton.TeleportToNextNode(&project, *camera, world != nullptr ? world->GetWorldHeadPosition() : glm::vec3(0.0f));
}

bool ProofreadToolLogic::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    if (button == 4)
    {
        m_triggerHeld = true;
        m_triggerHoldTime = 0.0f;
        return true;
    }
    if (button == 3)
    {
        m_touchpadHeld = true;
        m_touchpadHoldTime = 0.0f;
        return true;
    }
    return false;
}

bool ProofreadToolLogic::OnButtonUnpress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, int32_t button)
{
    BaseProject* project = MainProject();
    if ((button != 4 && button != 3) || project == nullptr)
        return false;
    SWCManager& skeleton = *project->GetSWCManager();
    if (button == 4)
    {
        if (m_triggerHoldTime < CLICK_LIMIT && m_hoveredNode >= 0)
        {
            const int64_t node = m_hoveredNode;
            skeleton.SetVisited(node);
            // The visit comes first so that the written file can include it.
            skeleton.WriteJSON(project);
            if (skeleton.IsLeaf(node))
                TeleportToNextNode(*project, skeleton);
        }
        m_triggerHeld = false;
        m_triggerHoldTime = 0.0f;
        return true;
    }
    // Update sets the timer back to 0 after an undo, so the time alone does not show a long hold:
    // pressed for 0.9 s, the undo falls at 0.75 and only about 0.15 is left at release. m_undoDone
    // remembers the undo and stops the jump.
    if (m_touchpadHoldTime >= HOLD_LIMIT || m_undoDone)
        m_undoDone = false;
    else
        TeleportToNextNode(*project, skeleton);
    m_touchpadHeld = false;
    m_touchpadHoldTime = 0.0f;
    return true;
}

void ProofreadToolLogic::Update(float dt)
{
    if (m_triggerHeld)
        m_triggerHoldTime += dt;
    if (m_touchpadHeld)
        m_touchpadHoldTime += dt;
    BaseProject* project = MainProject();
    if (project == nullptr)
    {
        m_hoveredNode = -1;
        return;
    }
    SWCManager& skeleton = *project->GetSWCManager();
    // The skeleton is the main project's, also while an attached project is the current one.
    const glm::vec3 pointer(project->GetTransformation()->GetInverseTransform() *
                            glm::vec4(GetPointerPosition(m_tool->m_controller), 1.0f));
    glm::vec3 query = pointer; // the manager turns it into skeleton space
    const NearestNode nearest = skeleton.GetNearestNode(query);
    // Distance less radius is the gap to the node's surface in project units, and the scale turns
    // it into room units: distance 0.5, radius 0.3 and scale 0.02 give 0.004, which hovers. Inside
    // the node the gap is negative and hovers as well.
    const float gap = (glm::distance(nearest.position, pointer) - nearest.radius) * project->GetTransformation()->GetScale();
    m_hoveredNode = nearest.id >= 0 && gap < HOVER_DISTANCE && skeleton.IsReady(nearest.id) ? nearest.id : -1;
    DrawHoveredNode(*project, skeleton);

    if (m_touchpadHoldTime >= UNDO_HOLD)
    {
        // Set even when nothing was left to undo, so that the release still does not jump.
        m_undoDone = true;
        m_touchpadHoldTime = 0.0f;
        if (skeleton.UndoLastVisit(project) && m_tool->m_controller)
            m_tool->m_controller->Vibrate(UNDO_PULSE, 0);
    }
}

void ProofreadToolLogic::DrawHoveredNode(BaseProject& project, SWCManager& skeleton)
{
    GeometryRenderer* renderer = m_tool->GetCore()->GetGeometryRenderer();
    if (m_hoveredNode < 0 || renderer == nullptr)
        return;
    const glm::mat4& toProject = skeleton.GetTransform();
    // The skeleton transform's scale along the diagonal.
    const float k = glm::length(toProject * glm::vec4(0.5773503f, 0.5773503f, 0.5773503f, 0.0f));
    const SkeletonPoint vertex = skeleton.GetVertex(m_hoveredNode, true);
    const ITransformation& t = *project.GetTransformation();
    const glm::vec3 centre(t.GetTransform() * toProject * glm::vec4(vertex.position, 1.0f));
    // The radius takes both scales that the centre gets from its two matrices. The diagonal behind
    // k has length 1 and w 0, so a uniform skeleton scale of 2 gives k = 2 and translation plays
    // no part.
    renderer->AddVertex(centre, t.GetScale() * vertex.radius * 2.5f * k, 90, 20, 255, 255);
    renderer->EndSWCSpheres();
}
