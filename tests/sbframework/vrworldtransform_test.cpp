/*
 * Checks the transform that carries tracking-space points into the scene by a turn about +z
 * followed by a translation, and the timed animation of both. The first tests set rotation and
 * position directly and compare points, matrices, poses and the eye and head positions with
 * hand-worked or glm results. The later ones start an animation, step it with Update in seconds
 * and read the values back. Position and rotation share one timer that runs for 100 ms, so
 * starting one animation also affects the other. No state passes between tests, as each builds its
 * own transform.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "expectvec3.h"
#include "sbframework/vrworldtransform.h"

namespace
{

constexpr float kEps = LvTest::kVecEps;
using LvTest::ExpectVec3Near;

} // namespace

TEST(VRWorldTransform, QuarterTurnAndTranslationPlaceTrackingPointsInTheScene)
{
    SB::VRWorldTransform transform;
    transform.SetRotation(glm::half_pi<float>());
    transform.SetPosition({10.0f, 0.0f, 0.0f});
    ExpectVec3Near(transform.TransformPoint({1.0f, 0.0f, 0.0f}), {10.0f, 1.0f, 0.0f});
    // Heights are untouched by a turn about +z.
    ExpectVec3Near(transform.TransformPoint({0.0f, 1.0f, 2.0f}), {9.0f, 0.0f, 2.0f});
    // The inverse has to take the translation off before turning back: (10,1,0) becomes (0,1,0),
    // then (1,0,0). The other order would give (-9,-10,0).
    ExpectVec3Near(transform.InverseTransformPoint({10.0f, 1.0f, 0.0f}), {1.0f, 0.0f, 0.0f});
}

TEST(VRWorldTransform, InverseTransformPointUndoesTransformPoint)
{
    SB::VRWorldTransform transform;
    // Covers no turn, a negative angle, one just short of pi and one beyond a full turn.
    const float angles[] = {0.0f, 0.3f, -2.0f, 3.1f, 7.5f};
    const glm::vec3 translations[] = {{0, 0, 0}, {5, -3, 2}, {-100, 40, 0.5f}};
    const glm::vec3 point(1.5f, -2.25f, 0.75f);
    for (float angle : angles)
    {
        for (const glm::vec3& translation : translations)
        {
            transform.SetRotation(angle);
            transform.SetPosition(translation);
            // Near 100 floats lie about 7.6e-6 apart, so adding and removing the largest
            // translation costs the point some low digits; hence the explicit tolerance.
            ExpectVec3Near(transform.InverseTransformPoint(transform.TransformPoint(point)), point, 1e-4f);
        }
    }
}

TEST(VRWorldTransform, MatrixOperationsCarryOrientationOnly)
{
    SB::VRWorldTransform transform;
    transform.SetRotation(0.7f);
    // A non-zero position makes the comparison below meaningful: a translation leaking into the
    // matrix would show up in column 3.
    transform.SetPosition({3.0f, 4.0f, 5.0f});
    const glm::mat4 rotation = glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 0, 1));

    // With the identity eye the world eye matrix is M alone: T is not in it.
    const glm::mat4 worldEye = transform.GetWorldEyeMatrix();
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(worldEye[c][r], rotation[c][r], kEps) << c << "," << r;

    const glm::mat4 m = glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(1, 0, 0));
    const glm::mat4 back = transform.InverseTransformMatrix(transform.TransformMatrix(m));
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(back[c][r], m[c][r], kEps);

    // A pose: orientation turned by M, translation at the transformed position.
    const glm::mat4 pose = transform.TransformPose(m, {1.0f, 0.0f, 0.0f});
    ExpectVec3Near(glm::vec3(pose[3]), transform.TransformPoint({1.0f, 0.0f, 0.0f}));
    // glm matrices are indexed by column. Column 1 is used because m, a turn about x, leaves
    // column 0 at (1,0,0), which would not show whether m was applied.
    ExpectVec3Near(glm::vec3(pose[1]), glm::vec3(rotation * m[1]));
}

TEST(VRWorldTransform, EyeAndHeadPositionsGoThroughTheTransform)
{
    SB::VRWorldTransform transform;
    transform.SetRotation(glm::half_pi<float>());
    transform.SetPosition({1.0f, 2.0f, 3.0f});
    transform.SetEyePosition({1.0f, 0.0f, 1.7f});
    transform.SetHeadPosition({0.0f, 2.0f, 1.6f});
    // The eye offset (1,0,1.7) turns to (0,1,1.7) before (1,2,3) is added; the head offset
    // (0,2,1.6) likewise turns to (-2,0,1.6).
    ExpectVec3Near(transform.GetWorldEyePosition(), {1.0f, 3.0f, 4.7f});
    ExpectVec3Near(transform.GetWorldHeadPosition(), {-1.0f, 2.0f, 4.6f});
}

TEST(VRWorldTransform, MoveAnimationLandsOnTargetThenSwitchesOff)
{
    SB::VRWorldTransform transform;
    transform.SetPosition({0.0f, 0.0f, 0.0f});
    transform.AnimatePositionTo({10.0f, -4.0f, 2.0f});

    transform.Update(0.05f);
    ExpectVec3Near(transform.GetPosition(), {5.0f, -2.0f, 1.0f});
    EXPECT_TRUE(transform.IsAnimating());

    transform.Update(0.05f); // timer exactly 100: on the target, still running
    ExpectVec3Near(transform.GetPosition(), {10.0f, -4.0f, 2.0f});
    EXPECT_TRUE(transform.IsAnimating());

    transform.Update(0.05f); // past 100: switched off, still on the target
    ExpectVec3Near(transform.GetPosition(), {10.0f, -4.0f, 2.0f});
    EXPECT_FALSE(transform.IsAnimating());

    // Afterwards SetPosition is no longer overwritten.
    transform.SetPosition({1.0f, 1.0f, 1.0f});
    transform.Update(0.05f);
    ExpectVec3Near(transform.GetPosition(), {1.0f, 1.0f, 1.0f});
}

TEST(VRWorldTransform, TimerCountsWholeMillisecondsAndDropsFractions)
{
    SB::VRWorldTransform transform;
    // With a target of 100 over 100 ms, x reads directly as the milliseconds counted.
    transform.AnimatePositionTo({100.0f, 0.0f, 0.0f});
    transform.Update(0.0169f); // 16 ms, not 16.9
    EXPECT_NEAR(transform.GetPosition().x, 16.0f, kEps);
    transform.Update(0.0169f); // 32 ms: the dropped fractions are not carried
    EXPECT_NEAR(transform.GetPosition().x, 32.0f, kEps);
}

TEST(VRWorldTransform, TurnInterpolatesTheUnitVectorAlongTheChord)
{
    // Hand-computed: atan2(t sin 1, 1 + t (cos 1 - 1)).
    const struct
    {
        float seconds; // elapsed since the start
        // At t = 0.25 the vector is (0.8851, 0.2104), whose angle is 0.2334; interpolating the
        // angle itself would give 0.25.
        float angle;
    } cases[] = {{0.0f, 0.0f}, {0.025f, 0.2334f}, {0.05f, 0.5f}, {0.075f, 0.7666f}, {0.1f, 1.0f}};
    for (const auto& c : cases)
    {
        // A new transform for each case makes seconds the whole elapsed time.
        SB::VRWorldTransform transform;
        transform.AnimateRotationTo(1.0f);
        transform.Update(c.seconds);
        EXPECT_NEAR(transform.GetRotation(), c.angle, 1e-4f) << c.seconds;
        // The matrices follow the angle.
        ExpectVec3Near(transform.TransformPoint({1.0f, 0.0f, 0.0f}), {std::cos(c.angle), std::sin(c.angle), 0.0f},
                       1e-4f);
    }
}

TEST(VRWorldTransform, TurnBetweenOppositeAnglesDoesNotSweep)
{
    SB::VRWorldTransform transform;
    transform.AnimateRotationTo(glm::pi<float>());
    // The vector's x is 1 - 2t: 0.2 at 40 ms and -0.2 at 60 ms. The steps skip 50 ms, where the
    // vector shrinks to almost nothing and has no useful direction.
    transform.Update(0.04f);
    EXPECT_NEAR(transform.GetRotation(), 0.0f, 1e-4f);
    transform.Update(0.02f);
    // Past the middle the vector has flipped to the target side.
    EXPECT_NEAR(std::fabs(transform.GetRotation()), glm::pi<float>(), 1e-4f);
    transform.Update(0.04f);
    EXPECT_NEAR(std::fabs(transform.GetRotation()), glm::pi<float>(), 1e-4f);
}

TEST(VRWorldTransform, StartingATurnRestartsARunningMove)
{
    SB::VRWorldTransform transform;
    transform.AnimatePositionTo({10.0f, 0.0f, 0.0f});
    transform.Update(0.08f);
    EXPECT_NEAR(transform.GetPosition().x, 8.0f, kEps);

    // The shared timer restarts: the move keeps its start and target and runs again.
    transform.AnimateRotationTo(1.0f);
    transform.Update(0.01f);
    // A timer that ran on would give 9, and a move restarted from the current position 8.2.
    EXPECT_NEAR(transform.GetPosition().x, 1.0f, kEps);
    transform.Update(0.09f);
    EXPECT_NEAR(transform.GetPosition().x, 10.0f, kEps);
    EXPECT_NEAR(transform.GetRotation(), 1.0f, 1e-4f);
}

TEST(VRWorldTransform, StopAnimationKeepsTheLastUpdatedValues)
{
    SB::VRWorldTransform transform;
    transform.AnimatePositionTo({10.0f, 0.0f, 0.0f});
    transform.AnimateRotationTo(1.0f);
    transform.Update(0.05f);
    transform.StopAnimation();
    EXPECT_FALSE(transform.IsAnimating());
    // Had the timer kept running, this step would reach 100 ms and put both values on their
    // targets, 10 and 1.
    transform.Update(0.05f);
    EXPECT_NEAR(transform.GetPosition().x, 5.0f, kEps);
    EXPECT_NEAR(transform.GetRotation(), 0.5f, 1e-4f);
}
