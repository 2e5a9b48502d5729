// Moving through the scene in a real engine with the scripted headset: teleport aims, their
// timing, colours, walking area and chair snapping; snap turns, flicks and flight of the
// thumbstick and touchpad modes; grab-to-move with its hand-over.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "configsettings/configmanager.h"
#include "sbframework/vrworldtransform.h"
#include "toolchain/movementcomponent.h"
#include "toolchain/swipecontrolcomponent.h"
#include "toolchain/swipemode.h"
#include "toolchain/teleportcomponent.h"
#include "toolchain/toolchaintool.h"
#include "toolchainengine.h"
#include "vrwidgets/roommanager.h"

namespace
{

// The ray of a pointer leaves 30 degrees below the controller's own forward axis: a controller
// pitched by elevation + 30 degrees points its ray at that elevation.
glm::quat Pitch(float rayElevationDegrees)
{
    return glm::angleAxis(glm::radians(rayElevationDegrees + 30.0f), glm::vec3(1.0f, 0.0f, 0.0f));
}

class MovementTest : public LvTest::ToolchainEngineTest
{
protected:
    void SetUp() override
    {
        LvTest::ToolchainEngineTest::SetUp();
        // Poses arrive unsmoothed, as set.
        ConfigManager::m_variables.SetFloatVariable("controllerSmoothing", 1.0f);
        for (const char* flag : {"enableTeleport", "swipeToRotate"})
            ConfigManager::m_variables.SetBoolVariable(flag, true);
        for (const char* flag : {"useColorBlindMode", "grabMove"})
            ConfigManager::m_variables.SetBoolVariable(flag, false);
        MovementComponent::ResetGrab();
        m_world = m_core->GetVRWorldTransform();
        m_world->SetHeadPosition(glm::vec3(0.0f, 0.0f, 1.6f));
        ArriveHands();
        AimRight(-45.0f);
    }
    void AimRight(float elevation)
    {
        m_device->SetHandPose(true, glm::vec3(0.2f, 1.0f, -0.3f), Pitch(elevation));
        Frame(0.0f);
    }
    std::shared_ptr<ToolchainTool> Tool(bool right) { return m_toolchain->GetDeviceTool(m_device->GetHand(right)); }
    TeleportComponent& Teleport() { return *Tool(true)->GetComponent<TeleportComponent>(); }
    SwipeControlComponent& Swipe() { return *Tool(true)->GetComponent<SwipeControlComponent>(); }
    // Lets the world's move and turn finish.
    void Settle() { m_world->Update(10.0f); }
    // Where the ray of the right hand meets the floor now.
    glm::vec3 FloorUnderRay()
    {
        const SB::VR::IControllerPtr hand = m_device->GetHand(true);
        const glm::vec3 start = m_world->TransformPoint(hand->GetPointerTip());
        const glm::vec3 direction = -glm::normalize(glm::vec3(m_world->TransformMatrix(hand->GetPointerTransform())[2]));
        return start + direction * (start.z / -direction.z);
    }
    // A press, held for holdMs in frames of 50 ms (teleport updates only), and the release.
    void Aim(int holdMs)
    {
        Teleport().Press();
        for (int t = 0; t < holdMs; t += 50)
            Teleport().Update(0.05f);
        Teleport().Unpress();
    }

    SB::VRWorldTransform* m_world = nullptr;
};

} // namespace

TEST_F(MovementTest, AReleaseAfterMoreThan100msJumpsTheHeadOverTheTarget100msLater)
{
    struct Case
    {
        int holdMs;
        bool jumps;
    };
    for (const Case& c : std::vector<Case>{{50, false}, {100, false}, {150, true}})
    {
        Settle();
        const glm::vec3 before = m_world->GetPosition();
        Aim(c.holdMs);
        EXPECT_EQ(Teleport().IsAiming(), c.jumps) << c.holdMs;
        EXPECT_EQ(Teleport().IsJumpPending(), c.jumps) << c.holdMs;
        // While the jump is due the aim still updates.
        Teleport().Update(0.05f);
        const glm::vec3 target = Teleport().GetTarget();
        EXPECT_FALSE(m_world->IsAnimating()) << c.holdMs;
        EXPECT_EQ(Teleport().IsJumpPending(), c.jumps) << c.holdMs;
        Teleport().Update(0.06f);
        EXPECT_FALSE(Teleport().IsAiming());
        EXPECT_FALSE(Teleport().IsJumpPending());
        Settle();
        if (!c.jumps)
        {
            EXPECT_EQ(m_world->GetPosition(), before) << c.holdMs;
            continue;
        }
        EXPECT_LT(glm::distance(target, FloorUnderRay() - (m_world->GetPosition() - before)), 1e-3f);
        // The head stands over the target; the world keeps its height on this device.
        const glm::vec3 head = m_world->GetWorldHeadPosition();
        EXPECT_NEAR(head.x, target.x, 1e-4f);
        EXPECT_NEAR(head.y, target.y, 1e-4f);
        EXPECT_NEAR(m_world->GetPosition().z, before.z, 1e-6f);
    }
}

TEST_F(MovementTest, RayColoursAndValidity)
{
    struct Case
    {
        const char* what;
        float elevation;
        glm::vec3 worldShift;
        glm::ivec3 colour;
        bool valid;
    };
    const glm::ivec3 accent = ToolComponent::GetColorVariable255("Accent");
    const std::vector<Case> cases = {
        {"on the floor in the area", -45.0f, glm::vec3(0.0f), accent, true},
        // Beyond max.x of the walking area (which spans -11.5..11.5 in x).
        {"beyond the area", -45.0f, glm::vec3(20.0f, 0.0f, 0.0f), glm::ivec3(100, 10, 10), false},
        // 45 degrees above the horizon: no floor, faded by t = 1 - 25/70 towards (0, 50, 0).
        {"45 degrees up", 45.0f, glm::vec3(0.0f), glm::ivec3(35, 35, 3), false},
        {"straight up", 90.0f, glm::vec3(0.0f), glm::ivec3(0, 50, 0), false},
    };
    for (const Case& c : cases)
    {
        m_world->SetPosition(c.worldShift);
        AimRight(c.elevation);
        Teleport().Cancel();
        Teleport().Press();
        // The ray takes the colour chosen in the update before.
        Teleport().Update(0.01f);
        Teleport().Update(0.01f);
        EXPECT_EQ(Teleport().GetRay().GetColor(), c.colour) << c.what;
        EXPECT_EQ(Teleport().IsTargetValid(), c.valid) << c.what;
        if (c.elevation > 0.0f)
        {
            EXPECT_EQ(Teleport().GetTarget(), glm::vec3(TeleportRay::NO_TARGET)) << c.what;
        }
        // An invalid aim makes no jump.
        const glm::vec3 before = m_world->GetPosition();
        for (int frame = 0; frame < 3; ++frame)
            Teleport().Update(0.05f);
        Teleport().Unpress();
        for (int frame = 0; frame < 3; ++frame)
            Teleport().Update(0.05f);
        Settle();
        EXPECT_EQ(m_world->GetPosition() == before, !c.valid) << c.what;
        m_world->SetPosition(glm::vec3(0.0f));
    }
}

TEST_F(MovementTest, InTableModeATargetNearAChairSnapsToItAndTheJumpSeatsTheHead)
{
    RoomManager& room = *m_core->GetRoom();
    room.SetTableSeating(RoomManager::TABLE_CONFERENCE);
    room.SetChairCount(4);
    room.Update(0.0f);
    ASSERT_FALSE(room.GetChairTransforms().empty());
    const glm::vec3 chair(room.GetChairTransforms().front()[3]);
    for (const bool colourBlind : {false, true})
    {
        ConfigManager::m_variables.SetBoolVariable("useColorBlindMode", colourBlind);
        m_world->SetPosition(glm::vec3(0.0f));
        Settle();
        // Shift the world so that the ray meets the floor 0.3 beside the chair.
        m_world->SetPosition(chair + glm::vec3(0.3f, 0.0f, 0.0f) - FloorUnderRay());
        Teleport().Press();
        Teleport().Update(0.06f);
        Teleport().Update(0.06f);
        EXPECT_TRUE(Teleport().IsOnChair());
        EXPECT_EQ(Teleport().GetTarget(), chair);
        EXPECT_EQ(Teleport().GetRay().GetColor(),
                  ToolComponent::GetColorVariable255(colourBlind ? "Accent" : "GreenTeleport"));
        Teleport().Unpress();
        Teleport().Update(0.06f);
        Teleport().Update(0.06f);
        Settle();
        const glm::vec3 head = m_world->GetWorldHeadPosition();
        EXPECT_NEAR(head.x, chair.x, 1e-4f);
        EXPECT_NEAR(head.y, chair.y, 1e-4f);
        EXPECT_NEAR(head.z, chair.z + 1.2f, 1e-4f);
    }
}

TEST_F(MovementTest, DemoModeMakesNoAimAndNoTurn)
{
    ConfigManager::m_variables.SetBoolVariable("demoMode", true);
    Teleport().Press();
    EXPECT_FALSE(Teleport().IsAiming());
    Swipe().Update(0.0f); // chooses the mode
    const float angle = m_world->GetRotation();
    Swipe().GetCurrentMode()->SnapTurn(true);
    Settle();
    EXPECT_EQ(m_world->GetRotation(), angle);
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
}

TEST_F(MovementTest, StickTurnsOncePerPushAimsForwardAndFliesWhenPointingUp)
{
    // The scripted device is an Oculus headset: a thumbstick.
    Frame();
    ASSERT_EQ(Swipe().GetCurrentMode(), Swipe().GetStickMode());
    const float start = m_world->GetRotation();
    const glm::vec3 head = m_world->GetWorldHeadPosition();
    // Held sideways: one turn; back to rest and again: a second one.
    m_device->SetAxis(true, 0, glm::vec2(1.0f, 0.0f));
    for (int frame = 0; frame < 4; ++frame)
        Frame();
    Settle();
    EXPECT_NEAR(m_world->GetRotation(), start - glm::quarter_pi<float>(), 1e-5f);
    // The turn pivots about the head.
    EXPECT_LT(glm::distance(m_world->GetWorldHeadPosition(), head), 1e-4f);
    m_device->SetAxis(true, 0, glm::vec2(0.0f));
    Frame();
    m_device->SetAxis(true, 0, glm::vec2(-1.0f, 0.0f));
    Frame();
    Settle();
    EXPECT_NEAR(m_world->GetRotation(), start, 1e-5f);
    m_device->SetAxis(true, 0, glm::vec2(0.0f));
    Frame();

    // Forward aims; the stick springing back releases (a jump 100 ms later).
    m_device->SetAxis(true, 0, glm::vec2(0.0f, 1.0f));
    for (int frame = 0; frame < 3; ++frame)
        Frame();
    EXPECT_TRUE(Teleport().IsAiming());
    m_device->SetAxis(true, 0, glm::vec2(0.0f));
    Frame();
    EXPECT_TRUE(Teleport().IsJumpPending());
    Frame();
    Frame();
    EXPECT_FALSE(Teleport().IsAiming());

    // Forward while pointing the controller up flies; the ramp reaches half speed after 1 s,
    // full after 2 s. (The controller itself points up when its ray is 30 degrees lower.)
    AimRight(60.0f);
    const glm::vec3 before = m_world->GetPosition();
    m_device->SetAxis(true, 0, glm::vec2(0.0f, 1.0f));
    const SwipeMode& mode = *Swipe().GetCurrentMode();
    for (int frame = 0; frame < 10; ++frame)
        Frame(0.1f);
    EXPECT_NEAR(mode.GetFlyRamp() * 0.5f, 0.5f, 1e-4f);
    EXPECT_FALSE(Teleport().IsAiming());
    for (int frame = 0; frame < 20; ++frame)
        Frame(0.1f);
    EXPECT_NEAR(mode.GetFlyRamp() * 0.5f, 1.0f, 1e-6f);
    // Flying along the pointer raises the user in the scene.
    EXPECT_GT(m_world->GetPosition().z, before.z + 0.1f);
    m_device->SetAxis(true, 0, glm::vec2(0.0f));
    Frame();
    EXPECT_EQ(mode.GetFlyRamp(), 0.0f);
}

TEST_F(MovementTest, TouchpadFlicksAreJudgedWhenTheThumbLeaves)
{
    m_device->SetHeadsetType(0);
    Frame();
    ASSERT_EQ(Swipe().GetCurrentMode(), Swipe().GetTouchpadMode());
    struct Case
    {
        const char* what;
        glm::vec2 from, to;
        int frames; // of 0.05 s while touched
        bool press;
        bool cancel;
        bool aims;
        bool turns;
    };
    const std::vector<Case> cases = {
        {"vertical flick", {0, -0.3f}, {0, 0.3f}, 2, false, false, true, false},
        {"vertical flick back", {0, 0.3f}, {0, -0.3f}, 2, false, false, false, false},
        {"sideways flick", {-0.4f, 0}, {0.4f, 0}, 2, false, false, false, true},
        {"short sideways flick", {-0.15f, 0}, {0.15f, 0}, 2, false, false, false, false},
        {"slow flick", {0, -0.3f}, {0, 0.3f}, 10, false, false, false, false},
        {"cancelled flick", {0, -0.3f}, {0, 0.3f}, 2, false, true, false, false},
        {"touch without moving", {0.2f, 0.2f}, {0.2f, 0.2f}, 2, false, false, false, false},
        // Last: the press also opens the radial menu.
        {"pressed flick", {0, -0.3f}, {0, 0.3f}, 2, true, false, false, false},
    };
    for (const Case& c : cases)
    {
        Settle();
        const float angle = m_world->GetRotation();
        m_device->SetAxis(true, 0, c.from);
        m_device->SetButton(true, 3, SB::VR::VRScriptCommand::TOUCH);
        Frame(0.05f);
        m_device->SetAxis(true, 0, c.to);
        if (c.press)
            m_device->SetButton(true, 3, SB::VR::VRScriptCommand::PRESS);
        if (c.cancel)
            Swipe().CancelSwipe();
        for (int frame = 1; frame < c.frames; ++frame)
            Frame(0.05f);
        if (c.press)
            m_device->SetButton(true, 3, SB::VR::VRScriptCommand::RELEASE);
        m_device->SetButton(true, 3, SB::VR::VRScriptCommand::UNTOUCH);
        Frame(0.0f);
        // The first vertical flick starts an aim, the second releases it.
        EXPECT_EQ(Swipe().GetTouchpadMode()->IsTeleportAiming(), c.aims) << c.what;
        EXPECT_EQ(Teleport().IsAiming() && !Teleport().IsJumpPending(), c.aims) << c.what;
        Settle();
        EXPECT_EQ(m_world->GetRotation() != angle, c.turns) << c.what;
        Frame(0.2f); // a released aim jumps or ends
    }
}

TEST_F(MovementTest, GrabMovePullsTheWorldAndHandsOverBetweenHands)
{
    const SB::VR::IControllerPtr right = m_device->GetHand(true);
    const SB::VR::IControllerPtr left = m_device->GetHand(false);
    // Off: the trigger is not taken.
    MovementComponent& movement = *Tool(true)->GetComponent<MovementComponent>();
    Frame();
    EXPECT_FALSE(movement.OnButtonPress(right, left, 4));

    ConfigManager::m_variables.SetBoolVariable("grabMove", true);
    Frame();
    m_device->SetButton(true, 4, SB::VR::VRScriptCommand::PRESS);
    Frame();
    ASSERT_TRUE(MovementComponent::IsGrabActive());
    EXPECT_TRUE(MovementComponent::GetGrabbingHand());
    // The scene point under the right hand when it grabbed stays under it.
    const glm::vec3 held = m_world->TransformPoint(right->GetPosition());
    m_device->SetHandPose(true, glm::vec3(0.5f, 1.2f, -0.1f), glm::quat(1, 0, 0, 0));
    Frame();
    Frame();
    EXPECT_LT(glm::distance(m_world->TransformPoint(right->GetPosition()), held), 1e-4f);

    // The left trigger held, the right released: the left hand drives from where it is.
    m_device->SetButton(false, 4, SB::VR::VRScriptCommand::PRESS);
    Frame();
    m_device->SetButton(true, 4, SB::VR::VRScriptCommand::RELEASE);
    Frame();
    EXPECT_TRUE(MovementComponent::IsGrabActive());
    EXPECT_FALSE(MovementComponent::GetGrabbingHand());
    const glm::vec3 heldLeft = m_world->TransformPoint(left->GetPosition());
    m_device->SetHandPose(false, glm::vec3(-0.6f, 0.8f, -0.5f), glm::quat(1, 0, 0, 0));
    Frame();
    Frame();
    EXPECT_LT(glm::distance(m_world->TransformPoint(left->GetPosition()), heldLeft), 1e-4f);
    // The grip of the driving hand ends the grab like its trigger.
    EXPECT_TRUE(Tool(false)->GetComponent<MovementComponent>()->OnButtonUnpress(left, right, 2));
    EXPECT_FALSE(MovementComponent::IsGrabActive());
    const glm::vec3 after = m_world->GetPosition();
    m_device->SetHandPose(false, glm::vec3(-0.2f, 1.0f, -0.3f), glm::quat(1, 0, 0, 0));
    Frame();
    Frame();
    EXPECT_EQ(m_world->GetPosition(), after);
    m_device->SetButton(false, 4, SB::VR::VRScriptCommand::RELEASE);
    Frame();
    ConfigManager::m_variables.SetBoolVariable("grabMove", false);
}
