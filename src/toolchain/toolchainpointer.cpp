// The controllers' pointers: rays at the virtual display's panels and the trigger's press,
// hold and release of what a pointer is on.

#include <glm/gtc/matrix_transform.hpp>

#include "core/core.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "sbframework/sbvr/controller.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/toolchain.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/podium.h"

// The result is both the index into m_pointers and the pointer number the display is asked about:
// 0 right, 1 left, -1 for neither. The null test matters because an unset hand is null too and
// would otherwise match a null argument.
int Toolchain::PointerOf(const SB::VR::IControllerPtr& controller) const
{
    if (controller != nullptr && controller == m_rightController)
        return 0;
    if (controller != nullptr && controller == m_leftController)
        return 1;
    return -1;
}

// Dereferences the controller and m_core unchecked, so callers test both first. Without a world
// transform the pose is the plain product, orientation applied before position.
glm::mat4 Toolchain::ControllerPose(const SB::VR::IControllerPtr& controller) const
{
    const SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    return world != nullptr ? world->TransformPose(controller->GetPose(), controller->GetPosition())
                            : glm::translate(glm::mat4(1.0f), controller->GetPosition()) * controller->GetPose();
}

void Toolchain::UpdatePointers()
{
    if (m_core == nullptr)
        return;
    VirtualDisplay* display = m_core->GetVirtualDisplay();
    if (display != nullptr)
        display->SetControllers(m_rightController, m_leftController);
    // Same order as PointerOf, so slot p here and in the press and release handlers means the same
    // hand.
    const SB::VR::IControllerPtr controllers[2] = {m_rightController, m_leftController};
    // The podium follows the hands (the right one first).
    if (Podium* podium = m_core->GetPodium())
    {
        if (m_rightController != nullptr)
        {
            const glm::mat4 pose = ControllerPose(m_rightController);
            podium->SetFirstHandPosition(glm::vec3(pose[3]));
            // The translation column is replaced by (0, 0, 0, 1) because the position has just
            // been handed over separately.
            podium->SetFirstHandTransform(glm::mat4(pose[0], pose[1], pose[2], glm::vec4(0, 0, 0, 1)));
        }
        if (m_leftController != nullptr)
        {
            const glm::mat4 pose = ControllerPose(m_leftController);
            podium->SetSecondHandPosition(glm::vec3(pose[3]));
            podium->SetSecondHandTransform(glm::mat4(pose[0], pose[1], pose[2], glm::vec4(0, 0, 0, 1)));
        }
    }
    for (int p = 0; p < 2; ++p)
    {
        Pointer& pointer = m_pointers[p];
        const SB::VR::IControllerPtr& controller = controllers[p];
        if (controller == nullptr)
            continue;
        if (display != nullptr)
        {
            // The hit is kept in the pointer: a press or release casts no ray of its own and acts
            // on the hit of the latest update.
            pointer.hit = display->GetIntersection(controller, display->GetEnabled());
            if (pointer.hit.distance > 0.0f)
                display->CursorMove(pointer.hit);
            else if (display->GetPrevIntersection(p) != -1)
                display->ReleaseCursor(p);
        }
        // Movability is asked again every frame, so a held object that stops being movable stays
        // put yet remains held until the release.
        if (pointer.held != nullptr && pointer.held->IsMovable())
            pointer.held->SetTransformation(ControllerPose(controller) * pointer.grabOffset);
    }
}

void Toolchain::PointerPress(const SB::VR::IControllerPtr& controller, int button)
{
    const int p = PointerOf(controller);
    if (m_core == nullptr || button != TRIGGER_BUTTON || p < 0)
        return;
    Pointer& pointer = m_pointers[p];
    VirtualDisplay* display = m_core->GetVirtualDisplay();
    // A panel under the ray takes the press before the scene's objects are searched, so one press
    // cannot both click and grab. The view is remembered for the matching release.
    if (display != nullptr && pointer.hit.distance > 0.0f)
    {
        display->CursorDown(pointer.hit);
        pointer.pressedView = pointer.hit.view;
        return;
    }
    ObjectScene* scene = m_core->GetObjectScene();
    const SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    // A pointer that already holds something keeps it; a second press without a release grabs
    // nothing new.
    if (scene == nullptr || pointer.held != nullptr)
        return;
    const glm::vec3 tip = world != nullptr ? world->TransformPoint(controller->GetPointerTip()) : controller->GetPointerTip();
    pointer.held = scene->GetClosestObject(tip, POINTER_REACH);
    if (pointer.held == nullptr)
        return;
    // Stores the object's matrix relative to the controller, so that pose * grabOffset gives back
    // the present matrix and the object does not jump. Unrotated, with the controller at x = 2 and
    // the object at x = 5, the offset is 3; moving the controller to x = 4 puts the object at x =
    // 7.
    pointer.grabOffset = glm::inverse(ControllerPose(controller)) * pointer.held->GetModelMatrix();
    pointer.held->m_isGrabbed = true;
    if (pointer.held->m_onGrab)
        pointer.held->m_onGrab();
}

void Toolchain::PointerUnpress(const SB::VR::IControllerPtr& controller, int button)
{
    const int p = PointerOf(controller);
    if (m_core == nullptr || button != TRIGGER_BUTTON || p < 0)
        return;
    Pointer& pointer = m_pointers[p];
    // The release goes to the view that took the press, even when the ray has left it since:
    // pressed on view 3 and let go over view 5, CursorUp still gets view 3, with the rest of the
    // latest hit.
    if (pointer.pressedView != -1)
    {
        MenuViewIntersection release = pointer.hit;
        release.view = pointer.pressedView;
        release.id = p;
        if (VirtualDisplay* display = m_core->GetVirtualDisplay())
            display->CursorUp(release);
        pointer.pressedView = -1;
    }
    if (pointer.held == nullptr)
        return;
    // The local pointer keeps the object alive through m_onRelease, and the slot is emptied first,
    // so a callback that looks at this pointer finds it free.
    const std::shared_ptr<InteractiveObject> held = std::move(pointer.held);
    pointer.held = nullptr;
    held->m_isGrabbed = false;
    held->m_wasGrabbed = true;
    if (held->m_onRelease)
        held->m_onRelease();
}
