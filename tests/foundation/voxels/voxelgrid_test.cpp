// Block textures on a real driver: the format of every raster type, the data that arrives
// (32-bit channels as normalised 16 bits), the placeholder, and the video memory counted at
// upload and release.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/voxels/voxelgrid.h"
#include "octreetesthelpers.h"
#include "platform/videomemory.h"
#include "sbframework/sbgl/gl.h"

namespace
{

class VoxelGridTest : public OctreeTest::OctreeGLTest
{
protected:
    static GLint Level0(const VoxelGrid& grid, GLenum name)
    {
        grid.Bind(0);
        GLint value = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, name, &value);
        grid.Unbind();
        return value;
    }
    static GLint Parameter(const VoxelGrid& grid, GLenum name)
    {
        grid.Bind(0);
        GLint value = 0;
        glGetTexParameteriv(GL_TEXTURE_3D, name, &value);
        grid.Unbind();
        return value;
    }
};

} // namespace

TEST_F(VoxelGridTest, EveryRasterTypeGetsAFormatTheDriverAccepts)
{
    const struct
    {
        Raster::DataType type;
        GLenum internal;
        GLint swizzleBlue;
        GLint swizzleAlpha;
    } cases[] = {
        {Raster::R8, GL_R8, GL_RED, GL_ZERO},         {Raster::R16, GL_R16, GL_RED, GL_ZERO},
        {Raster::R32, GL_R16, GL_RED, GL_ZERO},       {Raster::RG8, GL_RG8, GL_ZERO, GL_ZERO},
        {Raster::RG16, GL_RG16, GL_ZERO, GL_ZERO},    {Raster::RG32, GL_RG16, GL_ZERO, GL_ZERO},
        {Raster::RGB8, GL_RGB8, GL_BLUE, GL_ZERO},    {Raster::RGB16, GL_RGB16, GL_BLUE, GL_ZERO},
        {Raster::RGB32, GL_RGB16, GL_BLUE, GL_ZERO},  {Raster::RGBA8, GL_RGBA8, GL_BLUE, GL_ALPHA},
        {Raster::RGBA16, GL_RGBA16, GL_BLUE, GL_ALPHA}, {Raster::RGBA32, GL_RGBA16, GL_BLUE, GL_ALPHA},
        {Raster::RF, GL_R32F, GL_RED, GL_ZERO},       {Raster::RGF, GL_RG32F, GL_ZERO, GL_ZERO},
        {Raster::RGBF, GL_RGB32F, GL_BLUE, GL_ZERO},  {Raster::RGBAF, GL_RGBA32F, GL_BLUE, GL_ALPHA},
        {Raster::RHF, GL_R16F, GL_RED, GL_ZERO},      {Raster::RGHF, GL_RG16F, GL_ZERO, GL_ZERO},
        {Raster::RGBHF, GL_RGB16F, GL_BLUE, GL_ZERO}, {Raster::RGBAHF, GL_RGBA16F, GL_BLUE, GL_ALPHA},
    };
    for (const auto& c : cases)
    {
        DrainGLErrors();
        VoxelGrid grid;
        grid.Create();
        grid.Upload(Raster::ConstructEmpty(c.type, glm::ivec3(5, 3, 2)));
        EXPECT_TRUE(DrainGLErrors().empty()) << "type " << int(c.type);
        EXPECT_EQ(Level0(grid, GL_TEXTURE_INTERNAL_FORMAT), GLint(c.internal)) << "type " << int(c.type);
        EXPECT_EQ(Level0(grid, GL_TEXTURE_WIDTH), 5) << "type " << int(c.type);
        EXPECT_EQ(Parameter(grid, GL_TEXTURE_SWIZZLE_B), c.swizzleBlue) << "type " << int(c.type);
        EXPECT_EQ(Parameter(grid, GL_TEXTURE_SWIZZLE_A), c.swizzleAlpha) << "type " << int(c.type);
        EXPECT_TRUE(grid.IsValid());
    }
}

TEST_F(VoxelGridTest, UnknownTypesMapToR8AndRastersWithoutVoxelsUploadThePlaceholder)
{
    const VoxelGrid::Format format = VoxelGrid::GetFormat(static_cast<Raster::DataType>(25));
    EXPECT_EQ(format.internalFormat, GLenum(GL_R8));
    EXPECT_EQ(format.pixelType, GLenum(GL_UNSIGNED_BYTE));
    // A raster of an unknown type holds no voxels (0 bytes each): reading 5 x 3 x 2 texels
    // from it would read past its bytes, so the grid stays empty.
    Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(5, 3, 2));
    raster.SetDataType(static_cast<Raster::DataType>(25));
    VoxelGrid grid;
    grid.Upload(raster);
    EXPECT_FALSE(grid.IsValid());
    grid.Upload(Raster());
    EXPECT_FALSE(grid.IsValid());
}

TEST_F(VoxelGridTest, ThirtyTwoBitChannelsArriveAsNormalisedSixteenBits)
{
    // Three voxels of R32 (rows padded to 4 bytes already): 0, the maximum and a half.
    Raster raster = Raster::ConstructEmpty(Raster::R32, glm::ivec3(3, 1, 1));
    const uint32_t words[3] = {0u, 0xFFFFFFFFu, 0x80000000u};
    std::memcpy(raster.GetData(), words, sizeof(words));
    VoxelGrid grid;
    grid.Upload(raster);
    std::vector<uint16_t> back(3, 7);
    grid.Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, back.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    grid.Unbind();
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[1], 65535);
    EXPECT_NEAR(back[2], 32768, 1);
}

TEST_F(VoxelGridTest, APlaceholderSizedBlockIsNotValidAndReleaseReturnsTheMemory)
{
    const uint64_t before = SB::Platform::GetHeldVideoMemory();
    VoxelGrid grid;
    grid.Create();
    EXPECT_FALSE(grid.IsValid());
    EXPECT_EQ(grid.GetHeldBytes(), 0u);
    grid.Upload(Raster::ConstructEmpty(Raster::R16, glm::ivec3(4)));
    EXPECT_FALSE(grid.IsValid()); // the size is the marker
    grid.Upload(Raster::ConstructEmpty(Raster::R16, glm::ivec3(16, 8, 4)));
    EXPECT_TRUE(grid.IsValid());
    EXPECT_EQ(grid.GetHeldBytes(), 16u * 8u * 4u * 2u);
    EXPECT_EQ(SB::Platform::GetHeldVideoMemory(), before + 1024);
    {
        // A copy shares the texture: its release is the grid's.
        VoxelGrid copy = grid;
        EXPECT_EQ(copy.GetTextureId(), grid.GetTextureId());
        copy.SetFrame(3);
        EXPECT_EQ(grid.GetFrame(), 0);
    }
    EXPECT_EQ(SB::Platform::GetHeldVideoMemory(), before + 1024);
    grid.Release();
    EXPECT_FALSE(grid.IsValid());
    EXPECT_EQ(grid.GetSize(), glm::ivec3(4));
    EXPECT_EQ(SB::Platform::GetHeldVideoMemory(), before);
    grid.Upload(Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(8)));
    EXPECT_EQ(SB::Platform::GetHeldVideoMemory(), before + 2048);
    grid = VoxelGrid();
    EXPECT_EQ(SB::Platform::GetHeldVideoMemory(), before);
}

TEST_F(VoxelGridTest, FilteringFollowsTheInterpolationSetting)
{
    VoxelGrid grid;
    ConfigManager::m_variables.SetBoolVariable("interpolateVoxels", true);
    grid.Upload(Raster::ConstructEmpty(Raster::R8, glm::ivec3(8)));
    EXPECT_EQ(Parameter(grid, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(Parameter(grid, GL_TEXTURE_WRAP_R), GL_CLAMP_TO_EDGE);
    ConfigManager::m_variables.SetBoolVariable("interpolateVoxels", false);
    grid.Upload(Raster::ConstructEmpty(Raster::R8, glm::ivec3(8)));
    EXPECT_EQ(Parameter(grid, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    // The caller's unpack alignment is left as it was.
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    grid.Upload(Raster::ConstructEmpty(Raster::R8, glm::ivec3(8)));
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

TEST_F(VoxelGridTest, UploadBytesGivesEachByteItsOwnNearestRedTexel)
{
    ConfigManager::m_variables.SetBoolVariable("interpolateVoxels", true);
    Raster raster = Raster::ConstructEmpty(Raster::RG16, glm::ivec3(6, 3, 2));
    std::vector<uint8_t> expected;
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
        {
            uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int i = 0; i < 6 * 4; ++i)
            {
                row[i] = uint8_t(i * 7 + y * 31 + z * 101);
                expected.push_back(row[i]);
            }
        }
    VoxelGrid grid;
    grid.UploadBytes(raster);
    EXPECT_EQ(grid.GetSize(), glm::ivec3(6, 3, 2)) << "the size stays in voxels";
    EXPECT_EQ(grid.GetHeldBytes(), expected.size());
    glBindTexture(GL_TEXTURE_3D, grid.GetTextureId());
    GLint width = 0, filter = 0, swizzle[4] = {};
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, &filter);
    glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    EXPECT_EQ(width, 24);
    EXPECT_EQ(filter, GL_NEAREST);
    EXPECT_EQ(swizzle[0], GL_RED);
    EXPECT_EQ(swizzle[3], GL_ZERO);
    std::vector<uint8_t> texels(expected.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_3D, 0);
    EXPECT_EQ(texels, expected);
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4);
}

// The value ranges kept per brick: the first channel only, 8-bit values in 16-bit units, each
// brick's range over its voxels and the one-voxel layer around it (what a filtered sample
// inside reads), and a block range on upload; float data keeps none.
TEST_F(VoxelGridTest, BrickRangesCoverTheBrickAndItsBorderOfTheFirstChannel)
{
    // 20 x 9 x 8 voxels: bricks (3, 2, 1); the last ones partial.
    const glm::ivec3 size(20, 9, 8);
    struct Case
    {
        Raster::DataType type;
        int channels;
        int bytes;
        uint32_t bright; // stored value of the bright voxel
        uint16_t expected; // in 16-bit units
    } cases[] = {{Raster::R16, 1, 2, 40000, 40000}, {Raster::R8, 1, 1, 200, 200 * 257},
                 {Raster::RG16, 2, 2, 40000, 40000}, {Raster::RGBA8, 4, 1, 100, 100 * 257}};
    for (const Case& c : cases)
    {
        Raster raster = Raster::ConstructEmpty(c.type, size);
        auto store = [&](int x, int y, int z, int channel, uint32_t value)
        { ConversionTest::Store(raster.GetScanLinePtr(y, z) + (x * c.channels + channel) * c.bytes, value, c.bytes); };
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                {
                    store(x, y, z, 0, 3);
                    // A second channel bright everywhere must not count.
                    if (c.channels > 1)
                        store(x, y, z, 1, c.bytes == 1 ? 250 : 60000);
                }
        // The bright voxel is the first of brick (1, 0, 0), at y 4: inside brick row 0 only.
        store(8, 4, 2, 0, c.bright);
        std::vector<uint16_t> ranges;
        glm::ivec3 bricks(0);
        ASSERT_TRUE(VoxelGrid::ComputeBrickRanges(raster, ranges, bricks)) << c.type;
        ASSERT_EQ(bricks, glm::ivec3(3, 2, 1)) << c.type;
        ASSERT_EQ(ranges.size(), 12u) << c.type;
        const uint16_t low = c.bytes == 1 ? 3 * 257 : 3;
        auto high = [&](int bx, int by) { return ranges[size_t(2 * (by * 3 + bx) + 1)]; };
        // Brick 0 reaches x 8 through its border, brick 1 holds it, brick 2 (border from x 15)
        // does not; brick row 1 (border from y 7) does not reach y 4.
        EXPECT_EQ(high(0, 0), c.expected) << c.type;
        EXPECT_EQ(high(1, 0), c.expected) << c.type;
        EXPECT_EQ(high(2, 0), low) << c.type;
        EXPECT_EQ(high(1, 1), low) << c.type;
        for (size_t i = 0; i < ranges.size(); i += 2)
            EXPECT_EQ(ranges[i], low) << c.type << " brick " << i / 2;

        VoxelGrid grid;
        grid.Upload(raster);
        EXPECT_TRUE(grid.HasValueRange()) << c.type;
        EXPECT_EQ(grid.GetValueMin(), low) << c.type;
        EXPECT_EQ(grid.GetValueMax(), c.expected) << c.type;
        grid.Release();
        EXPECT_FALSE(grid.HasValueRange()) << c.type;
    }
    std::vector<uint16_t> ranges;
    glm::ivec3 bricks(0);
    EXPECT_FALSE(VoxelGrid::ComputeBrickRanges(Raster::ConstructEmpty(Raster::RF, size), ranges, bricks));
    EXPECT_FALSE(VoxelGrid::ComputeBrickRanges(Raster(), ranges, bricks));
    EXPECT_TRUE(ranges.empty());
    VoxelGrid grid;
    grid.Upload(Raster::ConstructEmpty(Raster::RF, size));
    EXPECT_FALSE(grid.HasValueRange());
}
