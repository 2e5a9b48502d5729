#pragma once
// Component-wise comparison of glm vectors for the camera and world-transform tests.

#include <gtest/gtest.h>

#include <glm/vec3.hpp>

namespace LvTest
{

constexpr float kVecEps = 1e-5f;

inline void ExpectVec3Near(const glm::vec3& actual, const glm::vec3& expected, float eps = kVecEps)
{
    EXPECT_NEAR(actual.x, expected.x, eps);
    EXPECT_NEAR(actual.y, expected.y, eps);
    EXPECT_NEAR(actual.z, expected.z, eps);
}

} // namespace LvTest
