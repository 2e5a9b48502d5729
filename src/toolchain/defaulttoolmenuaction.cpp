/*
 * Lets one controller point at the tablet and the virtual display by asking both where its ray
 * hits and acting on one answer. Trigger and frame work both start from AimAt, which stores
 * nothing, so a press, its release and each frame decide anew what is pointed at. A target other
 * than TARGET_NONE also proves that the Core, the controller and the chosen surface exist, and the
 * code behind such a check relies on it. Update hands the chosen hit on to the laser and the
 * touchpad scrolling; the flick's armed state and the labels' side are what survives from frame to
 * frame.
 */
#include "toolchain/defaulttoolmenuaction.h"

#include <cmath>

#include <glm/geometric.hpp>

#include "core/core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustatemachine.h"
#include "sbframework/basicevents.h"
#include "sbframework/eventmanager.h"
#include "sbframework/sbtextengine/labeltexturefactory.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/linepointercomponent.h"
#include "toolchain/swipecontrolcomponent.h"
#include "toolchain/toolchaintool.h"
#include "tutorial/tutorial.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrwidgets/tablet.h"
#include "toolchain/components/controllerbuttons.h"

namespace
{

constexpr int32_t MENU = 0;
constexpr int32_t POSITIONAL_MENU = 1;
constexpr float RELEASE_PULSE = 2.0f;
constexpr float MENU_LASER_WIDTH = 0.001f;
// Touchpad scrolling: the held thumb's reach, its speed, a flick's reach and the centre.
constexpr float HOLD_REACH = 0.5f;
constexpr float HOLD_SPEED = 0.2f;
constexpr float FLICK_REACH = 0.5f;
constexpr float CENTRE_REACH = 0.2f;

// Zero or a negative distance counts as a miss, so the empty hit that Aim::Hit returns without a
// target switches off both laser and scrolling.
bool InFront(const MenuViewIntersection& hit)
{
    return hit.distance > 0.0f;
}

} // namespace

// The step flags are tested one by one, so several labels can show in the same frame. A further
// entry needs the array size in the header changed too.
const DefaultToolMenuAction::ButtonLabel DefaultToolMenuAction::BUTTON_LABELS[3] = {
    {"TriggerButton", "Trigger button", glm::vec3(0.0f, -0.045f, 0.05f)},
    {"MenuButton", "Menu button", glm::vec3(0.0f, 0.01f, 0.015f)},
    {"GripButton", "Grip button", glm::vec3(0.025f, -0.02f, 0.09f)},
};

MenuViewIntersection DefaultToolMenuAction::Aim::Hit() const
{
    if (target == TARGET_TABLET)
        return tablet;
    if (target == TARGET_DISPLAY)
        return display;
    return MenuViewIntersection();
}

DefaultToolMenuAction::~DefaultToolMenuAction() = default;

bool DefaultToolMenuAction::IsInactive()
{
    return false;
}

DefaultToolMenuAction::Aim DefaultToolMenuAction::AimAt(const SB::VR::IControllerPtr& controller, bool forFrame) const
{
    Aim aim;
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    if (core == nullptr || controller == nullptr)
        return aim;
    const Tablet* tablet = core->GetTablet();
    if (tablet != nullptr && tablet->GetIsVisible())
        aim.tablet = tablet->Intersect(controller);
    if (VirtualDisplay* display = core->GetVirtualDisplay())
    {
        const MenuStateMachine* menus = core->GetMenuStateMachine();
        aim.display = display->GetIntersection(controller, menus != nullptr && menus->IsMenuOpen());
    }
    // With the tablet at 0.8 and the display at 1.2 the tablet is chosen; with 1.2 and 0.8 it is
    // the display. At 1.0 for both, the tablet's test fails, and the second test passes for the
    // trigger but not for a frame.
    const float t = aim.tablet.distance;
    const float d = aim.display.distance;
    if (t > 0.0f && (d <= 0.0f || d > t))
        aim.target = TARGET_TABLET;
    else if (d > 0.0f && (!forFrame || t <= 0.0f || t > d))
        aim.target = TARGET_DISPLAY;
    return aim;
}

bool DefaultToolMenuAction::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    if (button == MENU)
        return true; // the release does the work
    if (button != TRIGGER)
        return false;
    const Aim aim = AimAt(controller, false);
    Core* core = m_tool->GetCore();
    VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr;
    if (aim.target == TARGET_TABLET)
    {
        // The tablet hit's id serves as the number of the display's cursor, so the cursor
        // belonging to this pointer is hidden while the tablet takes the press.
        if (display != nullptr)
            display->HideCursor(aim.tablet.id);
        core->GetTablet()->OnPointerPress(aim.tablet);
        return true;
    }
    if (aim.target == TARGET_DISPLAY)
    {
        display->CursorDown(aim.display);
        return true;
    }
    return false;
}

bool DefaultToolMenuAction::OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, int32_t button)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    // The release is consumed even when there is no menu machine to close anything.
    if (button == MENU || button == POSITIONAL_MENU)
    {
        if (MenuStateMachine* menus = core != nullptr ? core->GetMenuStateMachine() : nullptr)
            menus->CloseTopState();
        return true;
    }
    if (button != TRIGGER)
        return false;
    // The target is that of the release, not of the press: a trigger pressed on the tablet and let
    // go over the display ends in CursorUp on the display.
    const Aim aim = AimAt(controller, false);
    if (aim.target == TARGET_NONE)
        return false;
    controller->Vibrate(RELEASE_PULSE, 0);
    VirtualDisplay* display = core->GetVirtualDisplay();
    if (aim.target == TARGET_TABLET)
    {
        if (display != nullptr)
            display->HideCursor(aim.tablet.id);
        core->GetTablet()->OnPointerRelease(aim.tablet);
    }
    else
        display->CursorUp(aim.display);
    return true;
}

void DefaultToolMenuAction::Update(float)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    const SB::VR::IControllerPtr controller = m_tool != nullptr ? m_tool->m_controller : nullptr;
    if (core == nullptr || controller == nullptr)
        return;
    const Aim aim = AimAt(controller, true);
    VirtualDisplay* display = core->GetVirtualDisplay();
    if (aim.target == TARGET_TABLET)
    {
        if (display != nullptr)
        {
            display->HideCursor(aim.tablet.id);
            display->ReleaseCursor(aim.tablet.id);
        }
        core->GetTablet()->OnPointerMove(aim.tablet);
    }
    else if (aim.target == TARGET_DISPLAY)
        display->CursorMove(aim.display);
    else if (display != nullptr && (aim.display.id == 0 || aim.display.id == 1) &&
             display->GetPrevIntersection(aim.display.id) != -1)
        display->ReleaseCursor(aim.display.id);

    // Taken after the cursor work and shared by laser and scrolling, so both follow the same
    // surface as the cursor.
    const MenuViewIntersection hit = aim.Hit();
    const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    if (InFront(hit) && (keyFrames == nullptr || !keyFrames->GetIsCapturing()))
        if (LinePointerComponent* laser = GetSibling<LinePointerComponent>())
            laser->DrawLaser(controller, hit.distance, MENU_LASER_WIDTH, GetColorVariable255("Accent"), false);

    const Tutorial& tutorial = Tutorial::GetInstance();
    if (tutorial.IsRunning())
        for (const ButtonLabel& label : BUTTON_LABELS)
            if (tutorial.GetStepFlag(label.flag))
                DrawButtonLabel(controller, label.offset, LABEL_SIZE, label.text, LABEL_COLOUR);

    Scroll(controller, hit);
}

void DefaultToolMenuAction::Scroll(const SB::VR::IControllerPtr& controller, const MenuViewIntersection& hit)
{
    const std::vector<int32_t>& buttons = controller->GetButtonStates();
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    // The state list may be shorter than the button's index; a missing entry reads as untouched,
    // and a missing axis as a thumb at the centre.
    const int32_t touchpad = buttons.size() > size_t(TOUCHPAD) ? buttons[TOUCHPAD] : 0;
    const glm::vec2 thumb = axes.empty() ? glm::vec2(0.0f) : axes[0];
    // Touched, not pressed: a pressed touchpad belongs to the radial menu and teleport.
    const bool resting = touchpad == SB::VR::IController::BUTTON_TOUCHED;
    // The amount is sent per frame, whatever the frame's duration: a thumb held at y = 0.8 sends
    // 0.16 each time.
    if (InFront(hit) && resting && std::fabs(thumb.y) > HOLD_REACH)
        SendScroll(hit, thumb.y * HOLD_SPEED);
    // Arming needs neither a hit nor a touch, so a flick can be prepared before the ray reaches a
    // surface. The gap between 0.2 and 0.5 prevents repeats: x = 0.1 arms, 0.6 scrolls by 0.6 and
    // disarms, 0.7 and then 0.3 do nothing, 0.1 arms again.
    if (glm::length(thumb) < CENTRE_REACH)
        m_swipeArmed = true;
    if (InFront(hit) && m_swipeArmed && resting && std::fabs(thumb.x) > FLICK_REACH)
    {
        SendScroll(hit, thumb.x);
        m_swipeArmed = false;
    }
}

void DefaultToolMenuAction::SendScroll(const MenuViewIntersection& hit, float amount)
{
    Core* core = m_tool->GetCore();
    if (SB::EventManager* events = core->GetEventManager())
    {
        SB::BasicEvents::OnScrollEvent scroll;
        scroll.offset = amount;
        scroll.flag = true;
        scroll.param = hit.id;
        events->Send(scroll, VirtualDisplay::GetMask(hit.view));
    }
    // Runs even when there was no event manager to send to, so a scrolling thumb does not also
    // complete a swipe.
    if (SwipeControlComponent* swipe = m_tool->GetComponent<SwipeControlComponent>())
        swipe->CancelSwipe();
}

glm::vec3 DefaultToolMenuAction::DrawButtonLabel(const SB::VR::IControllerPtr& controller, const glm::vec3& offset,
                                                 const glm::ivec2& size, const std::string& text,
                                                 const glm::ivec4& colour)
{
    Core* core = m_tool != nullptr ? m_tool->GetCore() : nullptr;
    const SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    if (world == nullptr || controller == nullptr)
        return glm::vec3(0.0f);
    const glm::mat4 pose = GetControllerPose(controller);
    const glm::vec3 anchor(pose * glm::vec4(offset, 1.0f));
    // Measured from the controller's origin, not from the button, so labels drawn for the same
    // pose share one direction to the head.
    const glm::vec3 toHead = world->GetWorldHeadPosition() - glm::vec3(pose[3]);
    const float distance = glm::length(toHead);
    // A head exactly at the controller, or a distance that is not finite, gives a zero vector. The
    // length across is then 0 too, which avoids the division below and keeps the old side.
    const glm::vec3 n = distance > 0.0f && std::isfinite(distance) ? toHead / distance : glm::vec3(0.0f);
    const float across = glm::length(glm::vec2(n));
    // With the head straight above the controller nothing lies across the line of sight: the
    // label stays on the side it had.
    if (across > 0.0f)
        m_labelSide = glm::vec2(-n.y, n.x) / across;
    // The side is the horizontal part of n turned by a quarter and brought to length 1. For n =
    // (0.6, 0, 0.8) it is (0, 1), and the label lies at (0.03, 0.07, 0.09) from the button; 0.05
    // of that height is a fixed rise.
    const glm::vec3 point = anchor + glm::vec3(0.07f * m_labelSide.x + 0.05f * n.x, 0.07f * m_labelSide.y + 0.05f * n.y,
                                               0.05f + 0.05f * n.z);
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    if (renderer == nullptr)
        return point;
    // These two vertices form the leader line and must be closed by EndPointsAndLines before the
    // billboard's own vertex is added.
    renderer->AddVertex(anchor, 0.003f, colour.r, colour.g, colour.b, colour.a);
    renderer->AddVertex(point, 0.003f, colour.r, colour.g, colour.b, colour.a);
    renderer->EndPointsAndLines();
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    if (labels == nullptr)
        return point;
    // The two colours use different scales: the text's stays at 255, while the background is
    // divided down, so 80 becomes about 0.31.
    const SB::TexturePtr texture =
        labels->GetLabel(text, glm::vec4(255.0f), glm::vec4(colour) / 255.0f, 3, size, true);
    // The billboard's size is its height: 0.0005 scene units per label pixel.
    renderer->AddVertex(point, 0.0005f * float(size.y), colour.r, colour.g, colour.b, colour.a);
    // For the 350 by 70 label the half size is (175, 35), its middle, and the billboard's height
    // is 0.035.
    renderer->SetTexture(texture, size, size / 2);
    renderer->EndBillboards();
    return point;
}
