// The downcasts from a scene project to its volume kinds.

#include <gtest/gtest.h>

#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"

TEST(BaseProjectTest, ToVoxelProjectFindsOnlyVolumeProjects)
{
    BaseProject plain;
    VoxelProject volume(true);
    EXPECT_EQ(BaseProject::ToVoxelProject(nullptr), nullptr);
    EXPECT_EQ(BaseProject::ToVoxelProject(&plain), nullptr);
    EXPECT_EQ(BaseProject::ToVoxelProject(&volume), &volume);
    EXPECT_EQ(BaseProject::ToSparseVoxelProject(&volume), nullptr);
    EXPECT_EQ(BaseProject::ToSparseVoxelProject(nullptr), nullptr);
    EXPECT_TRUE(volume.GetIsAttached());
    EXPECT_FALSE(plain.GetIsAttached());
}
