#include <gtest/gtest.h>

#include <glm/vec3.hpp>

#include "projectfileio/coordinateframe.h"

using ProjectIO::CoordinateFrame;

TEST(CoordinateFrame, PointsBetweenFrames)
{
    // Centre and physical units, the engine's own frame.
    const CoordinateFrame engine(glm::vec3(2, 2, 4), glm::vec3(100, 100, 50));
    struct Case
    {
        glm::vec3 point;
        int mode, units;
        glm::vec3 inEngine;
    };
    const Case cases[] = {
        {{0, 0, 0}, 1, 0, {-100, -100, -100}},                                      // corner, voxels
        {{50, 50, 25}, 1, 0, {0, 0, 0}},       {{10, 20, 30}, 0, 0, {20, 40, 120}}, // centre, voxels: scaled only
        {{10, 20, 30}, 1, 1, {-90, -80, -70}}, // corner, physical: shifted by half the extent in physical units
        {{10, 20, 30}, 0, 1, {10, 20, 30}},    // the same frame
        {{10, 20, 30}, 2, 1, {10, 20, 30}},    // an unknown origin mode shifts nothing
        {{10, 20, 30}, 1, 7, {-90, -80, -70}}, // an unknown units flag scales nothing (rule of equal units)
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(engine.ToCustomFrame(c.point, c.mode, c.units), c.inEngine) << c.mode << " " << c.units;
        if (c.units == 0 || c.units == 1)
        {
            EXPECT_EQ(engine.FromCustomFrame(c.inEngine, c.mode, c.units), c.point) << c.mode << " " << c.units;
        }
    }

    // A frame of voxels at the corner: the conversion out of it and back.
    CoordinateFrame corner(glm::vec3(2, 2, 4), glm::vec3(100, 100, 50));
    corner.SetOrigin(1);
    corner.SetUnits(0);
    EXPECT_EQ(corner.ToCustomFrame(glm::vec3(-100, -100, -100), 0, 1), glm::vec3(0, 0, 0));
    EXPECT_EQ(corner.FromCustomFrame(glm::vec3(0, 0, 0), 0, 1), glm::vec3(-100, -100, -100));
    corner.SetUnits(3);
    EXPECT_EQ(corner.ToCustomFrame(glm::vec3(1, 2, 3), 1, 1), glm::vec3(1, 2, 3));
}

TEST(CoordinateFrame, DefaultFrameChangesNothing)
{
    const CoordinateFrame frame;
    for (int mode = 0; mode <= 1; ++mode)
        for (int units = 0; units <= 1; ++units)
        {
            EXPECT_EQ(frame.ToCustomFrame(glm::vec3(3, -4, 5), mode, units), glm::vec3(3, -4, 5));
            EXPECT_EQ(frame.FromCustomFrame(glm::vec3(3, -4, 5), mode, units), glm::vec3(3, -4, 5));
            EXPECT_EQ(frame.ToCustomFrame(2.5f, units), 2.5f);
        }
}

TEST(CoordinateFrame, LengthsUseTheMeanVoxelSize)
{
    CoordinateFrame physical(glm::vec3(1, 2, 3), glm::vec3(10, 10, 10));
    EXPECT_FLOAT_EQ(physical.ToCustomFrame(3.0f, 0), 6.0f);   // voxels into physical
    EXPECT_FLOAT_EQ(physical.FromCustomFrame(6.0f, 0), 3.0f); // and back
    EXPECT_EQ(physical.ToCustomFrame(3.0f, 1), 3.0f);
    CoordinateFrame voxels = physical;
    voxels.SetUnits(0);
    EXPECT_FLOAT_EQ(voxels.ToCustomFrame(3.0f, 1), 1.5f); // physical into voxels
    EXPECT_FLOAT_EQ(voxels.FromCustomFrame(1.5f, 1), 3.0f);
    EXPECT_EQ(voxels.ToCustomFrame(3.0f, 5), 3.0f);
}
