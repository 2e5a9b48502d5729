/*
 * Measures how the view changed across a run and tells where the display handle and the tutorial
 * stand. Start stores the view's position and angle as a baseline, and Report subtracts that
 * baseline from the current values, so Start has to run before the frames and Report after them.
 * The tutorial itself is a single shared instance; the job keeps just a flag saying whether it was
 * asked for.
 */
#include "movementjob.h"

#include <cstdio>
#include <cstring>

#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <glm/trigonometric.hpp>

#include "console.h"
#include "core/core.h"
#include "interactiveobject/interactiveobject.h"
#include "lvapplication/lvapplication.h"
#include "sbframework/sbvr/trackeddevice.h"
#include "sbframework/vrworldtransform.h"
#include "tutorial/tutorial.h"
#include "virtualdisplay/virtualdisplay.h"

bool ParseMovementArgument(const char* argument, MovementOptions& options)
{
    if (std::strcmp(argument, "--tutorial") != 0)
        return false;
    options.tutorial = true;
    return true;
}

void PrintMovementUsage()
{
    std::printf("  --tutorial  start the VR tutorial: its steps' texts float in front of the head; they end by\n"
                "              time or by the tools' events (teleport, moving a handle); the host prints the\n"
                "              step reached\n");
}

void MovementJob::Start(const MovementOptions& options, lvApplication& app)
{
    // Without a core or a world transform the baseline stays at zero, and a later report then
    // gives the absolute placement instead of a movement.
    const SB::VRWorldTransform* world = app.GetCorePointer() != nullptr ? app.GetCorePointer()->GetVRWorldTransform() : nullptr;
    if (world != nullptr)
    {
        m_startPosition = world->GetPosition();
        m_startAngle = world->GetRotation();
    }
    m_tutorial = options.tutorial;
    if (m_tutorial)
    {
        Tutorial::GetInstance().Start();
        HostLine("tutorial: started with %zu steps", Tutorial::GetInstance().GetSteps().size());
    }
}

void MovementJob::Report(lvApplication& app) const
{
    if (const SB::VRWorldTransform* world =
            app.GetCorePointer() != nullptr ? app.GetCorePointer()->GetVRWorldTransform() : nullptr)
    {
        // Both values are plain end-minus-start differences. The angle is held in radians and
        // converted for printing: from 0.50 to 2.07 rad prints 90 degrees.
        const glm::vec3 moved = world->GetPosition() - m_startPosition;
        HostLine("view: moved by (%.2f, %.2f, %.2f), turned by %.0f degrees", moved.x, moved.y, moved.z,
                 glm::degrees(world->GetRotation() - m_startAngle));
    }
    // Where the display's grab handle is (the object mover carries it), for placing a hand.
    Core* core = app.GetCorePointer();
    const VirtualDisplay* display = core != nullptr ? core->GetVirtualDisplay() : nullptr;
    const SB::VRWorldTransform* world = core != nullptr ? core->GetVRWorldTransform() : nullptr;
    // A missing or disabled handle drops this line only; the tutorial's state below is still
    // reported.
    if (display != nullptr && world != nullptr && display->GetHandleObject() != nullptr &&
        display->GetHandleObject()->m_isEnabled)
    {
        // The handle's position goes through two inverse steps: out of the world transform into
        // scene space, then from scene to tracking space, so the printed numbers can be used as
        // hand coordinates in a script.
        const InteractivePoint& handle = *display->GetHandleObject();
        // In the scripts' tracking space (y up).
        const glm::vec3 at = glm::vec3(glm::inverse(SB::VR::TrackingToScene()) *
                                       glm::vec4(world->InverseTransformPoint(handle.m_position), 1.0f));
        HostLine("display handle: at (%.2f, %.2f, %.2f) in the script's space, %s", at.x, at.y, at.z,
                 handle.m_wasGrabbed ? "carried by a hand" : "not grabbed");
    }
    if (!m_tutorial)
        return;
    const Tutorial& tutorial = Tutorial::GetInstance();
    // The step index counts from 0, so index 2 of 8 steps prints "step 3 of 8".
    if (tutorial.IsRunning())
        HostLine("tutorial: step %d of %zu", tutorial.GetCurrentStep() + 1, tutorial.GetSteps().size());
    else
        HostLine("tutorial: ended");
}
