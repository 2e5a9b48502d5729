// The decorators: each one, and a chain, on 8-, 16-, 32-bit and float sources, block by block
// against a reference computed from the source's own values.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <memory>

#include "conversiontesthelpers.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/emptyreader.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/readerdecorators.h"
#include "projectfileio/projectio.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace
{

using ConversionTest::Noise;
using ConversionTest::SyntheticReader;
using ConversionTest::Volume;

// Checks that decorated volume readers deliver the right voxels, types and metadata. Synthetic
// volumes supply the source values; a decorator wraps a reader over such a volume, and
// ExpectBlocks reads the result block by block. Element decodes what came back, Value decodes the
// source voxel, and a lambda in the test states the arithmetic that should link the two. Further
// tests cover reported properties, empty and mismatched inputs, and a full conversion of a
// decorated chain into a project on disk.
const glm::ivec3 kSize(9, 7, 5);

// Float volumes hold values in [0, 1) as their bit patterns.
uint32_t UnitNoise(int x, int y, int z, int c, int f)
{
    // The remainder gives 0.000 to 0.999 in steps of 0.001, so 1.0 itself does not occur. The bits
    // are returned because a volume's generator yields uint32_t for float types too; Value and
    // Element cast them back.
    return std::bit_cast<uint32_t>(static_cast<float>(Noise(x, y, z, c, f) % 1000) / 1000.0f);
}

// The seed shifts the noise along x, so volumes with different seeds hold different values at the
// same voxel: seed 2 at x = 0 equals seed 1 at x = 1. Volumes have two frames. The float test
// relies on the float raster types being contiguous from RF to RGBAF.
Volume Make(Raster::DataType type, int seed)
{
    const bool isFloat = type >= Raster::RF && type <= Raster::RGBAF;
    return Volume{type, kSize, 2,
                  [isFloat, seed](int x, int y, int z, int c, int f)
                  { return isFloat ? UnitNoise(x + seed, y, z, c, f) : Noise(x + seed, y, z, c, f); }};
}

// A new reader is built on each call, so the decorators under test do not share one even when they
// read the same volume.
DataProvider Source(const Volume& volume)
{
    return DataProvider(std::make_shared<SyntheticReader>(volume, true));
}

// One element of a block as a double (integers as such, floats as floats).
double Element(const Raster& block, int x, int y, int z, int c)
{
    ProjectIO::DataType element;
    ProjectIO::Channels channels;
    ProjectIO::RasterTypeToDataTypeAndChannel(block.GetDataType(), element, channels);
    // Channels are interleaved, so the bytes per voxel divided by the channel count give the
    // element size. For RG16 that is 4 / 2 = 2 bytes, and x = 2, c = 1 lies at byte (2 * 2 + 1) *
    // 2 = 10 of the scan line.
    const size_t bytes = block.GetBytesPerVoxel() / channels;
    const uint8_t* p = block.GetScanLinePtr(y, z) + (static_cast<size_t>(x) * channels + c) * bytes;
    // Starts at zero because 8- and 16-bit elements fill only the first one or two bytes; on a
    // little-endian machine these are the low ones, so the value comes out zero-extended.
    uint32_t raw = 0;
    std::memcpy(&raw, p, bytes);
    return element == ProjectIO::FLOAT ? static_cast<double>(std::bit_cast<float>(raw)) : static_cast<double>(raw);
}

// The source value as a double, by the volume's element type.
double Value(const Volume& volume, glm::ivec3 at, int c, int f)
{
    const uint32_t raw = volume.At(at.x, at.y, at.z, c, f);
    // Double holds every uint32_t and every float exactly, so the comparison adds no rounding of
    // its own for 32-bit sources.
    return volume.type >= Raster::RF ? static_cast<double>(std::bit_cast<float>(raw)) : static_cast<double>(raw);
}

// Reads every block of a 4 x 3 x 2 grid of frame 1 and compares each element with the
// reference (channel count `channels`), within `tolerance`.
void ExpectBlocks(DataProvider provider, int channels, const std::function<double(glm::ivec3, int)>& reference,
                  double tolerance, const std::string& what)
{
    // No side divides the 9 x 7 x 5 volume, so the last block along each axis holds a single layer
    // of voxels and hangs over the edge: x starts at 0, 4 and 8, and the last block covers only x
    // = 8.
    const glm::ivec3 block(4, 3, 2);
    int wrong = 0;
    std::string first;
    for (int z = 0; z < kSize.z; z += block.z)
        for (int y = 0; y < kSize.y; y += block.y)
            for (int x = 0; x < kSize.x; x += block.x)
            {
                // Reads the second frame; the reference lambdas must use frame 1 as well, and a
                // decorator that ignored the frame index would return other noise.
                const Raster raster = provider.ReadBlock({x, y, z}, block, 1);
                // A fatal assertion leaves only this function, so the calling test goes on with
                // its next check.
                ASSERT_TRUE(raster.Valid()) << what;
                for (int k = 0; k < block.z; ++k)
                    for (int j = 0; j < block.y; ++j)
                        for (int i = 0; i < block.x; ++i)
                        {
                            const glm::ivec3 at(x + i, y + j, z + k);
                            // Voxels of an overhanging block outside the volume have no source
                            // value, so their content is not checked.
                            if (glm::any(glm::greaterThanEqual(at, kSize)))
                                continue;
                            for (int c = 0; c < channels; ++c)
                            {
                                const double got = Element(raster, i, j, k, c);
                                const double want = reference(at, c);
                                // The count rises only for elements beyond the tolerance, and the
                                // text is built for the first of them. One message then stands for
                                // the whole volume instead of one per voxel.
                                if (std::abs(got - want) > tolerance && wrong++ == 0)
                                    first = "first at (" + std::to_string(at.x) + ", " + std::to_string(at.y) + ", " +
                                            std::to_string(at.z) + ") channel " + std::to_string(c) + ": " +
                                            std::to_string(got) + " instead of " + std::to_string(want);
                            }
                        }
            }
    EXPECT_EQ(wrong, 0) << what << ", " << first;
}

// One source type with the constants its reference formulas need. The table uses two-channel
// types, so a conversion that mixes up interleaved channels shows as wrong values.
struct Source1
{
    Raster::DataType type;
    double max; // the largest value of the element type; 1 for float
    // Right shift that leaves the top 8 bits of an integer element: 0, 8 or 24. The formulas for
    // float sources do not use it.
    int shiftTo8;
};

const Source1 kSources[] = {
    {Raster::RG8, 255.0, 0}, {Raster::RG16, 65535.0, 8}, {Raster::RG32, 4294967295.0, 24}, {Raster::RGF, 1.0, 0}};

TEST(ReaderDecoratorsTest, ConversionsInversionAndTransformMatchTheReference)
{
    for (const Source1& s : kSources)
    {
        const Volume volume = Make(s.type, 0);
        const bool isFloat = s.type == Raster::RGF;
        const std::string name = "type " + std::to_string(s.type);
        // Source value in frame 1, the frame ExpectBlocks reads.
        auto v = [&](glm::ivec3 at, int c) { return Value(volume, at, c, 1); };

        DataProvider to8 = ConvertTo8Bit(Source(volume));
        EXPECT_EQ(to8.GetDataType(), ProjectIO::UINT8);
        EXPECT_EQ(to8.GetChannelsCount(), ProjectIO::TwoChannels);
        EXPECT_EQ(to8.GetBytesPerVoxel(), 2u);
        // Integers keep their top byte: the 16-bit value 43981 becomes floor(43981 / 256) = 171.
        // Floats scale by 255, and the tolerance of 1 accepts truncation as well as rounding: 0.5
        // gives 127.5, so 127 and 128 both pass.
        ExpectBlocks(
            to8, 2,
            [&](glm::ivec3 at, int c)
            { return isFloat ? std::trunc(v(at, c) * 255.0) : std::floor(v(at, c) / std::exp2(s.shiftTo8)); },
            isFloat ? 1.0 : 0.0, name + " to 8 bits");

        DataProvider to16 = ConvertTo16Bit(Source(volume));
        EXPECT_EQ(to16.GetDataType(), ProjectIO::UINT16);
        ExpectBlocks(
            to16, 2,
            [&](glm::ivec3 at, int c)
            {
                if (isFloat)
                    return std::trunc(v(at, c) * 65535.0);
                // Widening from 8 bits multiplies by 256, so 255 becomes 65280 and not 65535. For
                // wider sources the shift is shiftTo8 - 8: none for 16 bits, 16 for 32 bits.
                return s.max == 255.0 ? v(at, c) * 256.0 : std::floor(v(at, c) / std::exp2(s.shiftTo8 - 8));
            },
            isFloat ? 1.0 : 0.0, name + " to 16 bits");

        DataProvider toFloat = ConvertToFloat(Source(volume));
        EXPECT_EQ(toFloat.GetDataType(), ProjectIO::FLOAT);
        // 8- and 16-bit values are divided by their maximum, so 255 maps to 1.0. The 32-bit
        // divisor is 2^32; using the maximum instead would change results by less than 1e-9, far
        // below the tolerance.
        ExpectBlocks(
            toFloat, 2,
            [&](glm::ivec3 at, int c)
            { return isFloat ? v(at, c) : v(at, c) / (s.max == 4294967295.0 ? 4294967296.0 : s.max); },
            1e-6, name + " to float");

        // The mirror value within the element's range: 10 becomes 245 in 8 bits, 0.25 becomes 0.75
        // in float. The tolerance is below one integer step, so 32-bit values must come back
        // exact.
        ExpectBlocks(Invert(Source(volume)), 2, [&](glm::ivec3 at, int c) { return s.max - v(at, c); }, 1e-6,
                     name + " inverted");
        // 32-bit values pass through a float: exact up to 2^24, within its rounding above.
        ExpectBlocks(ApplyTransform(Source(volume), 1.0f, 0.0f), 2, v, isFloat ? 1e-7 : (s.shiftTo8 == 24 ? 128.0 : 0.0),
                     name + " identity");
        // Results saturate instead of wrapping: 8-bit 100 gives 203, while 200 gives 403 and is
        // held at 255. The largest unclamped result, 65535 * 2 + 3 = 131073, is well below 2^24,
        // so float arithmetic stays exact and the tolerance can be 0.
        if (!isFloat && s.max <= 65535.0)
            ExpectBlocks(ApplyTransform(Source(volume), 2.0f, 3.0f), 2,
                         [&](glm::ivec3 at, int c) { return std::min(s.max, v(at, c) * 2.0 + 3.0); }, 0.0,
                         name + " scaled");
    }
}

TEST(ReaderDecoratorsTest, CombineExtractAndAChain)
{
    const Volume r8 = Make(Raster::R8, 0);
    // The different seed matters: with equal seeds the first channel here would repeat the noise
    // of r8, and swapped inputs could go unnoticed.
    const Volume rg8 = Make(Raster::RG8, 50);
    DataProvider combined = Combine2(Source(r8), Source(rg8));
    // Channels add up across inputs, 1 + 2 = 3, in argument order: channel 0 comes from r8, and
    // channels 1 and 2 are channels 0 and 1 of rg8.
    EXPECT_EQ(combined.GetChannelsCount(), ProjectIO::ThreeChannels);
    EXPECT_EQ(combined.GetDataType(), ProjectIO::UINT8);
    EXPECT_EQ(combined.ReadBlock({0, 0, 0}, {4, 3, 2}, 0).GetDataType(), Raster::RGB8);
    ExpectBlocks(combined, 3,
                 [&](glm::ivec3 at, int c) { return c == 0 ? Value(r8, at, 0, 1) : Value(rg8, at, c - 1, 1); }, 0.0,
                 "Combine2");

    const Volume a = Make(Raster::R16, 1), b = Make(Raster::R16, 2), c3 = Make(Raster::R16, 3), d = Make(Raster::R16, 4);
    // Indexed by output channel in the references below, so channel c must come from input c.
    const Volume* all[] = {&a, &b, &c3, &d};
    ExpectBlocks(Combine3(Source(a), Source(b), Source(c3)), 3,
                 [&](glm::ivec3 at, int c) { return Value(*all[c], at, 0, 1); }, 0.0, "Combine3");
    DataProvider four = Combine4(Source(a), Source(b), Source(c3), Source(d));
    EXPECT_EQ(four.GetChannelsCount(), ProjectIO::FourChannels);
    ExpectBlocks(four, 4, [&](glm::ivec3 at, int c) { return Value(*all[c], at, 0, 1); }, 0.0, "Combine4");

    // The chain: 8 bits of a merge of two 16-bit volumes.
    DataProvider chain = ConvertTo8Bit(Combine2(Source(a), Source(b)));
    EXPECT_EQ(chain.GetChannelsCount(), ProjectIO::TwoChannels);
    EXPECT_EQ(chain.GetBytesPerVoxel(), 2u);
    // Merging comes first, then the narrowing applies to both merged channels: 4660 from either
    // input becomes floor(4660 / 256) = 18.
    ExpectBlocks(chain, 2, [&](glm::ivec3 at, int c) { return std::floor(Value(*all[c], at, 0, 1) / 256.0); }, 0.0,
                 "ConvertTo8Bit of Combine2");

    const Volume rgb16 = Make(Raster::RGB16, 7);
    // The channel index counts from zero, so 1 selects the second of three; the element type stays
    // 16-bit and only the channel count shrinks.
    DataProvider green = ExtractChannel(Source(rgb16), 1);
    EXPECT_EQ(green.GetChannelsCount(), ProjectIO::SingleChannel);
    EXPECT_EQ(green.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(green.ReadBlock({0, 0, 0}, {4, 3, 2}, 0).GetDataType(), Raster::R16);
    ExpectBlocks(green, 1, [&](glm::ivec3 at, int) { return Value(rgb16, at, 1, 1); }, 0.0, "ExtractChannel 1");
}

TEST(ReaderDecoratorsTest, WhatEveryDecoratorReports)
{
    // The three extents differ, so a decorator that swapped axes would report a wrong size.
    DataProvider source = OpenEmptyReader({256, 128, 64}, ProjectIO::TwoChannels, ProjectIO::UINT16, 3);
    DataProvider decorated = ConvertTo8Bit(source);
    EXPECT_EQ(decorated.GetSize(), glm::ivec3(256, 128, 64));
    EXPECT_EQ(decorated.GetFrameCount(), 3);
    EXPECT_TRUE(decorated.HasSupportOfArbitraryReads());
    EXPECT_EQ(decorated.GetResolutionLayersCount(), 1);
    EXPECT_EQ(decorated.GetVoxelDimensions(), glm::vec3(1.0f));
    EXPECT_EQ(decorated.GetChannelNames(), (std::vector<std::string>{"Channel 1", "Channel 2"}));
    // A level read is a full-resolution read.
    const Raster level2 = decorated.ReadBlockAtResolution({0, 0, 0}, {4, 4, 4}, 0, 2);
    EXPECT_EQ(level2.GetSize(), glm::ivec3(4, 4, 4));
    EXPECT_EQ(level2.GetDataType(), Raster::RG8);

    // A factory given an empty provider builds nothing over null.
    const DataProvider none;
    // The empty provider stands in first or last place, since one missing input must be enough to
    // make the result invalid.
    EXPECT_FALSE(Combine2(source, none).Valid());
    EXPECT_FALSE(Combine3(none, source, source).Valid());
    EXPECT_FALSE(Combine4(source, source, source, none).Valid());
    for (const DataProvider& p : {ExtractChannel(none, 0), Invert(none), ConvertTo16Bit(none), ConvertToFloat(none),
                                  ConvertTo8Bit(none), ApplyTransform(none, 1.0f, 0.0f)})
        EXPECT_FALSE(p.Valid());
    // Counterpart to the checks above: the same kind of factory does build on a valid source.
    EXPECT_TRUE(Invert(source).Valid());

    // Mismatched inputs are found when a block is read, through the merge's assertion.
    LvTest::ScopedDialogRecorder dialogs;
    // Sizes and frame counts agree; the element types, UINT16 and UINT8, do not. Differing channel
    // counts alone are fine, as the merge of R8 and RG8 shows.
    DataProvider mixed = Combine2(source, OpenEmptyReader({256, 128, 64}, ProjectIO::SingleChannel, ProjectIO::UINT8, 3));
    EXPECT_FALSE(mixed.ReadBlock({0, 0, 0}, {4, 4, 4}, 0).Valid());
    EXPECT_GE(dialogs->AssertionCount(), 1u);
}

// The chain converts into a project like any source: every block of the pyramid equals the
// reference pyramid of the chain's voxels (8 bits of each 16-bit volume).
TEST(ReaderDecoratorsTest, AChainConvertsIntoAProject)
{
    LvTest::ScopedLumivoxRoot root;
    LvTest::ScopedDialogRecorder dialogs;
    LvTest::ScopedLogCapture log;
    const Volume a = Make(Raster::R16, 1), b = Make(Raster::R16, 2);
    // Shared by the driver and by ComputeBlockSize below; the two must use the same limit, or the
    // reference pyramid would be cut into other blocks than the project.
    const uint64_t maxBlock = 100;
    {
        // The inner scope destroys the driver and this project object before the project is opened
        // again by its path, so the checks work on a freshly opened project.
        ProjectIO::Project project = ProjectIO::CreateProject(root.Path() / "projects", "chain");
        ConversionDriver driver;
        driver.SetMaxBlockSize(maxBlock);
        driver.SetInput(ConvertTo8Bit(Combine2(Source(a), Source(b))));
        driver.SetOutput(project);
        ConversionTest::RunBounded(driver);
        ASSERT_EQ(driver.GetError(), "");
    }
    ProjectIO::Project project = ProjectIO::OpenProject(root.Path() / "projects" / "chain");
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(project.GetChannelCount(), ProjectIO::TwoChannels);
    EXPECT_EQ(project.GetDataType(), ProjectIO::UINT8);
    // Channel 0 is taken from a and channel 1 from b, each from its only source channel; the shift
    // by 8 is the narrowing to 8 bits. The lambda holds a and b by reference, so both must outlive
    // this volume.
    const Volume expected{Raster::RG8, kSize, 2,
                          [&](int x, int y, int z, int c, int f) { return (c == 0 ? a : b).At(x, y, z, 0, f) >> 8; }};
    int height = 0;
    // Also sets height, which the reference pyramid needs, so this call has to come before the
    // loop.
    const glm::ivec3 block = ConversionDriver::ComputeBlockSize(kSize, maxBlock, height);
    for (int frame = 0; frame < 2; ++frame)
        ConversionTest::ExpectPyramid(project, frame, ConversionTest::ReferencePyramid(expected, frame, block, height, false),
                                      1, "frame " + std::to_string(frame));
}

} // namespace
