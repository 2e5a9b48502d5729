#pragma once
// The two ways SwipeControlComponent reads a hand's thumb, built like components of the same
// tool (they hold the owning ToolchainTool and have the ten component operations) plus
// CancelSwipe. Both turn by 45 degrees about the head (SnapTurn; only with "swipeToRotate",
// never in "demoMode" or mirror mode), fly along the pointing direction (FlyStep: faster the
// farther the hand is from the head, full speed after 2 s) and aim and release teleports
// through the tool's TeleportComponent (none: those calls do nothing; "enableTeleport" off:
// no aims).
//
// SwipeStickMode (thumbsticks): push forward to aim, let the stick spring back to jump; push
// forward while the controller points up (within 20 degrees of +z) to fly; push sideways to
// turn, once per push (the stick must come back inside 0.2 first). A CancelSwipe also waits for
// the stick to come back to rest.
//
// SwipeTouchpadMode (touchpads): a swipe is judged when the thumb leaves the pad, if it lasted
// longer than 0.05 s and less than 0.35 s without pressing the pad and without a CancelSwipe
// since the touch, and the hand's radial menu is closed: a sideways flick longer than 0.4
// turns; a vertical flick toggles the teleport aim, or, pointing up, starts flying, and one not
// pointing up stops it.
//
// Thread safety: none; engine thread only.

#include <glm/vec2.hpp>

#include "toolchain/toolcomponent.h"

class Core;
class TeleportComponent;

class SwipeMode : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
    ~SwipeMode() override;

    // The next gesture that is under way does not count (the modes say how).
    virtual void CancelSwipe();

    // One frame of flight along the controller's pointing direction.
    void FlyStep(float dt);
    // The green marching guide line from the hand along the pointing direction.
    void DrawFlyGuide(float dt);
    // A 45 degree turn to the right (or left) about the head.
    void SnapTurn(bool right);

    float GetFlyRamp() const { return m_flyRamp; }

    // The pointing direction of a controller lies within 20 degrees of +z.
    static bool PointsUp(Core* core, const SB::VR::IControllerPtr& controller);
    // The VR display states (the headset draws the scene).
    static bool VRDisplayActive(Core* core);

protected:
    Core* GetCore() const;
    TeleportComponent* GetTeleport() const;
    static bool TeleportEnabled();

    float m_flyRamp = 0.0f;
};

class SwipeStickMode : public SwipeMode
{
public:
    using SwipeMode::SwipeMode;
    ~SwipeStickMode() override;

    void Update(float dt) override;
    void CancelSwipe() override;

    bool IsArmed() const { return m_armed; }
    bool IsFlying() const { return m_flying; }
    bool IsTeleportAiming() const { return m_teleportAiming; }

private:
    void StopAim();

    bool m_armed = false;
    bool m_cancelled = false;
    bool m_teleportAiming = false;
    bool m_flying = false;
};

class SwipeTouchpadMode : public SwipeMode
{
public:
    using SwipeMode::SwipeMode;
    ~SwipeTouchpadMode() override;

    bool OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    bool OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int32_t button) override;
    void Update(float dt) override;
    void CancelSwipe() override;

    bool IsFlying() const { return m_flying; }
    bool IsTeleportAiming() const { return m_teleportAiming; }
    float GetTouchTime() const { return m_touchTime; }

private:
    void Judge(const SB::VR::IControllerPtr& controller);

    glm::vec2 m_start{0.0f};
    glm::vec2 m_current{0.0f};
    float m_touchTime = 0.0f;
    bool m_cancelled = false;
    bool m_teleportAiming = false;
    bool m_flying = false;
    bool m_swipeHand = false;
};
