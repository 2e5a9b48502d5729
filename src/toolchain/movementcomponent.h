#pragma once
// MovementComponent is grab-to-move ("grabMove"): while a hand's trigger is held the world
// follows that controller, so the user pulls himself through the scene. One grab state is
// shared by every MovementComponent of the process (both hands, all tools): the hand that
// drives the grab, the world's translation and rotation when it started. Releasing the trigger
// or grip of the driving hand while the other trigger is held hands the grab over, measured
// from where the other controller is then; pressing the other trigger takes the grab over.
// The world does not move while the driving hand's radial menu is open, in mirror mode, or
// while "grabMove" is off (a grab then stays recorded and resumes when it is switched on).
//
// Neighbours: the toolchain (to find the tool, and its MovementComponent, of a controller), the
// tool's DefaultToolDevices (the other controller), the Core's world transform, virtual display
// and shared world state; each may be absent (the step that needs it is skipped).
//
// Thread safety: none; engine thread only (the shared grab state is unsynchronised).

#include <glm/vec3.hpp>

#include "toolchain/toolcomponent.h"

class MovementComponent : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
    ~MovementComponent() override;

    // Trigger with "grabMove" on: a grab starts at this hand; consumed.
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Trigger or grip of the driving hand with "grabMove" on: the grab ends or passes to the
    // other hand when its trigger is held; consumed.
    bool OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    // Reads "grabMove", ends a grab whose release was missed, and moves the world.
    void Update(float dt) override;

    const glm::vec3& GetGrabStartPosition() const { return m_grabStart; }
    // The shared grab state.
    static bool IsGrabActive();
    static bool GetGrabbingHand();
    // Forgets the shared grab (a new session; the tests' start).
    static void ResetGrab();

private:
    void StartGrab(const SB::VR::IControllerPtr& controller);

    glm::vec3 m_grabStart{0.0f};
};
