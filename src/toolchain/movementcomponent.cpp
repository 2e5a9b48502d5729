/*
 * Moves the world transform by the distance a trigger-holding hand has travelled since its grab
 * began. A press records the starting positions and angle, Update applies the offset every frame,
 * and a release ends the grab or passes it to the other hand. The driving hand, active flag and
 * world start are shared by all instances, while the controller's start position is kept per
 * component, so both must be set together through StartGrab.
 */
#include "toolchain/movementcomponent.h"

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "toolchain/defaulttooldevices.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolchaintool.h"
#include "virtualdisplay/virtualdisplay.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

// The start values mean something only while active is true; grabbingHand is true for the right
// hand.
struct GrabState
{
    bool enabled = false;
    float startAngle = 0.0f;
    bool grabbingHand = false;
    bool active = false;
    glm::vec3 startWorld{0.0f};
};

GrabState& Grab()
{
    static GrabState state;
    return state;
}

bool MovementTriggerPressed(const SB::VR::IControllerPtr& controller)
{
    if (controller == nullptr)
        return false;
    const std::vector<int32_t>& buttons = controller->GetButtonStates();
    return buttons.size() > size_t(TRIGGER) && (buttons[TRIGGER] & SB::VR::IController::BUTTON_PRESSED) != 0;
}

} // namespace

MovementComponent::~MovementComponent() = default;

bool MovementComponent::IsGrabActive()
{
    return Grab().active;
}

bool MovementComponent::GetGrabbingHand()
{
    return Grab().grabbingHand;
}

void MovementComponent::ResetGrab()
{
    Grab() = GrabState();
}

void MovementComponent::StartGrab(const SB::VR::IControllerPtr& controller)
{
    const std::shared_ptr<Toolchain> toolchain = m_tool != nullptr ? m_tool->GetToolchain() : nullptr;
    // The start position goes to the component of the tool that this controller holds, which may
    // not be this one: on a handover the other hand's component does the moving and reads its own
    // m_grabStart.
    const std::shared_ptr<ToolchainTool> tool = toolchain != nullptr ? toolchain->GetDeviceTool(controller) : nullptr;
    if (MovementComponent* movement = tool != nullptr ? tool->GetComponent<MovementComponent>() : nullptr)
        movement->m_grabStart = controller->GetPosition();
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (const SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr)
        Grab().startWorld = world->GetPosition();
}

bool MovementComponent::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    GrabState& grab = Grab();
    if (!grab.enabled || button != TRIGGER || controller == nullptr)
        return false;
    StartGrab(controller);
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (const SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr)
        grab.startAngle = world->GetRotation();
    grab.grabbingHand = controller->IsRightHand();
    grab.active = true;
    return true;
}

bool MovementComponent::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button)
{
    GrabState& grab = Grab();
    // Letting go with the hand that is not driving is ignored, so it cannot end the other hand's
    // grab.
    if (!grab.enabled || (button != GRIP && button != TRIGGER) || controller == nullptr ||
        controller->IsRightHand() != grab.grabbingHand)
        return false;
    grab.active = false;
    if (MovementTriggerPressed(other))
    {
        grab.grabbingHand = other->IsRightHand();
        StartGrab(other);
        grab.active = true;
    }
    return true;
}

void MovementComponent::Update(float)
{
    GrabState& grab = Grab();
    // Read first, since the button handlers and the checks below rely on this shared flag.
    grab.enabled = ConfigManager::GetBoolVariable("grabMove");
    const SB::VR::IControllerPtr c = m_tool != nullptr ? m_tool->m_controller : nullptr;
    if (c == nullptr)
        return;
    SB::VR::IControllerPtr other;
    if (const DefaultToolDevices* devices = GetSibling<DefaultToolDevices>())
        other = devices->GetOtherController();
    // Catches a release that never arrived as an event. OnButtonUnpress checks the hand itself, so
    // the idle hand's component does not disturb a running grab.
    if (grab.enabled && !MovementTriggerPressed(c))
        OnButtonUnpress(c, other, TRIGGER);
    Core* core = m_tool->GetCore();
    SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    const VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr;
    const StateSync::WorldState* state = core != nullptr ? core->GetWorldState() : nullptr;
    if (!grab.enabled || !MovementTriggerPressed(c) || world == nullptr ||
        (display != nullptr && display->IsViewVisible(c->IsRightHand() ? 5 : 4)) ||
        c->IsRightHand() != grab.grabbingHand || !grab.active || (state != nullptr && state->GetIsMirrorModeEnabled()))
        return;
    // Start minus current, so the world position moves against the hand: from x 1.0 to 0.7 gives
    // +0.3. With a start angle of a quarter turn, (0.3, 0, 0) becomes (0, 0.3, 0).
    const glm::vec3 delta = m_grabStart - c->GetPosition();
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), grab.startAngle, glm::vec3(0.0f, 0.0f, 1.0f));
    // Always computed from the recorded start, so errors do not build up over frames; the w of 0
    // makes the matrix treat delta as a direction.
    world->SetPosition(grab.startWorld + glm::vec3(turn * glm::vec4(delta, 0.0f)));
}
