// The mask raster pass under EGL: flag and label outputs against a CPU model of the "Mask"
// program's meshing rules (docs/mask-programs.md) on odd sizes, half-float labels, missing
// uniforms, an unbuilt program; and balls and an ellipsoid meshed through the pass and the
// blocks against scikit-image's and VTK's marching cubes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "enginefixture.h"
#include "marchingcubestesting.h"
#include "testsupport.h"
#include "configsettings/configmanager.h"
#include "foundation/voxels/marchingcubes/marchingcubes.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/voxelgrid.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/uniform.h"

namespace
{

using MarchingCubes::Box;

// What one pass is asked.
struct Pass
{
    // Lower bounds for x, y and z come first, then the upper ones, in voxels of the block. A
    // negative entry leaves that side unbounded, so the default restricts nothing.
    int range[6] = {-1, -1, -1, -1, -1, -1};
    // Region and block share one coordinate space: the mask texture spans the region, the raster
    // spans the block, and MaskTexel maps from one to the other.
    Box region;
    Box block;
    int channel = 0;
    int bytesPerChannel = 2;
    bool splitById = false;
    bool cullOnly = false;
    bool positiveMask = false;
    glm::vec2 threshold = glm::vec2(0.3f, 0.7f);
};

// The offset counts bytes within the voxel, so channel c of a 16-bit format is at 2 * c. Copying
// the bytes out avoids reading a uint16_t through a pointer that may not be aligned for it.
uint16_t Word(const Raster& r, int x, int y, int z, int byteOffset)
{
    uint16_t v;
    std::memcpy(&v, r.GetScanLinePtr(y, z) + size_t(x) * r.GetBytesPerVoxel() + size_t(byteOffset), 2);
    return v;
}

// The dense mask texel of a block voxel, as the rules define it.
uint32_t MaskTexel(const Raster& mask, const Pass& p, const glm::ivec3& size, const glm::ivec3& g)
{
    // The raster has one sample more per axis than the block has cells, hence the division by size
    // - 1. The last layer therefore falls just past the block: with 7 samples, x = 6 gives 6.5 / 6
    // = 1.083.
    const glm::vec3 q = (glm::vec3(g) + 0.5f) / glm::vec3(size - 1);
    const glm::vec3 r = p.block.min + (p.block.max - p.block.min) * q;
    const glm::vec3 m = (r - p.region.min) / (p.region.max - p.region.min);
    // Outside the region there is no mask, which counts as id 0 rather than as the nearest border
    // texel.
    if (glm::any(glm::lessThan(m, glm::vec3(0.0f))) || glm::any(glm::greaterThan(m, glm::vec3(1.0f))))
        return 0;
    // The clamp matters at m = 1 exactly, which passes the test above but would index one past the
    // last texel. For the faced pass below, x = 2 gives q = 0.417, r = 0.208 and m = 0.135, so
    // texel 0 of 6.
    const glm::ivec3 t = glm::clamp(glm::ivec3(m * glm::vec3(mask.GetSize())), glm::ivec3(0), mask.GetSize() - 1);
    return Word(mask, t.x, t.y, t.z, 0);
}

// Both bounds are exclusive: a voxel lying on a face already counts as outside. A lower bound of 1
// keeps x from 2 up, an upper bound of 7 keeps x up to 6, and a lower bound of 0 still drops voxel
// 0.
bool InRegion(const Pass& p, const glm::ivec3& g)
{
    for (int a = 0; a < 3; ++a)
        if ((p.range[a] >= 0 && g[a] <= p.range[a]) || (p.range[3 + a] >= 0 && g[a] >= p.range[3 + a]))
            return false;
    return true;
}

// Builds the "Mask" compute program once per test and runs passes through it; the tests then
// compare the returned raster with the CPU model above.
class MaskRasterTest : public LvTest::EngineGLTest
{
protected:
    void SetUp() override
    {
        LvTest::EngineGLTest::SetUp();
        // A skip in the base SetUp does not leave this function by itself, so the rest must not go
        // on to compile a shader.
        if (IsSkipped())
            return;
        // Run overwrites this shared configuration variable for each pass, so its value is kept
        // here for TearDown to put back.
        m_saved = ConfigManager::GetBoolVariable("positiveMask");
        const SB::FileHandle file = SB::FileSystem::OpenFile(std::string("shaders/Mask.cs"), SB::IFile::FILE_READ,
                                                             SB::Location::Resources);
        ASSERT_TRUE(file.Valid());
        m_program.LoadCompute("", "Mask", file);
        ASSERT_NE(m_program.GetProgram(), SB::Shader::NO_PROGRAM);
    }
    void TearDown() override
    {
        ConfigManager::m_variables.SetBoolVariable("positiveMask", m_saved);
        SB::Shader::ResetCurrentProgram();
        ReleaseCaches();
        LvTest::EngineGLTest::TearDown();
    }

    // Runs the pass as the meshing run does, the project's uniforms set first, on a copy of
    // the raster's bytes (copies of a raster share them).
    Raster Run(const Raster& input, const Raster& mask, const Pass& p)
    {
        // The pass writes its result into the raster it is given. The tests still need the input's
        // words afterwards to work out what to expect, so it must not be changed.
        Raster raster = input.Crop(glm::ivec3(0), input.GetSize());
        // The positive mask switch is not an argument of RenderMaskRaster, so it goes in through
        // the configuration.
        ConfigManager::m_variables.SetBoolVariable("positiveMask", p.positiveMask);
        // The uniform calls below name only a location, so the program they are meant for has to
        // be current first.
        m_program.Use();
        SB::SetUniform(m_program.GetParameter("u_nativeThreshold").location, p.threshold);
        SB::SetUniform(m_program.GetParameter("u_overlapMask").location, 0);
        VoxelGrid grid;
        grid.Create();
        grid.Upload(mask);
        EXPECT_TRUE(MarchingCubes::RenderMaskRaster(raster, m_program, grid, p.range, p.region, p.block, p.channel,
                                                    p.bytesPerChannel, p.splitById, p.cullOnly, false));
        // Draining after each run ties a GL error to the pass that raised it.
        EXPECT_TRUE(DrainGLErrors().empty());
        return raster;
    }

    SB::Shader m_program;
    bool m_saved = false;
};

// A dense mask of ids 0, 2 and 5 in a pattern.
Raster DenseMask()
{
    // Along x at y = z = 0 the ids run 0, 5, 2, 0, 2, 5: every third texel is empty and the others
    // alternate by parity. Neighbouring texels differ there, so a lookup that is off by one shows
    // up.
    Raster mask = Raster::ConstructEmpty(Raster::R16, glm::ivec3(6, 5, 7));
    for (int z = 0; z < 7; ++z)
        for (int y = 0; y < 5; ++y)
        {
            auto* row = reinterpret_cast<uint16_t*>(mask.GetScanLinePtr(y, z));
            for (int x = 0; x < 6; ++x)
                row[x] = uint16_t((x + 2 * y + z) % 3 == 0 ? 0 : (x + z) % 2 == 0 ? 2 : 5);
        }
    return mask;
}

// Voxel values spread over the 16-bit range, per channel.
Raster Values(Raster::DataType type, const glm::ivec3& size)
{
    Raster raster = Raster::ConstructEmpty(type, size);
    // Two bytes per channel, so R16 has one channel and RG16 two.
    const int channels = int(raster.GetBytesPerVoxel()) / 2;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                for (int c = 0; c < channels; ++c)
                {
                    // The large factors make neighbouring voxels and channels differ widely: x = 1
                    // gives 7919, y = 1 gives 39193 and z = 1 gives 54525 after the modulo.
                    const uint16_t v = uint16_t((x * 7919 + y * 104729 + z * 1299709 + c * 15485863) % 65536);
                    std::memcpy(raster.GetScanLinePtr(y, z) + size_t(x * channels + c) * 2, &v, 2);
                }
    return raster;
}

TEST_F(MaskRasterTest, FlagsFollowThresholdsRegionFacesAndMasks)
{
    const glm::ivec3 size(7, 5, 9);
    const Raster mask = DenseMask();
    Pass plain;
    Pass faced;
    // Only three of the six faces are set, which keeps x >= 2, y <= 2 and z <= 5, so bounded and
    // unbounded sides are tested in one pass.
    faced.range[0] = 1;
    faced.range[4] = 3;
    faced.range[5] = 6;
    faced.positiveMask = true;
    faced.region = {glm::vec3(0.13f, 0.07f, 0.21f), glm::vec3(0.71f, 0.93f, 0.66f)};
    faced.block = {glm::vec3(0.0f, 0.125f, 0.25f), glm::vec3(0.5f, 0.625f, 0.75f)};
    // The second case reads channel 1 of a two-channel raster, so a pass that ignored the channel
    // would compare the wrong words and put its flag in the wrong byte.
    for (const auto& [type, channel, p] : {std::tuple{Raster::R16, 0, plain}, std::tuple{Raster::RG16, 1, faced}})
    {
        Pass pass = p;
        pass.channel = channel;
        const Raster input = Values(type, size);
        const Raster out = Run(input, mask, pass);
        const int b = int(input.GetBytesPerVoxel());
        int inside = 0;
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                {
                    const glm::ivec3 g(x, y, z);
                    // Normalised as a 16-bit unorm texture would be. With thresholds 0.3 and 0.7
                    // the words 19661 to 45874 are inside.
                    const float value = float(Word(input, x, y, z, 2 * channel)) / 65535.0f;
                    // Without positiveMask the model never looks at the mask, so the plain pass
                    // can leave its boxes at their defaults.
                    const bool masked = !pass.positiveMask || MaskTexel(mask, pass, size, g) != 0;
                    const bool expected = InRegion(pass, g) && masked && value >= pass.threshold.x && value <= pass.threshold.y;
                    // The flag takes the low byte of the chosen channel's word: byte 0 for R16,
                    // byte 2 for channel 1 of RG16. Any nonzero value means inside.
                    const uint8_t* voxel = out.GetScanLinePtr(y, z) + size_t(x * b);
                    ASSERT_EQ(voxel[2 * channel] != 0, expected) << x << " " << y << " " << z;
                    inside += expected;
                    // The bytes the program does not write keep the voxel data.
                    const uint8_t* before = input.GetScanLinePtr(y, z) + size_t(x * b);
                    for (int i = 0; i < b; ++i)
                        if (i != 2 * channel)
                        {
                            ASSERT_EQ(voxel[i], before[i]);
                        }
                }
        // Guards against a pass that matches only because nothing was expected to be inside.
        EXPECT_GT(inside, 5);
    }
}

TEST_F(MaskRasterTest, LabelsAreMaskIdsOrTheVoxelsOwnWords)
{
    const glm::ivec3 size(9, 7, 5);
    const Raster mask = DenseMask();
    Pass pass;
    pass.splitById = true;
    // Keeps z >= 2 and x <= 6; the other four sides stay open.
    pass.range[2] = 1;
    pass.range[3] = 7;
    pass.region = {glm::vec3(0.1f, 0.2f, 0.05f), glm::vec3(0.9f, 0.7f, 0.95f)};
    pass.block = {glm::vec3(0.5f, 0.0f, 0.0f), glm::vec3(1.0f, 0.5f, 0.5f)};
    for (bool cullOnly : {false, true})
        for (bool half : {false, true})
        {
            pass.cullOnly = cullOnly;
            // Without culling an empty texel already yields label 0, so the switch would not alter
            // the expected result. With culling it is what removes voxels that have no mask.
            pass.positiveMask = cullOnly;
            Raster input = Values(Raster::R16, size);
            if (half)
                input.SetDataType(Raster::RHF);
            const Raster out = Run(input, mask, pass);
            // Half-float labels come back tagged R16, their words unchanged.
            EXPECT_EQ(out.GetDataType(), Raster::R16);
            for (int z = 0; z < size.z; ++z)
                for (int y = 0; y < size.y; ++y)
                    for (int x = 0; x < size.x; ++x)
                    {
                        const glm::ivec3 g(x, y, z);
                        const uint32_t texel = MaskTexel(mask, pass, size, g);
                        // Culling keeps the voxel's own word as its label; otherwise the label is
                        // the mask id at that place. Being outside the faces overrides both.
                        uint32_t expected = cullOnly ? Word(input, x, y, z, 0) : texel;
                        if (!InRegion(pass, g) || (pass.positiveMask && texel == 0))
                            expected = 0;
                        ASSERT_EQ(Word(out, x, y, z, 0), expected) << cullOnly << half << " " << x << y << z;
                    }
        }
}

TEST_F(MaskRasterTest, MissingUniformsAreSkippedAndAnUnbuiltProgramIsRefused)
{
    // A program with only its output image and size: every other uniform is skipped.
    SB::Shader least;
    // The image is addressed in bytes, so voxel x starts at 2 * x and the store fills its low byte
    // only. The size check is needed because 5 x 3 x 6 is no multiple of the 4 x 4 x 4 group.
    least.LoadComputeFromSource("", "least", R"(#version 430
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(binding = 1, r8) writeonly uniform image3D u_visibleImage;
uniform ivec3 u_rasterSize;
void main()
{
    ivec3 g = ivec3(gl_GlobalInvocationID);
    if (all(lessThan(g, u_rasterSize)))
        imageStore(u_visibleImage, ivec3(g.x * 2, g.y, g.z), vec4(1.0));
}
)");
    // A failed build would otherwise look like a refusal by the pass, which is what the second
    // half of the test expects of a program that was never built.
    ASSERT_NE(least.GetProgram(), SB::Shader::NO_PROGRAM);
    Raster raster = Raster::ConstructEmpty(Raster::R16, glm::ivec3(5, 3, 6));
    VoxelGrid none;
    const int range[6] = {-1, -1, -1, -1, -1, -1};
    ASSERT_TRUE(MarchingCubes::RenderMaskRaster(raster, least, none, range, Box(), Box(), 0, 2, false, false, false));
    EXPECT_TRUE(DrainGLErrors().empty());
    for (int z = 0; z < 6; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
            {
                // The high byte keeps the zero of the empty raster, which shows the pass neither
                // widens the flag nor shifts it.
                EXPECT_NE(raster.GetScanLinePtr(y, z)[2 * x], 0);
                EXPECT_EQ(raster.GetScanLinePtr(y, z)[2 * x + 1], 0);
            }

    // Without a program the pass classifies nothing: refused, the raster untouched.
    SB::Shader unbuilt;
    Raster data = Values(Raster::R16, glm::ivec3(3));
    // Crop gives separate bytes; a plain copy would share them, and the comparison below would
    // then pass whatever happened.
    const Raster copy = data.Crop(glm::ivec3(0), glm::ivec3(3));
    EXPECT_FALSE(MarchingCubes::RenderMaskRaster(data, unbuilt, none, range, Box(), Box(), 0, 2, false, false, false));
    EXPECT_EQ(std::memcmp(data.GetData(), copy.GetData(), data.GetDataSize()), 0);
}

// Balls and an axis-aligned ellipsoid across the blocks of a volume whose size is no
// multiple of the block, classified by the pass and marched block by block, against the
// peers.
TEST_F(MaskRasterTest, BlocksMeshedThroughThePassEqualThePeers)
{
    const glm::ivec3 volume(37, 29, 33), block(16);
    auto inside = [](int x, int y, int z)
    {
        const glm::vec3 p = glm::vec3(x, y, z) + 0.5f;
        const glm::vec3 e = (p - glm::vec3(24.3f, 14.6f, 16.2f)) / glm::vec3(9.2f, 7.1f, 11.3f);
        return glm::length(p - glm::vec3(9.4f, 10.2f, 9.7f)) <= 6.3f || glm::length(p - glm::vec3(10.1f, 20.3f, 24.6f)) <= 5.2f ||
               glm::dot(e, e) <= 1.0f;
    };
    // Rounds up to 3 x 2 x 3 blocks, so the grid is 48 x 32 x 48 and the last blocks reach beyond
    // the volume.
    const glm::ivec3 blocks = (volume + block - 1) / block;
    const glm::ivec3 grid = blocks * block;
    MarchingCubesResults results;
    Pass pass;
    // The two values written below fall clearly on either side: 60000 / 65535 is about 0.92, and
    // 100 / 65535 about 0.002.
    pass.threshold = glm::vec2(0.5f, 1.0f);
    // Run always uploads a mask, but with positiveMask off and no splitting by id its content
    // plays no part in the flags.
    const Raster noMask = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4));
    for (int bz = 0; bz < blocks.z; ++bz)
        for (int by = 0; by < blocks.y; ++by)
            for (int bx = 0; bx < blocks.x; ++bx)
            {
                const glm::ivec3 offset = glm::ivec3(bx, by, bz) * block;
                const Raster flags = MarchingCubesTest::FlagBlock(inside, offset, block, volume);
                // One extra sample per axis repeats the first layer of the next block, so the
                // cubes on the seam have all eight corners.
                Raster values = Raster::ConstructEmpty(Raster::R16, block + 1);
                for (int z = 0; z <= block.z; ++z)
                    for (int y = 0; y <= block.y; ++y)
                        for (int x = 0; x <= block.x; ++x)
                            reinterpret_cast<uint16_t*>(values.GetScanLinePtr(y, z))[x] =
                                flags.GetScanLinePtr(y, z)[x] != 0 ? 60000 : 100;
                const Raster out = Run(values, noMask, pass);
                const int range[6] = {0, 0, 0, block.x, block.y, block.z};
                // Every block gets the same grid size. Edge keys depend on it, so an edge on a
                // seam has one key in both blocks and its vertices weld.
                MarchingCubes::MarchFlagRaster(out, range, offset, grid, results, 0);
            }
    const auto mesh = MarchingCubes::MergeResults(results, false, 1);
    const MarchingCubesTest::Measures m = MarchingCubesTest::Measure(*mesh);
    EXPECT_EQ(m.openEdges, 0u);
    // Three separate closed surfaces, each contributing 2 as a sphere does.
    EXPECT_EQ(m.euler, 6);

    const LvTest::TempDir dir;
    const std::string fieldPath = (dir.Path() / "field.raw").string(), meshPath = (dir.Path() / "mesh.bin").string();
    {
        // One byte per voxel, x fastest and z slowest, over the volume and not the padded grid: 37
        // * 29 * 33 = 35409 bytes. The enclosing scope closes the stream, so the file is complete
        // before the command reads it.
        std::ofstream field(fieldPath, std::ios::binary);
        for (int z = 0; z < volume.z; ++z)
            for (int y = 0; y < volume.y; ++y)
                for (int x = 0; x < volume.x; ++x)
                    field.put(inside(x, y, z) ? 1 : 0);
    }
    MarchingCubesTest::WriteMesh(*mesh, meshPath);
    const std::string command = std::string("/usr/bin/python3 ") + LUMIVOX_MC_PEERS + " " + fieldPath + " " +
                                std::to_string(volume.x) + " " + std::to_string(volume.y) + " " +
                                std::to_string(volume.z) + " " + meshPath;
    // The comparison is made in the script, and only its exit status comes back; the command is
    // printed on failure so it can be run by hand.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

} // namespace
