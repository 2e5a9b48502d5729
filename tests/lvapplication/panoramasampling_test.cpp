// The panorama's sampling table against an independent model of the six face cameras:
// each output pixel's direction, projected into the face the table names, must land on the
// table's pixel, and that face must be the one the direction points into.

#include <gtest/gtest.h>

#include <cmath>

#include <glm/glm.hpp>

#include "lvapplication/panoramasampling.h"

namespace
{

// A face camera: its viewing direction and the directions of its picture's columns (right)
// and rows (up), in the viewer's frame of forward f, right r and up u. A camera turned to a
// side keeps the head's up; looking up, the picture's top is behind the viewer; looking down,
// it is ahead.
struct FaceCamera
{
    glm::dvec3 direction;
    glm::dvec3 right;
    glm::dvec3 up;
};

const glm::dvec3 F(1, 0, 0);
const glm::dvec3 R(0, 0, 1);
const glm::dvec3 U(0, 1, 0);

FaceCamera Camera(int face)
{
    switch (face)
    {
    case 0: return {-U, R, F};  // down
    case 1: return {-R, F, U};  // left
    case 2: return {F, R, U};   // front
    case 3: return {R, -F, U};  // right
    case 4: return {-F, -R, U}; // back
    default: return {U, R, -F}; // up
    }
}

// The output pixel's direction in the viewer's frame.
glm::dvec3 Direction(int column, int row, int width, int height, bool halfTurn)
{
    const double pi = 3.14159265358979323846;
    const double longitude = (2.0 * column / width - 1.0) * (halfTurn ? pi / 2.0 : pi);
    const double latitude = (2.0 * row / height - 1.0) * pi / 2.0;
    return std::cos(latitude) * std::cos(longitude) * F + std::cos(latitude) * std::sin(longitude) * R +
           std::sin(latitude) * U;
}

} // namespace

TEST(PanoramaSampling, SizesOfBothLayouts)
{
    EXPECT_TRUE(BuildPanoramaTable(0, false).samples.empty());
    EXPECT_TRUE(BuildPanoramaTable(-3, true).samples.empty());
    const PanoramaTable full = BuildPanoramaTable(16, false);
    EXPECT_EQ(full.width, 64);
    EXPECT_EQ(full.height, 32);
    EXPECT_EQ(full.samples.size(), 64u * 32u);
    const PanoramaTable half = BuildPanoramaTable(16, true);
    EXPECT_EQ(half.width, 32);
    EXPECT_EQ(half.height, 32);
}

TEST(PanoramaSampling, EveryPixelSamplesTheFaceItsDirectionPointsInto)
{
    for (const bool halfTurn : {false, true})
    {
        for (const int n : {8, 33, 64})
        {
            SCOPED_TRACE(testing::Message() << "n " << n << (halfTurn ? " half turn" : " full turn"));
            const PanoramaTable table = BuildPanoramaTable(n, halfTurn);
            const double h = n / 2.0;
            int checked = 0;
            for (int j = 0; j < table.width; ++j)
            {
                for (int k = 0; k < table.height; ++k)
                {
                    const PanoramaSample& sample = table.At(j, k);
                    ASSERT_GE(sample.face, 0);
                    ASSERT_LE(sample.face, 5);
                    // Inside its face, always.
                    ASSERT_GE(sample.u, 0.0);
                    ASSERT_GE(sample.v, 0.0);
                    ASSERT_LT(int(sample.u), n);
                    ASSERT_LT(int(sample.v), n);

                    const glm::dvec3 d = Direction(j, k, table.width, table.height, halfTurn);
                    // The face the direction points into, where no other face is nearly as close.
                    const double along[6] = {-d.y, -d.z, d.x, d.z, -d.x, d.y};
                    int best = 0;
                    for (int face = 1; face < 6; ++face)
                        if (along[face] > along[best])
                            best = face;
                    double second = -2.0;
                    for (int face = 0; face < 6; ++face)
                        if (face != best)
                            second = std::max(second, along[face]);
                    if (along[best] - second > 0.02)
                    {
                        ASSERT_EQ(sample.face, best) << "column " << j << " row " << k;
                    }

                    // The direction projected into the named face's picture.
                    const FaceCamera camera = Camera(sample.face);
                    const double depth = glm::dot(d, camera.direction);
                    ASSERT_GT(depth, 0.0) << "column " << j << " row " << k;
                    const double u = std::clamp(h + h * glm::dot(d, camera.right) / depth, 0.0, n - 1.0);
                    const double v = std::clamp(h + h * glm::dot(d, camera.up) / depth, 0.0, n - 1.0);
                    ASSERT_NEAR(sample.u, u, 1e-6) << "column " << j << " row " << k;
                    ASSERT_NEAR(sample.v, v, 1e-6) << "column " << j << " row " << k;
                    ++checked;
                }
            }
            EXPECT_EQ(checked, table.width * table.height);
        }
    }
}
