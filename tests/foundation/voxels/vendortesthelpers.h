#pragma once
// Checks shared by the vendor reader tests: a block compared with the volume formula, and a
// conversion of a provider into a project compared level by level with the reference pyramid.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "conversiontesthelpers.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "projectfileio/projectio.h"

namespace VendorTest
{

// A volume of noise values.
inline ConversionTest::Volume MakeVolume(Raster::DataType type, glm::ivec3 size, int frames)
{
    ConversionTest::Volume volume;
    volume.type = type;
    volume.size = size;
    volume.frames = frames;
    volume.value = ConversionTest::Noise;
    return volume;
}

// The number of voxels of the block that differ from the volume at that offset and frame.
inline int Mismatches(const Raster& block, const ConversionTest::Volume& volume, glm::ivec3 offset, int frame)
{
    if (!block.Valid())
        return -1;
    const Raster expected = ConversionTest::ReadVolume(volume, offset, block.GetSize(), frame);
    if (expected.GetDataType() != block.GetDataType())
        return -2;
    const size_t row = size_t(block.GetSize().x) * block.GetBytesPerVoxel();
    int count = 0;
    for (int z = 0; z < block.GetSize().z; ++z)
        for (int y = 0; y < block.GetSize().y; ++y)
            count += std::memcmp(block.GetScanLinePtr(y, z), expected.GetScanLinePtr(y, z), row) != 0;
    return count;
}

// Every whole plane of every frame of the provider equals the volume.
inline void ExpectPlanes(DataProvider& provider, const ConversionTest::Volume& volume, const std::string& label)
{
    ASSERT_EQ(provider.GetSize(), volume.size) << label;
    ASSERT_EQ(provider.GetFrameCount(), volume.frames) << label;
    for (int f = 0; f < volume.frames; ++f)
        for (int z = 0; z < volume.size.z; ++z)
            EXPECT_EQ(Mismatches(provider.ReadBlock({0, 0, z}, {volume.size.x, volume.size.y, 1}, f), volume, {0, 0, z}, f),
                      0)
                << label << ": frame " << f << " slice " << z;
}

// Converts the provider into a new project in the folder and compares every block of every
// frame with the volume's reference pyramid.
inline void ExpectConversionEqual(DataProvider provider, const ConversionTest::Volume& volume,
                                  const std::filesystem::path& folder, const std::string& label)
{
    const uint64_t maxBlock = 4096;
    {
        ProjectIO::Project project = ProjectIO::CreateProject(folder, "converted");
        ConversionDriver driver;
        driver.SetMaxBlockSize(maxBlock);
        driver.SetInput(provider);
        driver.SetOutput(project);
        ConversionTest::RunBounded(driver);
        ASSERT_EQ(driver.GetError(), "") << label;
    }
    ProjectIO::Project project = ProjectIO::OpenProject(folder / "converted");
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID) << label;
    int height = 0;
    const glm::ivec3 blockSize = ConversionDriver::ComputeBlockSize(volume.size, maxBlock, height);
    ASSERT_EQ(project.GetFrameCount(), volume.frames) << label;
    for (int frame = 0; frame < volume.frames; ++frame)
        ConversionTest::ExpectPyramid(project, frame,
                                      ConversionTest::ReferencePyramid(volume, frame, blockSize, height, false),
                                      volume.ElementBytes(), label);
}

} // namespace VendorTest
