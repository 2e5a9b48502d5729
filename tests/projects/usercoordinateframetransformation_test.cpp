// The placement of a project in the room: the matrices built from the parts, the decomposition
// of matrices that peers send, the reset into the unit cube, mirror mode and the refused
// scales.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "projects/usercoordinateframetransformation.h"

namespace
{

void ExpectMatrixNear(const glm::mat4& got, const glm::mat4& want, float tolerance = 1e-5f)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(got[c][r], want[c][r], tolerance) << "column " << c << " row " << r;
}

void ExpectVecNear(const glm::vec3& got, const glm::vec3& want, float tolerance = 1e-5f)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// A quarter turn about z, written out: x goes to y, y to -x.
const glm::mat4 QuarterTurnZ(glm::vec4(0, 1, 0, 0), glm::vec4(-1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, 0, 0, 1));

} // namespace

TEST(UserCoordinateFrameTransformationTest, StartsAsTheIdentityWithAUnitBox)
{
    UserCoordinateFrameTransformation t;
    ExpectMatrixNear(t.GetCorrectedTransform(), glm::mat4(1.0f));
    ExpectVecNear(t.GetBoundingBox().min, glm::vec3(-1.0f));
    ExpectVecNear(t.GetBoundingBox().max, glm::vec3(1.0f));
    EXPECT_FLOAT_EQ(t.GetScale(), 1.0f);
}

TEST(UserCoordinateFrameTransformationTest, PartsComposeTranslationRotationScaleThenCorrection)
{
    UserCoordinateFrameTransformation t;
    t.SetPosition(glm::vec3(1, 2, 3));
    t.SetRotation(QuarterTurnZ);
    t.SetUniformScale(2.0f);
    t.SetCorrectionScale(glm::vec3(1, 1, 3));
    // Local (1, 0, 1): corrected (1, 0, 3), scaled (2, 0, 6), turned (0, 2, 6), moved (1, 4, 9).
    ExpectVecNear(t.LocalToWorld(glm::vec3(1, 0, 1)), glm::vec3(1, 4, 9));
    ExpectVecNear(t.WorldToLocal(glm::vec3(1, 4, 9)), glm::vec3(1, 0, 1));
    // A world length of 2 is one local unit along x (scale 2, correction 1 on x).
    EXPECT_NEAR(t.WorldLengthToLocal(2.0f), 1.0f, 1e-5f);
    ExpectVecNear(t.GetPosition(), glm::vec3(1, 2, 3));
}

TEST(UserCoordinateFrameTransformationTest, SetTransformRoundTripsTranslationRotationAndUniformScale)
{
    UserCoordinateFrameTransformation t;
    const glm::mat4 g = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, -2.0f, 1.0f)) *
                        glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1, 2, 3))) *
                        glm::scale(glm::mat4(1.0f), glm::vec3(0.01f));
    t.SetTransform(g);
    ExpectMatrixNear(t.GetTransform(), g);
    EXPECT_NEAR(t.GetScale(), 0.01f, 1e-7f);
}

TEST(UserCoordinateFrameTransformationTest, PositionInMirrorModeIsTheWorldPosition)
{
    UserCoordinateFrameTransformation t;
    EXPECT_TRUE(t.SetMirrorMode(true));
    t.SetPosition(glm::vec3(4, 5, 6));
    ExpectVecNear(t.GetPosition(), glm::vec3(4, 5, 6));
    ExpectVecNear(glm::vec3(t.GetTransform()[3]), glm::vec3(4, 5, 6));
}

TEST(UserCoordinateFrameTransformationTest, ResetFitsTheBoxIntoAUnitCubeInFrontOfTheRoom)
{
    UserCoordinateFrameTransformation t;
    t.SetBoundingBox({glm::vec3(-50, -100, -25), glm::vec3(50, 100, 25)});
    t.Reset();
    EXPECT_FLOAT_EQ(t.GetScale(), 0.005f);
    ExpectVecNear(t.GetPosition(), glm::vec3(0, 0, 1.2f));
    EXPECT_FLOAT_EQ(t.GetUnitScale(), 0.005f);

    // An empty box gives 0.01.
    UserCoordinateFrameTransformation empty;
    empty.SetBoundingBox({glm::vec3(0.0f), glm::vec3(0.0f)});
    empty.Reset();
    EXPECT_FLOAT_EQ(empty.GetScale(), 0.01f);
    EXPECT_FLOAT_EQ(empty.GetUnitScale(), 0.01f);
}

TEST(UserCoordinateFrameTransformationTest, MirrorModeChangesResetThePlacementAndLiftTheVolume)
{
    UserCoordinateFrameTransformation t;
    t.SetBoundingBox({glm::vec3(-1.0f), glm::vec3(1.0f)});
    t.SetPosition(glm::vec3(7, 7, 7));
    EXPECT_TRUE(t.SetMirrorMode(true));
    ExpectVecNear(t.GetOffset(), glm::vec3(0, 0.3f, 1.3f));
    ExpectVecNear(t.GetPosition(), glm::vec3(0, 0.3f, 1.3f));
    EXPECT_FALSE(t.SetMirrorMode(true));
    t.SetPosition(glm::vec3(7, 7, 7));
    EXPECT_TRUE(t.SetMirrorMode(false));
    ExpectVecNear(t.GetPosition(), glm::vec3(0, 0, 1.2f));

    // Mirror mode: a placement whose model matrix puts the box bottom at z = 0.5 is lifted by
    // 0.3, so that the bottom sits at 0.8.
    UserCoordinateFrameTransformation m;
    m.SetBoundingBox({glm::vec3(-1.0f), glm::vec3(1.0f)});
    m.SetMirrorMode(true); // offset (0, 0.3, 1.3)
    // Placement: translate z by -0.7, scale 0.1: lowest corner z = 1.3 - 0.7 - 0.1 = 0.5.
    const glm::mat4 placement =
        glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -0.7f)) * glm::scale(glm::mat4(1.0f), glm::vec3(0.1f));
    m.SetLocalTransform(placement);
    EXPECT_NEAR(m.GetLocalTransform()[3][2], -0.4f, 1e-5f);
    // Outside mirror mode the same matrix is stored as it comes.
    UserCoordinateFrameTransformation plain;
    plain.SetLocalTransform(placement);
    ExpectMatrixNear(plain.GetLocalTransform(), placement);
}

TEST(UserCoordinateFrameTransformationTest, ZeroOrBrokenScalesAreIgnored)
{
    const float bad[] = {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    for (float s : bad)
    {
        UserCoordinateFrameTransformation t;
        t.SetUniformScale(0.5f);
        t.SetUniformScale(s);
        EXPECT_FLOAT_EQ(t.GetScale(), 0.5f) << s;
        if (s < 0.0f)
            continue; // a mirrored matrix decomposes with a positive scale
        // A peer's matrix with scale s changes nothing either.
        const glm::mat4 before = t.GetLocalTransform();
        t.SetLocalTransform(glm::scale(glm::mat4(1.0f), glm::vec3(s)));
        ExpectMatrixNear(t.GetLocalTransform(), before);
        t.SetTransform(glm::mat4(0.0f));
        ExpectMatrixNear(t.GetLocalTransform(), before);
        EXPECT_TRUE(std::isfinite(t.GetInverseCorrectedTransform()[0][0]));
    }
}
