/*
 * Turns thumb movement into snap turns, flight and teleport aims. The base class does the moving
 * and drawing, and the two modes decide when: the stick mode reads the stick's position each
 * frame, while the touchpad mode times a touch in Update and judges the stroke when the thumb
 * lifts. Flight advances frame by frame with a speed ramp that the modes reset once it is over. An
 * aim runs from Press to a later Unpress or Cancel on the tool's TeleportComponent.
 */
#include "toolchain/swipemode.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/constants.hpp>
#include <glm/trigonometric.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "sbframework/vrworldtransform.h"
#include "statesync/worldstate.h"
#include "toolchain/radialmenucomponent.h"
#include "toolchain/teleportcomponent.h"
#include "toolchain/toolchaintool.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/vrselector.h"

namespace
{

// Between STICK_REST and STICK_PUSHED nothing starts and nothing ends, so a stick wavering near
// one limit does not switch flight or an aim on and off.
constexpr float STICK_REST = 0.2f;
constexpr float STICK_PUSHED = 0.85f;
constexpr float POINTING_UP_DEGREES = 20.0f;
constexpr float FULL_SPEED_SECONDS = 2.0f;
constexpr float SWIPE_SHORTEST = 0.05f;
constexpr float SWIPE_LONGEST = 0.35f;
// cos(30 degrees): a swipe within 30 degrees of an axis counts along it.
constexpr float SWIPE_ALONG_AXIS = 0.866f;
constexpr float TURN_SWIPE_LENGTH = 0.4f;

// A controller without axes reads as a thumb at rest. The controller itself must not be null.
glm::vec2 Axis0(const SB::VR::IControllerPtr& controller)
{
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    return axes.empty() ? glm::vec2(0.0f) : axes[0];
}

} // namespace

// --- SwipeMode ---------------------------------------------------------------------------

SwipeMode::~SwipeMode() = default;

void SwipeMode::CancelSwipe()
{
}

Core* SwipeMode::GetCore() const
{
    return m_tool != nullptr ? m_tool->GetCore() : nullptr;
}

TeleportComponent* SwipeMode::GetTeleport() const
{
    return m_tool != nullptr ? m_tool->GetComponent<TeleportComponent>() : nullptr;
}

bool SwipeMode::TeleportEnabled()
{
    return ConfigManager::GetBoolVariable("enableTeleport");
}

bool SwipeMode::VRDisplayActive(Core* core)
{
    const VRSelector* selector = core != nullptr ? core->GetVRSelector() : nullptr;
    return selector != nullptr && selector->ShouldUseVirtualDisplay();
}

// The hand points along the negative third axis of its pose, and up is +z. A direction of (0.3, 0,
// 1) is 16.7 degrees off and counts as up; (0.5, 0, 1) is 26.6 degrees off and does not. The clamp
// keeps rounding from pushing the value outside the range of acos.
bool SwipeMode::PointsUp(Core* core, const SB::VR::IControllerPtr& controller)
{
    const SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    if (controller == nullptr || world == nullptr)
        return false;
    const glm::vec3 pointing = -glm::vec3(world->TransformMatrix(controller->GetPose())[2]);
    const float length = glm::length(pointing);
    if (!(length > 0.0f))
        return false;
    return glm::degrees(std::acos(std::clamp(pointing.z / length, -1.0f, 1.0f))) < POINTING_UP_DEGREES;
}

void SwipeMode::FlyStep(float dt)
{
    Core* core = GetCore();
    SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    const SB::VR::IControllerPtr controller = m_tool != nullptr ? m_tool->m_controller : nullptr;
    if (world == nullptr || controller == nullptr)
        return;
    // The ramp stops at full speed rather than overshooting it by a frame.
    m_flyRamp = std::min(FULL_SPEED_SECONDS, m_flyRamp + dt);
    // Grows from 0 to 1 over FULL_SPEED_SECONDS. With the hand 0.5 from the head, flight after one
    // second runs at 0.5 * 0.5 = 0.25 units per second, so a stretched arm flies faster.
    const float k = m_flyRamp * 0.5f;
    const glm::vec3 axis = glm::vec3(world->TransformMatrix(controller->GetPose())[2]);
    if (!(glm::length(axis) > 0.0f))
        return;
    const glm::vec3 u = glm::normalize(axis);
    const glm::vec3 hand = world->TransformPoint(controller->GetPosition());
    const float reach = std::max(glm::length(world->GetWorldHeadPosition() - hand), 0.0f);
    world->SetPosition(world->GetPosition() - u * (dt * reach * k));
}

void SwipeMode::DrawFlyGuide(float dt)
{
    Core* core = GetCore();
    const SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    GeometryRenderer* renderer = core != nullptr ? core->GetGeometryRenderer() : nullptr;
    const SB::VR::IControllerPtr controller = m_tool != nullptr ? m_tool->m_controller : nullptr;
    if (world == nullptr || renderer == nullptr || controller == nullptr)
        return;
    const glm::vec3 axis = glm::vec3(world->TransformMatrix(controller->GetPose())[2]);
    if (!(glm::length(axis) > 0.0f))
        return;
    const glm::vec3 a = world->TransformPoint(controller->GetPosition());
    // Ten times dt makes these dashes march ten times as fast as the radial menu's guides.
    DrawMarchingDashedLine(*renderer, a, a - 0.5f * glm::normalize(axis), 0.005f, glm::ivec4(0, 255, 0, 255), 10.0f * dt,
                           true);
}

// Turns by 45 degrees about the head instead of the world's origin, so the user stays in place.
// The target rotation is set for a moment only to read where the head would end up.
void SwipeMode::SnapTurn(bool right)
{
    Core* core = GetCore();
    SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    const StateSync::WorldState* state = core != nullptr ? core->GetWorldState() : nullptr;
    if (world == nullptr || !ConfigManager::GetBoolVariable("swipeToRotate") ||
        ConfigManager::GetBoolVariable("demoMode") || (state != nullptr && state->GetIsMirrorModeEnabled()))
        return;
    const float r0 = world->GetRotation();
    const float r1 = right ? r0 - glm::quarter_pi<float>() : r0 + glm::quarter_pi<float>();
    const glm::vec3 h0 = world->GetWorldHeadPosition();
    world->SetRotation(r1);
    const glm::vec3 h1 = world->GetWorldHeadPosition();
    // Put back before the animations start, so that they begin from the present rotation.
    world->SetRotation(r0);
    world->AnimateRotationTo(r1);
    // The shift undoes the head's movement: if the trial turn takes the head from (1, 0) to (0.71,
    // -0.71), the position changes by (0.29, 0.71).
    world->AnimatePositionTo(world->GetPosition() + h0 - h1);
}

// --- SwipeStickMode ----------------------------------------------------------------------

SwipeStickMode::~SwipeStickMode() = default;

void SwipeStickMode::CancelSwipe()
{
    // The thumb is busy elsewhere (a radial menu, a wheel): the stick does nothing more until
    // it has been back at rest.
    m_cancelled = true;
    m_armed = false;
}

// Runs on each frame while the controller is missing or the stick has yet to return to rest,
// whether or not an aim was under way.
void SwipeStickMode::StopAim()
{
    m_teleportAiming = false;
    if (TeleportComponent* teleport = GetTeleport())
        teleport->Cancel();
}

// Flight comes first, then the aim, then turns, and the early returns keep a frame to one of them.
// A non-null core with an active display implies a tool, so m_tool is used untested.
void SwipeStickMode::Update(float dt)
{
    Core* core = GetCore();
    if (!VRDisplayActive(core))
        return;
    const SB::VR::IControllerPtr controller = m_tool->m_controller;
    if (controller == nullptr)
    {
        StopAim();
        return;
    }
    const glm::vec2 s = Axis0(controller);
    if (glm::length(s) < STICK_REST)
        m_armed = true;
    else if (!m_armed)
    {
        StopAim();
        return;
    }
    TeleportComponent* teleport = GetTeleport();
    // Pointing up matters only for starting: once flying, the hand may turn freely, and flight
    // lasts until the stick's y falls below STICK_REST.
    if (s.y > STICK_PUSHED && PointsUp(core, controller))
    {
        if (TeleportEnabled() && teleport != nullptr)
            teleport->Cancel();
        m_flying = true;
    }
    else if (s.y < STICK_REST)
    {
        m_flying = false;
        m_flyRamp = 0.0f;
    }
    if (m_flying)
    {
        DrawFlyGuide(dt);
        FlyStep(dt);
        return;
    }
    if (s.y > STICK_PUSHED)
    {
        if (TeleportEnabled())
        {
            // Called on each frame while the stick is held forward; Unpress follows once, when it
            // comes back.
            if (teleport != nullptr)
                teleport->Press();
            m_teleportAiming = true;
        }
        return;
    }
    if (s.y < STICK_REST && TeleportEnabled() && m_teleportAiming)
    {
        if (teleport != nullptr)
            teleport->Unpress();
        m_teleportAiming = false;
        return;
    }
    if (s.x > STICK_PUSHED)
    {
        SnapTurn(true);
        // One turn per push: a stick held at (0.9, 0.1) turns once, and then the test at the top
        // returns early until its length is below 0.2.
        m_armed = false;
    }
    else if (s.x < -STICK_PUSHED)
    {
        SnapTurn(false);
        m_armed = false;
    }
}

// --- SwipeTouchpadMode -------------------------------------------------------------------

SwipeTouchpadMode::~SwipeTouchpadMode() = default;

// Blocks only the judging of the present touch; the next touch clears it.
void SwipeTouchpadMode::CancelSwipe()
{
    m_cancelled = true;
}

bool SwipeTouchpadMode::OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t)
{
    // Both points start equal, so a touch that ends before an Update has zero length and is
    // ignored.
    m_start = m_current = controller != nullptr ? Axis0(controller) : glm::vec2(0.0f);
    m_cancelled = false;
    return false;
}

void SwipeTouchpadMode::Update(float dt)
{
    Core* core = GetCore();
    if (!VRDisplayActive(core))
    {
        m_touchTime = 0.0f;
        m_start = glm::vec2(0.0f);
        return;
    }
    const SB::VR::IControllerPtr controller = m_tool->m_controller;
    if (controller == nullptr)
        return;
    const std::vector<int32_t>& buttons = controller->GetButtonStates();
    // A state above BUTTON_TOUCHED sets the time to SWIPE_LONGEST, which fails the strict
    // comparison on release, so a click is not taken for a swipe.
    const int32_t touchpad = buttons.size() > 3 ? buttons[3] : 0;
    if (touchpad == SB::VR::IController::BUTTON_TOUCHED)
    {
        m_touchTime += dt;
        // Read only while touched, so the last position before the thumb lifts remains for Judge.
        m_current = Axis0(controller);
    }
    else if (touchpad > SB::VR::IController::BUTTON_TOUCHED)
        m_touchTime = SWIPE_LONGEST;
    const bool hand = controller->IsRightHand();
    // Raising the right hand to point up during its aim trades the aim for flight without another
    // swipe.
    if (m_swipeHand && hand && m_teleportAiming && PointsUp(core, controller) && !m_flying)
    {
        if (TeleportEnabled())
            if (TeleportComponent* teleport = GetTeleport())
                teleport->Cancel();
        m_teleportAiming = false;
        m_flying = true;
        m_swipeHand = hand;
    }
    if (m_flying && m_swipeHand == hand)
    {
        FlyStep(dt);
        DrawFlyGuide(dt);
    }
    else
        m_flyRamp = 0.0f;
}

bool SwipeTouchpadMode::OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t)
{
    Core* core = GetCore();
    const VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr;
    const bool radialOpen = display != nullptr && display->IsViewVisible(m_tool->m_isRightHand ? 5 : 4);
    // Only brief strokes count: a touch of 0.2 seconds is judged, one of 0.5 is not. An open
    // radial menu on this hand rules it out as well.
    if (controller != nullptr && !radialOpen && !m_cancelled && m_touchTime > SWIPE_SHORTEST &&
        m_touchTime < SWIPE_LONGEST)
        Judge(controller);
    m_touchTime = 0.0f;
    m_start = glm::vec2(0.0f);
    return false;
}

void SwipeTouchpadMode::Judge(const SB::VR::IControllerPtr& controller)
{
    m_swipeHand = controller->IsRightHand();
    const glm::vec2 d = m_current - m_start;
    const float length = glm::length(d);
    if (!(length > 0.0f))
        return;
    const glm::vec2 u = d / length;
    // A stroke of (0.5, 0.1) has u.x = 0.98 and turns right. One of (0.5, 0.4) gives 0.78 and
    // 0.62, so it follows neither axis and does nothing.
    if (std::fabs(u.x) > SWIPE_ALONG_AXIS && length > TURN_SWIPE_LENGTH)
        SnapTurn(u.x > 0.0f);
    if (std::fabs(u.y) <= SWIPE_ALONG_AXIS)
        return;
    TeleportComponent* teleport = GetTeleport();
    const bool up = PointsUp(GetCore(), controller);
    // From here the stroke's direction, up or down, no longer matters. Pointing up starts flight,
    // a stroke with the hand lowered ends it, and a stroke while flying and still pointing up
    // changes nothing.
    if (up && !m_flying)
    {
        if (TeleportEnabled() && teleport != nullptr)
            teleport->Cancel();
        m_flying = true;
        return;
    }
    if (m_flying && !up)
    {
        m_flying = false;
        // Returning here keeps the stroke that ends flight from also starting an aim.
        return;
    }
    if (TeleportEnabled() && !m_flying)
    {
        // Vertical strokes alternate: the first presses the teleport, the next releases it.
        if (m_teleportAiming)
        {
            if (teleport != nullptr)
                teleport->Unpress();
            m_teleportAiming = false;
        }
        else
        {
            if (teleport != nullptr)
                teleport->Press();
            m_teleportAiming = true;
        }
    }
}
