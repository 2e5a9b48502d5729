/*
 * Turns three command-line switches into calls on the engine's tablet, confetti and screen saver,
 * then follows them frame by frame. Parsing fills the options, Start keeps them with the core
 * pointer and does the one-time work, and AfterFrame polls. AfterFrame sees just the present state
 * of trigger and saver, so it compares each with the value kept from an earlier frame and acts on
 * the difference. Until Start has stored a core, AfterFrame returns at once.
 */
#include "widgetjob.h"

#include <cstdio>
#include <cstring>

#include <glm/geometric.hpp>

#include "console.h"
#include "core/core.h"
#include "sbframework/camera.h"
#include "sbframework/sbvr/controller.h"
#include "sbframework/sbvr/device.h"
#include "sbframework/vrworldtransform.h"
#include "vrwidgets/confettimanager.h"
#include "vrwidgets/screensaver.h"
#include "vrwidgets/tablet.h"
#include "vrwidgets/vrselector.h"

namespace
{

constexpr int TRIGGER = 4;

// The right controller of the active device, or null.
SB::VR::IControllerPtr RightController(Core* core)
{
    const auto device = core->GetVRSelector() != nullptr ? core->GetVRSelector()->GetVR() : nullptr;
    if (device == nullptr)
        return nullptr;
    // The cast skips tracked entries that are not an IController; the first right-handed one wins.
    for (const auto& tracked : device->GetControllers())
        if (auto controller = std::dynamic_pointer_cast<SB::VR::IController>(tracked))
            if (controller->IsRightHand())
                return controller;
    return nullptr;
}

// The tablet upright half a metre in front of the head, 0.2 below it, its screen towards the
// viewer: its box's x runs to the viewer's left, its z away from the viewer.
void PlaceTablet(Tablet& tablet, const glm::vec3& head, glm::vec3 forward)
{
    // Dropping the vertical part keeps the tablet upright however the head is tilted. A look
    // straight up or down leaves almost nothing to normalise, so +y stands in as the heading.
    forward.z = 0.0f;
    forward = glm::length(forward) > 1e-4f ? glm::normalize(forward) : glm::vec3(0.0f, 1.0f, 0.0f);
    const glm::vec3 up(0.0f, 0.0f, 1.0f);
    const glm::vec3 right = glm::cross(forward, up);
    const glm::vec3 centre = head + 0.5f * forward - 0.2f * up;
    // The box's origin is a corner, so it is shifted to the viewer's right and down from the
    // centre. With the head at (0, 0, 1.6) looking along +y, right is +x, the centre is (0, 0.5,
    // 1.4) and the origin lands at (0.23, 0.5, 1.24). Negating right keeps the axes right-handed:
    // -right cross up gives forward.
    glm::mat4 place(glm::vec4(-right, 0.0f), glm::vec4(up, 0.0f), glm::vec4(forward, 0.0f),
                    glm::vec4(centre + 0.23f * right - 0.16f * up, 1.0f));
    tablet.SetTransform(place);
}

} // namespace

int ParseWidgetArgument(int argc, char** argv, int i, WidgetJobOptions& options)
{
    (void)argc;
    if (std::strcmp(argv[i], "--tablet") == 0)
        options.tablet = true;
    else if (std::strcmp(argv[i], "--confetti") == 0)
        options.confetti = true;
    else if (std::strcmp(argv[i], "--exhibit") == 0)
        options.exhibit = true;
    else
        return 0;
    return 1;
}

void PrintWidgetUsage()
{
    std::printf("  --tablet    show the tablet in front of the user on its whiteboard tab; the right\n"
                "              controller's trigger paints on it (with --vr-script)\n"
                "  --confetti  burst confetti over the room at the start\n"
                "  --exhibit   exhibit mode: with a headset still for 15 s the screen saver turns on and\n"
                "              opens the library's projects in turn (each is printed)\n");
}

void WidgetJob::Start(const WidgetJobOptions& options, Core* core)
{
    m_options = options;
    m_core = core;
    if (core == nullptr)
        return;
    if (options.tablet && core->GetTablet() != nullptr)
    {
        Tablet& tablet = *core->GetTablet();
        tablet.SetIsVisible(true);
        tablet.ResetTabs();
        tablet.SelectTab("Whiteboard");
        const SB::Camera* camera = core->GetCamera();
        PlaceTablet(tablet, camera != nullptr ? camera->GetPosition() : glm::vec3(0.0f, 0.0f, 1.6f),
                    camera != nullptr ? camera->GetDirection() : glm::vec3(0.0f, 1.0f, 0.0f));
        HostLine("tablet shown on its whiteboard tab");
    }
    if (options.confetti && core->GetConfettiManager() != nullptr)
    {
        core->GetConfettiManager()->Spawn();
        HostLine("confetti: %zu emitters", core->GetConfettiManager()->GetEmitters().size());
    }
    if (options.exhibit && core->GetScreenSaver() != nullptr)
    {
        core->GetScreenSaver()->SetIsExhibitMode(true);
        HostLine("exhibit mode on");
    }
}

void WidgetJob::AfterFrame()
{
    if (m_core == nullptr)
        return;
    if (m_options.tablet && m_core->GetTablet() != nullptr)
    {
        Tablet& tablet = *m_core->GetTablet();
        const VRSelector* selector = m_core->GetVRSelector();
        const SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
        // Start could place the tablet only by the camera; this moves it to the tracked head once.
        // The flag then leaves it where it is, so the user can look around or step closer without
        // the tablet following.
        if (!m_placedForHeadset && selector != nullptr && selector->ShouldUseVirtualDisplay() && world != nullptr)
        {
            // The eye looks along its negative z axis, hence the negated third column.
            PlaceTablet(tablet, world->GetWorldHeadPosition(), -glm::vec3(world->GetWorldEyeMatrix()[2]));
            m_placedForHeadset = true;
        }
        const SB::VR::IControllerPtr right = RightController(m_core);
        // The size check comes before the index: button 4 needs at least five states. A missing
        // controller reads as not pressed, so losing it during a stroke ends the stroke below.
        const bool down = right != nullptr && size_t(TRIGGER) < right->GetButtonStates().size() &&
                          (right->GetButtonStates()[TRIGGER] & SB::VR::IController::BUTTON_PRESSED) != 0;
        const MenuViewIntersection hit = tablet.Intersect(right);
        if (down && !m_triggerDown && hit.distance > 0.0f)
            tablet.OnPointerPress(hit);
        if (down)
            tablet.OnPointerMove(hit);
        // Printed after the press and move have been delivered, so that the point read belongs to
        // the new stroke.
        if (down && !m_triggerDown && hit.distance > 0.0f)
            HostLine("tablet: stroke starts at texel (%d, %d)", tablet.GetLastStrokePoint().x,
                     tablet.GetLastStrokePoint().y);
        if (!down && m_triggerDown)
        {
            HostLine("tablet: stroke ends at texel (%d, %d)", tablet.GetLastStrokePoint().x,
                     tablet.GetLastStrokePoint().y);
            tablet.OnPointerRelease(hit);
        }
        // Updated last, since the press and release tests above both need the earlier value.
        m_triggerDown = down;
    }
    if (m_options.exhibit && m_core->GetScreenSaver() != nullptr)
    {
        const ScreenSaver& saver = *m_core->GetScreenSaver();
        if (saver.GetIsScreenSaverOn() != m_saverOn)
        {
            m_saverOn = saver.GetIsScreenSaverOn();
            HostLine("screen saver %s", m_saverOn ? "on" : "off");
        }
        // The counter shows a new request even when the same project is opened twice running.
        if (saver.GetRequestCount() != m_requests)
        {
            m_requests = saver.GetRequestCount();
            HostLine("screen saver opens project: %s", saver.GetLastRequestedProject().c_str());
        }
    }
}
