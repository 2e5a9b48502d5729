// The touchpad wheel driven through a hand of the scripted VR device: the finger's threshold,
// wrap and clamp over N steps, the glide to the middle of a step, one pulse per step change
// (none without a controller), the guards against broken frame times and angles, and the two
// faces with their flip.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sbframework/sbvr/scripteddevice.h"
#include "toolchain/components/touchpadwheel.h"

namespace
{

constexpr float Pi = 3.14159265f;

class TouchpadWheelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_device.SetHandPose(true, glm::vec3(0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
        m_hand = m_device.GetHand(true);
    }
    // Angle of one of N steps.
    static float Step(int n) { return 2.0f * Pi / float(n); }
    // The finger moves from (1, 0) by `radians` (counter-clockwise positive) at radius r.
    void PlaceFinger(TouchpadWheel& wheel, float radians, float r = 0.9f)
    {
        wheel.m_touching = true;
        wheel.m_lastDirection = glm::vec2(1.0f, 0.0f);
        m_device.SetAxis(true, 0, r * glm::vec2(std::cos(radians), std::sin(radians)));
    }
    size_t Pulses() const { return m_device.GetHapticLog().size(); }

    ScriptedDevice m_device;
    SB::VR::IControllerPtr m_hand;
};

TEST_F(TouchpadWheelTest, OnlyAFingerBeyondThreeTenthsTurnsTheWheel)
{
    const float tenDegrees = 10.0f * Pi / 180.0f;
    struct Case
    {
        float radius;
        bool moved;
        float delta;
        bool directionFollows;
        float velocityAfter;
    };
    const Case cases[] = {
        {0.31f, true, tenDegrees, true, 0.3f * tenDegrees / 0.1f + 0.7f},
        {0.9f, true, tenDegrees, true, 0.3f * tenDegrees / 0.1f + 0.7f},
        {0.3f, false, 0.0f, true, 0.9f},   // brakes only
        {0.05f, false, 0.0f, true, 0.9f},  // brakes only
        {0.005f, false, 0.0f, false, 1.0f} // nothing
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.radius);
        TouchpadWheel wheel;
        wheel.m_stepCount[0] = 25;
        wheel.m_wrapAround = true;
        wheel.m_velocity[0] = 1.0f;
        PlaceFinger(wheel, tenDegrees, c.radius);
        wheel.Update(m_hand, 0.1f);
        EXPECT_EQ(wheel.m_moved, c.moved);
        EXPECT_NEAR(wheel.m_delta, c.delta, 1e-5f);
        EXPECT_NEAR(wheel.m_position[0], c.delta, 1e-5f);
        EXPECT_NEAR(wheel.m_velocity[0], c.velocityAfter, 1e-4f);
        const glm::vec2 expected = c.directionFollows ? glm::vec2(std::cos(tenDegrees), std::sin(tenDegrees))
                                                      : glm::vec2(1.0f, 0.0f);
        EXPECT_NEAR(wheel.m_lastDirection.x, expected.x, 1e-5f);
        EXPECT_NEAR(wheel.m_lastDirection.y, expected.y, 1e-5f);
    }
}

TEST_F(TouchpadWheelTest, WrapsAroundTwentyFiveStepsAndClampsWithoutWrap)
{
    struct Case
    {
        bool wrap;
        float startSteps;
        float turnSteps;
        int step;
        float endSteps;
    };
    const Case cases[] = {
        {true, 0.5f, -1.0f, 24, 24.5f}, // below step 0
        {true, 24.5f, 1.0f, 0, 0.5f},   // past step 24
        {true, 12.5f, 1.0f, 13, 13.5f},
        {false, 0.5f, -1.0f, 0, 0.0f},
        {false, 24.5f, 1.0f, 24, 24.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.wrap << " " << c.startSteps << " " << c.turnSteps);
        TouchpadWheel wheel;
        wheel.m_stepCount[0] = 25;
        wheel.m_wrapAround = c.wrap;
        wheel.m_position[0] = c.startSteps * Step(25);
        PlaceFinger(wheel, c.turnSteps * Step(25));
        wheel.Update(m_hand, 0.1f);
        EXPECT_EQ(wheel.m_currentStep[0], c.step);
        EXPECT_NEAR(wheel.m_position[0] / Step(25), c.endSteps, 1e-4f);
    }

    // A position of -0.1 steps becomes 24.9 steps.
    TouchpadWheel wheel;
    wheel.m_stepCount[0] = 25;
    wheel.m_wrapAround = true;
    wheel.m_position[0] = -0.1f * Step(25);
    wheel.Update(m_hand, 0.0f);
    EXPECT_NEAR(wheel.m_position[0] / Step(25), 24.9f, 1e-4f);
    EXPECT_EQ(wheel.m_currentStep[0], 24);
}

TEST_F(TouchpadWheelTest, AtTheLastStepTheGlideIsClampedBackAndTheStepStays)
{
    TouchpadWheel wheel;
    wheel.m_stepCount[0] = 25;
    wheel.m_position[0] = 30.0f * Step(25);
    for (int frame = 0; frame < 20; ++frame)
    {
        wheel.Update(m_hand, 0.1f);
        EXPECT_EQ(wheel.m_currentStep[0], 24);
        EXPECT_LE(wheel.m_position[0], 24.0f * Step(25) + 2.0f * 0.1f + 1e-5f);
    }
    EXPECT_EQ(Pulses(), 1u) << "one change, from 0 to 24";
}

TEST_F(TouchpadWheelTest, ALiftedThumbGlidesToTheMiddleOfTheStepAndRestsThere)
{
    // At 90 frames a second one glide (0.022 rad) is wider than the dead band (0.005 rad at
    // 25 steps): the glide ends at the middle instead of passing it.
    for (const float dt : {0.001f, 0.011f, 0.1f})
        for (const float start : {3.2f, 3.8f})
        {
            SCOPED_TRACE(testing::Message() << dt << " " << start);
            TouchpadWheel wheel;
            wheel.m_stepCount[0] = 25;
            wheel.m_wrapAround = true;
            wheel.m_position[0] = start * Step(25);
            float previous = start;
            for (int frame = 0; frame < 2000; ++frame)
            {
                wheel.Update(m_hand, dt);
                const float now = wheel.m_position[0] / Step(25);
                // Always towards the middle, never past the dead band on the other side.
                if (start < 3.5f)
                    EXPECT_GE(now, previous - 1e-5f);
                else
                    EXPECT_LE(now, previous + 1e-5f);
                previous = now;
            }
            EXPECT_GE(previous, 3.49f);
            EXPECT_LE(previous, 3.51f);
            EXPECT_EQ(wheel.m_currentStep[0], 3);
        }
}

TEST_F(TouchpadWheelTest, EveryStepChangeGivesOnePulseAndNoneWithoutAController)
{
    TouchpadWheel wheel;
    wheel.m_stepCount[0] = 25;
    wheel.m_wrapAround = true;
    wheel.m_position[0] = 0.5f * Step(25);
    for (int turn = 1; turn <= 3; ++turn)
    {
        PlaceFinger(wheel, Step(25));
        wheel.Update(m_hand, 0.1f);
        EXPECT_EQ(wheel.m_currentStep[0], turn);
        ASSERT_EQ(Pulses(), size_t(turn));
        const ScriptedDevice::HapticPulse& pulse = m_device.GetHapticLog().back();
        EXPECT_TRUE(pulse.rightHand);
        EXPECT_EQ(pulse.axis, 0);
        EXPECT_EQ(pulse.microseconds, 500);
    }
    PlaceFinger(wheel, 0.3f * Step(25));
    wheel.Update(m_hand, 0.1f);
    EXPECT_EQ(Pulses(), 3u) << "a turn within the step";

    wheel.m_touching = false;
    wheel.m_position[0] = 10.5f * Step(25);
    wheel.Update(nullptr, 0.1f);
    EXPECT_EQ(wheel.m_currentStep[0], 3) << "no controller: no report";
    EXPECT_EQ(Pulses(), 3u);
    wheel.Update(m_hand, 0.0f);
    EXPECT_EQ(wheel.m_currentStep[0], 10);
    EXPECT_EQ(Pulses(), 4u);
}

TEST_F(TouchpadWheelTest, BrokenFrameTimesAndAnglesLeaveAFiniteWheel)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float dt : {0.0f, -0.1f, nan, std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(dt);
        TouchpadWheel wheel;
        wheel.m_stepCount[0] = 25;
        wheel.m_wrapAround = true;
        wheel.m_inertia[0] = true;
        wheel.m_velocity[0] = 2.0f;
        wheel.m_position[0] = 5.5f * Step(25);
        PlaceFinger(wheel, 0.5f * Step(25));
        wheel.Update(m_hand, dt);
        EXPECT_FLOAT_EQ(wheel.m_velocity[0], 2.0f) << "the velocity is kept";
        EXPECT_NEAR(wheel.m_position[0] / Step(25), 6.0f, 1e-4f);
        wheel.m_touching = false;
        wheel.Update(m_hand, dt);
        EXPECT_NEAR(wheel.m_position[0] / Step(25), 6.0f, 1e-4f) << "no inertia or glide without time";
        EXPECT_EQ(wheel.m_currentStep[0], 6);
    }

    // A last direction a rounding past unit length puts the sine past 1.
    TouchpadWheel wheel;
    wheel.m_stepCount[0] = 4;
    wheel.m_wrapAround = true;
    wheel.m_position[0] = 0.2f * Step(4);
    wheel.m_touching = true;
    wheel.m_lastDirection = glm::vec2(0.0f, -1.0000002f);
    m_device.SetAxis(true, 0, glm::vec2(0.5f, 0.0f));
    wheel.Update(m_hand, 0.1f);
    EXPECT_NEAR(wheel.m_delta, Pi / 2.0f, 1e-6f);
    EXPECT_TRUE(std::isfinite(wheel.m_position[0]));
    EXPECT_EQ(wheel.m_currentStep[0], 1);

    // A position that is no longer a number returns to the middle of the last step.
    wheel.m_touching = false;
    wheel.m_position[0] = nan;
    wheel.m_velocity[0] = nan;
    wheel.Update(m_hand, 0.1f);
    EXPECT_NEAR(wheel.m_position[0] / Step(4), 1.5f, 1e-4f);
    EXPECT_EQ(wheel.m_velocity[0], 0.0f);
    EXPECT_EQ(wheel.m_currentStep[0], 1);

    // An unconfigured wheel (no steps) reports nothing and stays finite.
    TouchpadWheel bare;
    PlaceFinger(bare, 0.2f);
    bare.Update(m_hand, 0.1f);
    EXPECT_EQ(bare.m_currentStep[0], 0);
    EXPECT_NEAR(bare.m_position[0], 0.2f, 1e-5f);
}

TEST_F(TouchpadWheelTest, TwoFacesKeepTheirOwnFieldsAndTheFingerChangesFaceHalfwayThroughTheFlip)
{
    // The thickness wheel of a decorating tool: face 0 of 4 steps with inertia, face 1 of 50
    // steps starting in the middle of step 25, no wrap, flipping to face 1.
    TouchpadWheel wheel;
    wheel.m_stepCount[0] = 4;
    wheel.m_stepCount[1] = 50;
    wheel.m_position[1] = 160.22124f / 50.0f;
    wheel.m_inertia[0] = true;
    wheel.m_inertia[1] = false;
    wheel.m_wrapAround = false;
    wheel.m_targetIndex = (wheel.m_activeIndex + 1) % 2;

    wheel.Update(m_hand, 0.01f);
    EXPECT_EQ(wheel.m_currentStep[1], 25);
    EXPECT_EQ(wheel.m_currentStep[0], 0);
    EXPECT_EQ(Pulses(), 1u) << "face 1 from step 0 to 25";
    for (int update = 2; update <= 16; ++update)
    {
        EXPECT_EQ(wheel.m_activeIndex, 0) << update;
        wheel.Update(m_hand, 0.01f);
    }
    EXPECT_EQ(wheel.m_activeIndex, 1) << "the sixteenth update crosses pi/2";
    EXPECT_NEAR(wheel.m_flipAngle, 1.6f, 1e-5f);
    for (int update = 0; update < 30; ++update)
        wheel.Update(m_hand, 0.01f);
    EXPECT_FLOAT_EQ(wheel.m_flipAngle, Pi);

    // The finger now turns face 1 only; face 0 and its velocity stay.
    const float face0 = wheel.m_position[0];
    wheel.m_velocity[0] = 0.0f;
    for (int turn = 0; turn < 40; ++turn)
    {
        PlaceFinger(wheel, -Step(50));
        wheel.Update(m_hand, 0.01f);
    }
    EXPECT_EQ(wheel.m_currentStep[1], 0) << "clamped at step 0";
    EXPECT_FLOAT_EQ(wheel.m_position[0], face0);
    EXPECT_EQ(wheel.m_velocity[0], 0.0f);
    EXPECT_LT(wheel.m_velocity[1], 0.0f);
    for (int turn = 0; turn < 60; ++turn)
    {
        PlaceFinger(wheel, Step(50));
        wheel.Update(m_hand, 0.01f);
    }
    EXPECT_EQ(wheel.m_currentStep[1], 49) << "clamped at step 49";

    // A negative target counts as even: the flip returns to 0 and face 0 takes the finger.
    wheel.m_touching = false;
    wheel.m_targetIndex = -1;
    for (int update = 0; update < 40; ++update)
        wheel.Update(m_hand, 0.01f);
    EXPECT_EQ(wheel.m_flipAngle, 0.0f);
    EXPECT_EQ(wheel.m_activeIndex, -1);
    EXPECT_EQ(wheel.ActiveFace(), 0);
    const float face1 = wheel.m_position[1];
    PlaceFinger(wheel, Step(4) * 0.25f);
    wheel.Update(m_hand, 0.01f);
    EXPECT_NEAR(wheel.m_position[1], face1, 2.5f * 0.01f) << "face 1 only clamped back from its glide";
    EXPECT_EQ(wheel.m_currentStep[1], 49);
    EXPECT_GT(wheel.m_delta, 0.0f);
}

} // namespace
