/*
 * Checks the camera's projection and view mathematics, then a controller that flies it. The camera
 * tests set tangents, positions and directions and compare the results with values worked out by
 * hand. The controller tests send input through an event manager and call Update, which moves a
 * world transform; the camera then takes its position from that transform's eye. Turns go the
 * other way: a change of the camera's heading is added to the transform's rotation. World space
 * has z up, and a turn to the right makes the heading smaller.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "expectvec3.h"
#include "sbframework/camera.h"
#include "sbframework/camerafreeflightcontroller.h"
#include "sbframework/eventmanager.h"
#include "sbframework/vrworldtransform.h"

using namespace SB::BasicEvents;

namespace
{

constexpr float kEps = LvTest::kVecEps;
using LvTest::ExpectVec3Near;

// Angle in radians from +x towards +y, seen from above, whatever the pitch. Facing +x gives 0 and
// a right turn gives a negative value.
float Heading(const glm::vec3& d)
{
    return std::atan2(d.y, d.x);
}

} // namespace

TEST(Camera, SymmetricFieldOfView)
{
    SB::Camera camera;
    // The 90 degrees are the vertical angle: tan(45°) = 1 up and down, and the aspect of 2 widens
    // that to 2 on the left and right.
    EXPECT_NEAR(camera.SetFieldOfView(90.0f, 2.0f), 2.0f, kEps);
    EXPECT_NEAR(camera.GetUpTangent(), 1.0f, kEps);
    EXPECT_NEAR(camera.GetDownTangent(), 1.0f, kEps);
    EXPECT_NEAR(camera.GetLeftTangent(), 2.0f, kEps);
    EXPECT_NEAR(camera.GetRightTangent(), 2.0f, kEps);
    camera.SetUp({0.0f, 0.0f, 1.0f});
    camera.UpdateProjection();
    const glm::mat4& p = camera.GetProjectionMatrix();
    // The scales are the inverse tangents, 1 / 2 across and 1 / 1 upwards. The two terms after
    // them are the frustum's offset, 0 when it is symmetric.
    EXPECT_NEAR(p[0][0], 0.5f, kEps);
    EXPECT_NEAR(p[1][1], 1.0f, kEps);
    EXPECT_NEAR(p[2][0], 0.0f, kEps);
    EXPECT_NEAR(p[2][1], 0.0f, kEps);
}

TEST(Camera, AsymmetricFrustumFromTangents)
{
    SB::Camera camera;
    camera.SetUp({0.0f, 0.0f, 1.0f});
    camera.SetFOV(1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(camera.GetAspect(), 1.0f);
    camera.UpdateProjection();
    EXPECT_FLOAT_EQ(camera.GetProjectionMatrix()[2][0], 0.0f);
    EXPECT_FLOAT_EQ(camera.GetProjectionMatrix()[2][1], 0.0f);

    camera.SetFOV(1.0f, 0.5f, 1.0f, 1.0f);
    // Width over height in tangents: (1 + 0.5) / (1 + 1) = 0.75.
    EXPECT_FLOAT_EQ(camera.GetAspect(), 0.75f);
    camera.UpdateProjection();
    // The offset is (right - left) / (right + left) = (0.5 - 1) / 1.5 = -1/3, so the first tangent
    // is the left one and the second the right. The scale is 2 / 1.5.
    EXPECT_NEAR(camera.GetProjectionMatrix()[2][0], -1.0f / 3.0f, kEps);
    EXPECT_NEAR(camera.GetProjectionMatrix()[0][0], 2.0f / 1.5f, kEps);
}

TEST(Camera, NearAndFarPlanesMapToDepthMinusOneAndOne)
{
    SB::Camera camera;
    camera.SetUp({0.0f, 0.0f, 1.0f});
    camera.SetFieldOfView(60.0f, 1.5f);
    camera.SetNearFar(0.07f, 100.0f);
    camera.UpdateProjection();
    for (const auto& [distance, depth] : {std::pair{0.07f, -1.0f}, std::pair{100.0f, 1.0f}})
    {
        // The camera looks along -z, hence the negated distance. The small x and y offsets show
        // that depth does not depend on where in the image a point lies.
        const glm::vec4 clip = camera.GetProjectionMatrix() * glm::vec4(0.01f, -0.02f, -distance, 1.0f);
        EXPECT_NEAR(clip.z / clip.w, depth, 1e-4f) << distance;
    }
}

TEST(Camera, DirectionAndTarget)
{
    SB::Camera camera;
    ExpectVec3Near(camera.GetDirection(), {0.0f, 1.0f, 0.0f});
    camera.SetPosition({1.0f, 1.0f, 1.0f});
    // The direction is normalised, but the target keeps the given length: (1, 1, 1) + (0, 2, 0) =
    // (1, 3, 1).
    camera.SetDirection({0.0f, 2.0f, 0.0f});
    ExpectVec3Near(camera.GetDirection(), {0.0f, 1.0f, 0.0f});
    ExpectVec3Near(camera.GetTarget(), {1.0f, 3.0f, 1.0f});

    camera.LookAt({4.0f, 5.0f, 1.0f});
    // From (1, 1, 1) to (4, 5, 1) is (3, 4, 0), of length 5, which gives (0.6, 0.8, 0).
    ExpectVec3Near(camera.GetDirection(), {0.6f, 0.8f, 0.0f});

    // Tracking: moving re-aims at the target; without tracking the direction stays.
    camera.SetPosition({4.0f, 5.0f, 3.0f});
    ExpectVec3Near(camera.GetDirection(), {0.6f, 0.8f, 0.0f});
    camera.SetTrackTarget(true);
    // The position is the same as before, so the new direction comes from tracking alone. The
    // target (4, 5, 1) was kept through the untracked move and now lies straight below.
    camera.SetPosition({4.0f, 5.0f, 3.0f});
    ExpectVec3Near(camera.GetDirection(), {0.0f, 0.0f, -1.0f});
}

TEST(Camera, ViewMatricesAreInversesAndLookAlongMinusZ)
{
    SB::Camera camera;
    camera.SetUp({0.0f, 0.0f, 1.0f});
    camera.SetPosition({2.0f, 3.0f, 4.0f});
    camera.SetDirection({1.0f, 0.0f, 0.0f});
    camera.Update();
    const glm::mat4& view = camera.GetViewMatrix();
    // A point ahead lands on the camera's -z axis; up is camera +y; left is camera -x.
    ExpectVec3Near(glm::vec3(view * glm::vec4(7.0f, 3.0f, 4.0f, 1.0f)), {0.0f, 0.0f, -5.0f});
    ExpectVec3Near(glm::vec3(view * glm::vec4(2.0f, 3.0f, 6.0f, 1.0f)), {0.0f, 2.0f, 0.0f});
    ExpectVec3Near(glm::vec3(view * glm::vec4(2.0f, 4.0f, 4.0f, 1.0f)), {-1.0f, 0.0f, 0.0f});
    // Multiplying the two must give the identity, which would fail if one of them were left stale
    // by Update. GLM indexes the column first.
    const glm::mat4 product = camera.GetInverseViewMatrix() * view;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(product[c][r], c == r ? 1.0f : 0.0f, kEps);
}

TEST(Camera, UpParallelToTheDirectionGivesNonFiniteMatrices)
{
    SB::Camera camera;
    camera.SetUp({0.0f, 2.0f, 0.0f}); // along the initial direction +y
    camera.Update();
    // The cross product of parallel vectors is zero and cannot be normalised, so there is no
    // sideways axis. The camera does not guard against this; callers have to keep up and direction
    // apart.
    EXPECT_FALSE(std::isfinite(camera.GetViewMatrix()[0][0]));
}

// Starts at the origin facing +x with z up. The helpers send events through the manager, as a
// window would, rather than calling the controller directly.
class FreeFlight : public ::testing::Test
{
protected:
    FreeFlight() : controller(&transform)
    {
        camera.SetUp({0.0f, 0.0f, 1.0f});
        camera.SetDirection({1.0f, 0.0f, 0.0f});
        controller.SetCamera(&camera);
        // With speed 1 the distance moved equals the seconds passed to Update, so expected
        // positions can be read off the time.
        controller.SetSpeed(1.0f);
        events.AddReceiver<OnMouseButtonEvent>(&controller);
        events.AddReceiver<OnMouseMoveEvent>(&controller);
        events.AddReceiver<OnKeyEvent>(&controller);
        events.AddReceiver<OnJoystickMoveEvent>(&controller);
    }

    void Key(int key, int action) { events.Send(OnKeyEvent{key, 0, action, 0, 0, 0}, 255); }
    void Button(int button, int action) { events.Send(OnMouseButtonEvent{button, action}, 255); }
    void Move(float x, float y) { events.Send(OnMouseMoveEvent{x, y, 800, 600}, 255); }
    void Joystick(float a0, float a1, float a2, float a3) { events.Send(OnJoystickMoveEvent{a0, a1, a2, a3}, 255); }

    // The order of these members matters. The controller is destroyed first, while the event
    // manager it leaves and the transform and camera it points to still exist.
    SB::EventManager events;
    SB::VRWorldTransform transform;
    SB::Camera camera;
    SB::CameraFreeFlightController controller;
};

TEST_F(FreeFlight, KeysMoveTheWorldTransformAndTheCameraFollowsItsEye)
{
    transform.SetEyePosition({0.0f, 0.0f, 1.5f});
    Key(KEY_W, KEY_ACTION_PRESS);
    controller.Update(0.5f, false);
    ExpectVec3Near(transform.GetPosition(), {0.5f, 0.0f, 0.0f});
    // The camera stands at the transform's position plus the eye's offset: (0.5, 0, 0) + (0, 0,
    // 1.5).
    ExpectVec3Near(camera.GetPosition(), {0.5f, 0.0f, 1.5f});

    Key(KEY_W, KEY_ACTION_RELEASE);
    Key(KEY_A, KEY_ACTION_PRESS); // left of +x with z up is +y
    Key(KEY_HOST_UP, KEY_ACTION_PRESS);
    // Each direction moves by the full 0.5; the diagonal is not shortened to the length of a
    // single step.
    controller.Update(0.5f, false);
    ExpectVec3Near(transform.GetPosition(), {0.5f, 0.5f, 0.5f});
}

TEST_F(FreeFlight, OpposingKeysCancelAndTheJoystickAddsToTheKeys)
{
    Key(KEY_W, KEY_ACTION_PRESS);
    Key(KEY_S, KEY_ACTION_PRESS);
    controller.Update(1.0f, false);
    ExpectVec3Near(transform.GetPosition(), {0.0f, 0.0f, 0.0f});

    Key(KEY_S, KEY_ACTION_RELEASE);
    Joystick(0.0f, 0.5f, 0.0f, 0.0f);
    // W gives 1 and the axis 0.5, together 1.5: the sum is not cut off at 1.
    controller.Update(1.0f, false);
    ExpectVec3Near(transform.GetPosition(), {1.5f, 0.0f, 0.0f});
}

TEST_F(FreeFlight, JoystickDeadZoneAndAxisSigns)
{
    // A value of exactly 0.1 still counts as inside. Beyond it the axis acts with its full value,
    // not with the part above the zone, as the 0.11 below shows.
    Joystick(0.1f, 0.1f, 0.1f, 0.1f); // all inside the dead zone
    controller.Update(1.0f, false);
    ExpectVec3Near(transform.GetPosition(), {0.0f, 0.0f, 0.0f});
    ExpectVec3Near(camera.GetDirection(), {1.0f, 0.0f, 0.0f});

    Joystick(0.11f, 0.0f, 0.0f, 0.0f); // axis 0 strafes, negated: +0.11 goes right (-y)
    controller.Update(1.0f, false);
    ExpectVec3Near(transform.GetPosition(), {0.0f, -0.11f, 0.0f});
}

TEST_F(FreeFlight, RepeatsAndBlockedKeysChangeNothing)
{
    // A repeat without a press before it must not start a movement.
    Key(KEY_D, KEY_ACTION_REPEAT);
    controller.m_inputBlocked = true;
    Key(KEY_W, KEY_ACTION_PRESS);
    controller.Update(1.0f, false);
    // W was pressed while input was blocked. The press is dropped and not saved up, so lifting the
    // block does not set off a movement.
    controller.m_inputBlocked = false;
    controller.Update(1.0f, false);
    ExpectVec3Near(transform.GetPosition(), {0.0f, 0.0f, 0.0f});
}

TEST_F(FreeFlight, DisabledControllerNeitherMovesNorTurns)
{
    Key(KEY_W, KEY_ACTION_PRESS);
    Joystick(0.0f, 0.0f, 1.0f, 0.0f);
    // Set after the input has arrived, so it is Update that must hold back although a key and an
    // axis are active.
    controller.m_disabled = true;
    controller.Update(1.0f, false);
    ExpectVec3Near(transform.GetPosition(), {0.0f, 0.0f, 0.0f});
    ExpectVec3Near(camera.GetDirection(), {1.0f, 0.0f, 0.0f});
}

TEST_F(FreeFlight, RotateTurnsRightAndCarriesTheHeadingIntoTheWorldTransform)
{
    transform.SetRotation(0.25f);
    controller.Rotate(0.1f, 0.0f);
    EXPECT_NEAR(Heading(camera.GetDirection()), -0.1f, kEps);
    // The change of heading is added to the rotation already there: 0.25 - 0.1 = 0.15.
    EXPECT_NEAR(transform.GetRotation(), 0.15f, kEps);

    // A positive pitch turns down; the heading stays.
    controller.Rotate(0.0f, 0.2f);
    EXPECT_NEAR(camera.GetDirection().z, -std::sin(0.2f), kEps);
    EXPECT_NEAR(transform.GetRotation(), 0.15f, kEps);
}

TEST_F(FreeFlight, PitchPastTheUpAxisIsRefusedWhileTheYawApplies)
{
    // Straight up is at pi / 2, about 1.571, so 1.5 is just short of it and another 0.2 would
    // cross it. The pitch is then dropped as a whole, not clamped to the limit.
    controller.Rotate(0.0f, -1.5f); // nearly straight up
    const float z = camera.GetDirection().z;
    controller.Rotate(0.3f, -0.2f); // would pass over the up axis
    EXPECT_NEAR(camera.GetDirection().z, z, kEps);
    EXPECT_NEAR(Heading(camera.GetDirection()), -0.3f, 1e-4f);
}

TEST_F(FreeFlight, LookingAlongTheUpAxisAddsNoHeadingChange)
{
    camera.SetDirection({0.0f, 0.0f, 1.0f});
    transform.SetRotation(0.5f);
    // A vertical direction has no x or y part and so no meaningful heading; a change computed from
    // it would turn the world by an arbitrary angle.
    controller.Rotate(0.2f, 0.0f);
    EXPECT_FLOAT_EQ(transform.GetRotation(), 0.5f);
}

TEST_F(FreeFlight, JoystickTurnAddsTheHeadingChangeOnce)
{
    Joystick(0.0f, 0.0f, 0.5f, 0.0f); // yaw 0.5 rad/s to the right
    controller.Update(0.2f, false);
    EXPECT_NEAR(Heading(camera.GetDirection()), -0.1f, kEps);
    // The transform turns with the camera, exactly as much.
    EXPECT_NEAR(transform.GetRotation(), -0.1f, kEps);
}

TEST_F(FreeFlight, TrackingCameraTurnedByMovingCarriesTheTurnIntoTheWorldTransform)
{
    camera.LookAt({10.0f, 0.0f, 0.0f});
    camera.SetTrackTarget(true);
    Key(KEY_A, KEY_ACTION_PRESS); // strafe to +y while looking at the target
    // One long step of 10 s: the sideways direction is taken before the camera turns, so the path
    // is straight along +y.
    controller.Update(10.0f, false);
    // From (0, 10, 0) the target lies at heading -pi/4.
    EXPECT_NEAR(Heading(camera.GetDirection()), -glm::quarter_pi<float>(), 1e-4f);
    // Nothing called for a rotation here; the turn results from the move and must still reach the
    // transform.
    EXPECT_NEAR(transform.GetRotation(), -glm::quarter_pi<float>(), 1e-4f);
}

TEST_F(FreeFlight, MouseLookFollowsTheLeftButtonAndTheRightButtonStopsIt)
{
    // Gives the controller a pointer position to measure from, so the first drag is 50 px and not
    // 150.
    Move(100.0f, 100.0f);
    Button(MOUSE_BUTTON_LEFT, MOUSE_ACTION_PRESS);
    EXPECT_TRUE(controller.IsMouseLooking());
    Move(150.0f, 100.0f); // 50 px right: yaw 0.1
    // 50 px for 0.1 rad is 0.002 rad per pixel.
    EXPECT_NEAR(Heading(camera.GetDirection()), -0.1f, kEps);

    Button(MOUSE_BUTTON_RIGHT, MOUSE_ACTION_PRESS);
    EXPECT_FALSE(controller.IsMouseLooking());
    Button(MOUSE_BUTTON_LEFT, MOUSE_ACTION_PRESS); // right still held
    EXPECT_FALSE(controller.IsMouseLooking());
    Button(MOUSE_BUTTON_RIGHT, MOUSE_ACTION_RELEASE);
    // With the right button released, a new press of the left one starts the look again.
    Button(MOUSE_BUTTON_LEFT, MOUSE_ACTION_PRESS);
    EXPECT_TRUE(controller.IsMouseLooking());
    // The second argument ends the look; with a time of 0 nothing moves.
    controller.Update(0.0f, true); // cancel look
    EXPECT_FALSE(controller.IsMouseLooking());
}

TEST_F(FreeFlight, PointerMovesWhileBlockedCauseNoJumpAfterwards)
{
    Move(0.0f, 0.0f);
    Button(MOUSE_BUTTON_LEFT, MOUSE_ACTION_PRESS);
    controller.m_inputBlocked = true;
    // The pointer's position is still followed while blocked. Otherwise the next move would count
    // as 505 px, a turn of 1.01 rad, instead of 5 px and 0.01.
    Move(500.0f, 0.0f);
    controller.m_inputBlocked = false;
    ExpectVec3Near(camera.GetDirection(), {1.0f, 0.0f, 0.0f});
    Move(505.0f, 0.0f); // only the last 5 px count
    EXPECT_NEAR(Heading(camera.GetDirection()), -0.01f, kEps);

    controller.m_inputBlocked = true;
    Button(MOUSE_BUTTON_MIDDLE, MOUSE_ACTION_PRESS); // any button while blocked stops the look
    EXPECT_FALSE(controller.IsMouseLooking());
}

TEST_F(FreeFlight, UpdateCameraTakesTheWorldEyePose)
{
    // An eye in tracking space (y up) looking along its -z, turned into the z-up scene.
    const glm::mat4 eye = glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(1, 0, 0));
    transform.SetEyeMatrix(eye);
    // The eye sits at the origin of its own space, so the camera's position must equal the
    // transform's.
    transform.SetEyePosition({0.0f, 0.0f, 0.0f});
    transform.SetPosition({1.0f, 2.0f, 3.0f});
    transform.SetRotation(glm::half_pi<float>());
    controller.UpdateCamera();
    ExpectVec3Near(camera.GetPosition(), {1.0f, 2.0f, 3.0f});
    ExpectVec3Near(camera.GetUp(), {0.0f, 0.0f, 1.0f});
    // Eye -z turned to +y by the x rotation, then to -x by the world quarter turn.
    ExpectVec3Near(camera.GetDirection(), {-1.0f, 0.0f, 0.0f});
}

TEST_F(FreeFlight, DestroyedControllerLeavesTheEventManager)
{
    {
        // Registered with the same manager as the fixture's controller and destroyed at the end of
        // the block without being removed by hand.
        SB::CameraFreeFlightController second(&transform);
        events.AddReceiver<OnKeyEvent>(&second);
        events.AddReceiver<OnJoystickMoveEvent>(&second);
    }
    // A receiver left behind would be a dangling pointer that the key press below is sent to.
    EXPECT_EQ(events.GetReceivers<OnKeyEvent>().Count(), 1u);
    EXPECT_EQ(events.GetReceivers<OnJoystickMoveEvent>().Count(), 1u);
    Key(KEY_W, KEY_ACTION_PRESS); // reaches only the fixture's controller
    controller.Update(1.0f, false);
    ExpectVec3Near(transform.GetPosition(), {1.0f, 0.0f, 0.0f});
}
