// The structure estimate of assisted placement on small generated images: the centre and the
// radius of disks, a saturated disk, a black patch and a disk at the edge.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "toolchain/components/swctool/structureestimate.h"

namespace
{

constexpr int SIZE = 512;

std::vector<uint8_t> Disk(double cx, double cy, double radius, uint8_t value)
{
    std::vector<uint8_t> image(size_t(SIZE) * SIZE, 0);
    for (int j = 0; j < SIZE; ++j)
        for (int i = 0; i < SIZE; ++i)
            if (std::hypot(i - cx, j - cy) <= radius)
                image[size_t(j) * SIZE + size_t(i)] = value;
    return image;
}

// The radius of a uniform disk with the second moment of rings 1..n - 1 all at one level:
// sqrt(2 sum r^3 / sum r), written out independently of the estimate's ring walk.
double UniformRingRadius(int n)
{
    double moment = 0.0, weight = 0.0;
    for (int r = 1; r < n; ++r)
    {
        moment += double(r) * r * r;
        weight += r;
    }
    return std::sqrt(2.0 * moment / weight);
}

TEST(StructureEstimateTest, DisksBlackAndSaturatedPatches)
{
    struct Case
    {
        const char* name;
        double cx, cy, radius;
        uint8_t value;
        int centreX, centreY; // expected, within one pixel; -1: the mean of the lit pixels
        bool finite;
        double expectedRadius; // pixels, within one pixel when finite
    };
    const Case cases[] = {
        {"disk of 200, radius 40, centred", 256, 256, 40, 200, 256, 256, true, UniformRingRadius(40)},
        {"disk of 90, radius 12, off centre", 100, 300, 12, 90, 100, 300, true, UniformRingRadius(12)},
        {"saturated disk: no ring level", 256, 256, 40, 255, 256, 256, false, 0.0},
        {"black patch: the centre and five pixels", 0, 0, -1, 0, 256, 256, true, 5.0},
        {"disk cut by the right edge", 505, 256, 30, 180, -1, 256, true, 0.0},
    };
    StructureScratch scratch;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> image = Disk(c.cx, c.cy, c.radius, c.value);
        const StructureEstimate estimate = EstimateStructure(image.data(), SIZE, SIZE, scratch);
        double meanX = 0.0, lit = 0.0;
        for (size_t k = 0; k < image.size(); ++k)
            if (image[k] != 0)
            {
                meanX += double(k % SIZE);
                lit += 1.0;
            }
        EXPECT_NEAR(estimate.centreX, c.centreX >= 0 ? double(c.centreX) : meanX / lit, 1.0);
        EXPECT_NEAR(estimate.centreY, c.centreY, 1);
        EXPECT_EQ(estimate.finite, c.finite);
        EXPECT_EQ(std::isfinite(estimate.radius), c.finite);
        if (c.finite && c.expectedRadius > 0.0)
        {
            EXPECT_NEAR(estimate.radius, c.expectedRadius, 1.0);
        }
    }
}

TEST(StructureEstimateTest, RingsMostlyZeroOrSaturatedGetNoLevelButWeighInTheCentre)
{
    // A grey disk of radius 20 on the left, a saturated dot far right: the dot moves the centre
    // (255 weighs 255^4) although it never sets a level.
    std::vector<uint8_t> image = Disk(150, 256, 20, 100);
    for (int j = 250; j < 262; ++j)
        for (int i = 450; i < 462; ++i)
            image[size_t(j) * SIZE + size_t(i)] = 255;
    StructureScratch scratch;
    const StructureEstimate estimate = EstimateStructure(image.data(), SIZE, SIZE, scratch);
    // Weights: 144 pixels of 255^4 against 1257 of 100^4.
    const double w255 = 144.0 * std::pow(255.0, 4), w100 = 1257.0 * std::pow(100.0, 4);
    const double expected = (w255 * 455.5 + w100 * 150.0) / (w255 + w100);
    EXPECT_NEAR(estimate.centreX, expected, 2.0);
}

} // namespace
