/*
 * Carries interactive objects with one or both controllers by storing poses at the grab and
 * computing each placement from them, so errors do not add up over the frames. The trigger press
 * stores the start, Update refreshes hover and target and then moves the object, and the release
 * ends the grab. Each hand has its own mover, which finds the other one through the toolchain and
 * writes its start values directly; when a second hand joins or leaves, both sides must start from
 * the same moment. For a shared scalable object the right hand's mover holds the two-hand state.
 */
#include "toolchain/defaulttoolobjectmover.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/quaternion.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "toolchain/defaulttooldevices.h"
#include "toolchain/defaulttoolscene.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolchaintool.h"
#include "tutorial/tutorial.h"
#include "vrwidgets/flipmenu.h"
#include "vrwidgets/imagearc.h"
#include "vrwidgets/podium.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

constexpr float HOVER_PULSE = 1.0f;
constexpr float GRAB_PULSE = 0.25f;
constexpr const char* MOVE_EVENT = "MenuMoveStep";

// The hover flag of the hand (true: the right one) and its callback.
void SetHovered(InteractiveObject& object, bool right, bool hovered)
{
    // Each hand has its own flag on the object. UpdateHover calls this every frame, and the
    // comparison turns those calls into one callback per change; the flag is set first, so the
    // callback already sees the new state.
    bool& flag = right ? object.m_isHoveredFirstHand : object.m_isHoveredSecondHand;
    if (flag == hovered)
        return;
    flag = hovered;
    const std::function<void(bool)>& callback = hovered ? object.m_onHoverBegin : object.m_onHoverEnd;
    if (callback)
        callback(right);
}

void ReportMove()
{
    Tutorial& tutorial = Tutorial::GetInstance();
    if (tutorial.IsRunning())
        tutorial.ReportEvent(MOVE_EVENT);
}

} // namespace

DefaultToolObjectMover::~DefaultToolObjectMover() = default;

bool DefaultToolObjectMover::IsInactive()
{
    return false;
}

// Asked by the hover step and by both trigger handlers. UpdateHands does not ask, so the podium
// and image arc go on receiving the hands' positions.
bool DefaultToolObjectMover::TutorialStopsMover() const
{
    const Tutorial& tutorial = Tutorial::GetInstance();
    return tutorial.IsRunning() && tutorial.GetStepFlag("NoObjectMover");
}

bool DefaultToolObjectMover::IsWristHand(const SB::VR::IControllerPtr& controller) const
{
    // With the variable true the left hand is the wrist hand, with false the right one.
    return controller->IsRightHand() != ConfigManager::GetBoolVariable("isPrimaryWristHand");
}

SB::VR::IControllerPtr DefaultToolObjectMover::OtherController() const
{
    const DefaultToolDevices* devices = GetSibling<DefaultToolDevices>();
    return devices != nullptr ? devices->GetOtherController() : nullptr;
}

DefaultToolObjectMover* DefaultToolObjectMover::OtherMover(const SB::VR::IControllerPtr& other) const
{
    const std::shared_ptr<Toolchain> toolchain = m_tool != nullptr ? m_tool->GetToolchain() : nullptr;
    if (toolchain == nullptr || other == nullptr)
        return nullptr;
    const std::shared_ptr<ToolchainTool> tool = toolchain->GetDeviceTool(other);
    return tool != nullptr ? tool->GetComponent<DefaultToolObjectMover>() : nullptr;
}

void DefaultToolObjectMover::GetPointerTips(glm::vec3& own, glm::vec3& other) const
{
    own = GetPointerPosition(m_tool != nullptr ? m_tool->m_controller : nullptr);
    const SB::VR::IControllerPtr otherController = OtherController();
    other = otherController != nullptr ? GetPointerPosition(otherController) : own;
}

// Writes into the mover passed in, which may be the other hand's. Without a controller the earlier
// start pose stays.
void DefaultToolObjectMover::SetControllerStart(DefaultToolObjectMover& component,
                                                const SB::VR::IControllerPtr& controller) const
{
    if (controller != nullptr)
        component.m_controllerStart = GetControllerPose(controller);
}

void DefaultToolObjectMover::UpdateHover(const SB::VR::IControllerPtr& controller, DefaultToolScene* scene)
{
    if (TutorialStopsMover())
        return;
    if (controller == nullptr)
    {
        if (scene != nullptr && scene->IsBodyHighlighted())
            scene->SetBodyHighlight(false);
        return;
    }
    Core* core = m_tool->GetCore();
    ObjectScene* objects = core != nullptr ? core->GetObjectScene() : nullptr;
    const bool right = controller->IsRightHand();
    // The weak pointer lets the scene delete an object while a hand holds it; locking it once
    // keeps the object alive for the rest of this step.
    const std::shared_ptr<InteractiveObject> previous = m_hovered.lock();
    // An object that disappeared while held ends the grab.
    if (m_grabbing && previous == nullptr)
        m_grabbing = false;
    // The search runs only without a grab, so a held object stays the hovered one even when the
    // tip leaves it.
    if (!m_grabbing)
    {
        if (scene != nullptr)
            scene->SetBodyHighlight(false);
        const std::shared_ptr<InteractiveObject> found =
            objects != nullptr ? objects->GetClosestObject(GetPointerPosition(controller), 0.0f) : nullptr;
        if (previous != nullptr && previous != found)
            SetHovered(*previous, right, false);
        if (found != nullptr && found->m_isEnabled)
        {
            if (scene != nullptr)
                scene->SetBodyHighlight(true);
            // The pulse marks arrival on a new object. After a release with the tip still inside,
            // found equals previous and there is no second pulse.
            if (found != previous && found->m_hapticFeedback)
                controller->Vibrate(HOVER_PULSE, 0);
            SetHovered(*found, right, true);
        }
        m_hovered = found;
        return;
    }
    // An object disabled while held stays grabbed, but m_target is not refreshed here: in a
    // one-hand grab Update applies the last placement again and the object stands still.
    if (!previous->m_isEnabled)
        return;
    // The target below is the controller's movement since the grab applied to the object's start.
    // Without turning, a controller that went from (1, 0, 0) to (1.5, 0, 0) carries an object from
    // (1, 0, 0.2) to (1.5, 0, 0.2).
    if (scene != nullptr)
        scene->SetBodyHighlight(true);
    // The object keeps, relative to the controller, the placement it had when grabbed.
    m_target = GetControllerPose(controller) * glm::inverse(m_controllerStart) * m_objectStart;
}

void DefaultToolObjectMover::UpdateHands(const SB::VR::IControllerPtr& controller)
{
    Core* core = m_tool->GetCore();
    if (core == nullptr)
        return;
    const glm::mat4 pose = GetControllerPose(controller);
    const glm::vec3 position(pose[3]);
    // The position is taken out of the matrix because it is passed separately.
    const glm::mat4 turn(pose[0], pose[1], pose[2], glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    Podium* podium = core->GetPodium();
    ImageArc* arc = core->GetImageArc();
    if (controller->IsRightHand())
    {
        if (podium != nullptr)
        {
            podium->SetFirstHandPosition(position);
            podium->SetFirstHandTransform(turn);
        }
        if (arc != nullptr)
            arc->SetFirstHandPosition(position);
        return;
    }
    if (arc != nullptr)
        arc->SetSecondHandPosition(position);
    if (podium != nullptr)
    {
        podium->SetSecondHandPosition(position);
        podium->SetSecondHandTransform(turn);
    }
}

bool DefaultToolObjectMover::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    if (TutorialStopsMover() || button != TRIGGER || controller == nullptr)
        return false;
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    const std::vector<int32_t>& buttons = controller->GetButtonStates();
    ImageArc* arc = core != nullptr ? core->GetImageArc() : nullptr;
    // The image arc's grab is set before any object is considered, so it starts on a full press
    // whether or not something is hovered. The size check guards against a short state list.
    if (arc != nullptr && buttons.size() > size_t(TRIGGER) &&
        buttons[TRIGGER] == (SB::VR::IController::BUTTON_TOUCHED | SB::VR::IController::BUTTON_PRESSED))
    {
        arc->SetGrabbingHand(controller->IsRightHand() ? 1 : 0);
        arc->SetGrabStart(glm::vec3(GetControllerPose(controller)[3]));
    }
    const std::shared_ptr<InteractiveObject> hovered = m_hovered.lock();
    // Nothing to grab, or this hand already holds something: the press is left unconsumed for
    // others.
    if (hovered == nullptr || m_grabbing)
    {
        if (IsWristHand(controller))
            if (FlipMenu* flipMenu = core != nullptr ? core->GetFlipMenu() : nullptr)
                flipMenu->SetEnabled(false);
        return false;
    }
    ReportMove();
    if (hovered->m_hapticFeedback)
        controller->Vibrate(GRAB_PULSE, 0);
    // Both start values must belong to the same moment, since the target is the object's start
    // moved by the controller's way from its own start.
    SetControllerStart(*this, controller);
    m_objectStart = hovered->GetModelMatrix();
    // The other hand on the same object makes it a two-hand grab, kept by the right hand's
    // component in the object's frame.
    const SB::VR::IControllerPtr other = OtherController();
    DefaultToolObjectMover* otherMover = OtherMover(other);
    // Hovering is enough for the other hand here. If it grabs later, its own press computes these
    // values again, and Update waits until both movers are grabbing.
    if (otherMover != nullptr && otherMover->m_hovered.lock() == hovered && hovered->IsScalable())
    {
        SetControllerStart(*otherMover, other);
        glm::vec3 own, otherTip;
        GetPointerTips(own, otherTip);
        const glm::mat4 toObject = glm::inverse(m_objectStart);
        const bool right = controller->IsRightHand();
        // The points are sorted by hand, not by who pressed, so the stored vector runs from left
        // to right. TwoHandTarget, which runs for the right hand, subtracts in the same order;
        // mixing them would turn the object by half a circle.
        const glm::vec3 r(toObject * glm::vec4(right ? own : otherTip, 1.0f));
        const glm::vec3 l(toObject * glm::vec4(right ? otherTip : own, 1.0f));
        DefaultToolObjectMover& keeper = right ? *this : *otherMover;
        keeper.m_twoHandVector = r - l;
        keeper.m_twoHandMidpoint = 0.5f * (r + l);
        keeper.m_twoHandScale = 1.0f;
        keeper.m_twoHandTurn = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
        // When the left hand presses, the keeper is the other mover and still has the object start
        // of its own earlier grab; it needs the one the points above were computed with.
        if (!right)
            otherMover->m_objectStart = m_objectStart;
    }
    m_grabbing = true;
    // A second hand joining finds the object already grabbed and does not repeat the callback.
    if (!hovered->m_isGrabbed && hovered->m_onGrab)
        hovered->m_onGrab();
    hovered->m_isGrabbed = true;
    hovered->m_wasGrabbed = true;
    // Read again after m_onGrab, so a placement changed by the callback becomes the start. With
    // the target set to it, an update that computes no new target leaves the object in place.
    m_objectStart = hovered->GetModelMatrix();
    m_target = m_objectStart;
    return true;
}

bool DefaultToolObjectMover::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr,
                                             int32_t button)
{
    if (TutorialStopsMover() || button != TRIGGER || controller == nullptr)
        return false;
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (IsWristHand(controller))
        if (FlipMenu* flipMenu = core != nullptr ? core->GetFlipMenu() : nullptr)
            flipMenu->SetEnabled(true);
    const std::shared_ptr<InteractiveObject> last = m_lastReleased.lock();
    const std::shared_ptr<InteractiveObject> hovered = m_hovered.lock();
    // Letting go anywhere but on the object released last deselects that one: after releasing A, a
    // release on B or on empty space calls A's callback, while another one on A does not.
    if (last != nullptr && last != hovered && last->m_onDeselect)
        last->m_onDeselect();
    if (!m_grabbing || hovered == nullptr)
    {
        m_grabbing = false;
        return false;
    }
    m_objectStart = hovered->GetModelMatrix();
    // The hand that keeps holding carries on from the object's placement and its own pose
    // now, so the object does not jump.
    const SB::VR::IControllerPtr other = OtherController();
    DefaultToolObjectMover* otherMover = OtherMover(other);
    // Done before m_onRelease runs. If the other hand merely hovers, the values do no harm,
    // because its own press sets them again.
    if (otherMover != nullptr && otherMover->m_hovered.lock() == hovered)
    {
        SetControllerStart(*otherMover, other);
        otherMover->m_objectStart = m_objectStart;
    }
    ReportMove();
    // With two hands on the object the first release calls m_onRelease and clears the flag, and
    // the second finds it cleared. Whether a hand still moves the object depends on its mover's
    // m_grabbing, not on this flag.
    if (hovered->m_isGrabbed)
    {
        if (hovered->m_onRelease)
            hovered->m_onRelease();
        hovered->m_isGrabbed = false;
    }
    m_objectStart = glm::mat4(1.0f);
    m_lastReleased = hovered;
    m_grabbing = false;
    return true;
}

void DefaultToolObjectMover::TwoHandTarget(const SB::VR::IControllerPtr& other, DefaultToolObjectMover& otherMover)
{
    const SB::VR::IControllerPtr& controller = m_tool->m_controller;
    // The scale uses the distance between the controllers' origins, while turn and midpoint use
    // the pointer tips, so turning the wrists alone does not resize the object.
    const float startDistance = glm::distance(glm::vec3(m_controllerStart[3]), glm::vec3(otherMover.m_controllerStart[3]));
    const float distance =
        glm::distance(glm::vec3(GetControllerPose(controller)[3]), glm::vec3(GetControllerPose(other)[3]));
    glm::vec3 own, otherTip;
    GetPointerTips(own, otherTip);
    // The start placement, not the current one, defines the frame, so the stored vector and
    // midpoint stay comparable throughout the grab.
    const glm::mat4 toObject = glm::inverse(m_objectStart);
    const glm::vec3 a(toObject * glm::vec4(own, 1.0f));
    const glm::vec3 b(toObject * glm::vec4(otherTip, 1.0f));
    const glm::vec3 c = a - b;
    const glm::vec3 middle = 0.5f * (a + b);
    // The object turns by the rotation that carries the hands' direction at the start onto
    // their direction now, whatever the object's scale; hands at one place keep the last turn.
    const float startLength = glm::length(m_twoHandVector);
    const float length = glm::length(c);
    // glm::rotation expects unit vectors, hence the divisions and the length checks before them.
    if (startLength > 0.0f && length > 0.0f && std::isfinite(startLength) && std::isfinite(length))
        m_twoHandTurn = glm::rotation(m_twoHandVector / startLength, c / length);
    // Hands that started at one place give no ratio: the last valid scale stays.
    const float scale = distance / startDistance;
    // A zero start distance makes the ratio infinite or not a number, and both are rejected; a
    // ratio of 0 would flatten the object into a matrix without an inverse. From 0.2 to 0.3 apart
    // the scale is 1.5.
    if (startDistance > 0.0f && std::isfinite(scale) && scale > 0.0f)
        m_twoHandScale = scale;
    // Read from right to left: the grabbed midpoint goes to the origin, is scaled and turned
    // there, then goes to the present midpoint. With tips grabbed at x = 0 and 2, now at 0 and 4,
    // and scale 2, the point at 2 goes to 1, 2 and finally 4, still under its tip.
    m_target = m_objectStart * glm::translate(glm::mat4(1.0f), middle) * glm::mat4_cast(m_twoHandTurn) *
               glm::scale(glm::mat4(1.0f), glm::vec3(m_twoHandScale)) *
               glm::translate(glm::mat4(1.0f), -m_twoHandMidpoint);
}

void DefaultToolObjectMover::Update(float)
{
    const SB::VR::IControllerPtr controller = m_tool != nullptr ? m_tool->m_controller : nullptr;
    // Must come first: it drops a grab whose object is gone and computes the one-hand target,
    // which TwoHandTarget then overwrites for a shared object.
    UpdateHover(controller, GetSibling<DefaultToolScene>());
    if (controller == nullptr)
        return;
    UpdateHands(controller);
    const std::shared_ptr<InteractiveObject> hovered = m_hovered.lock();
    if (m_tool->GetToolchain() == nullptr || hovered == nullptr || !m_grabbing)
        return;
    const SB::VR::IControllerPtr other = OtherController();
    DefaultToolObjectMover* otherMover = OtherMover(other);
    // Both movers must be grabbing the same object; a hand that only hovers leaves the other to
    // carry it alone.
    const bool twoHands = otherMover != nullptr && otherMover->m_grabbing && otherMover->m_hovered.lock() == hovered &&
                          hovered->IsScalable();
    const bool right = controller->IsRightHand();
    if (twoHands && right)
        TwoHandTarget(other, *otherMover);
    // With both hands on the object only the right hand's component moves it.
    if (hovered->IsMovable() && (!twoHands || right))
        hovered->SetTransformation(m_target);
}
