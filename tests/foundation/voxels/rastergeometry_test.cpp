#include <gtest/gtest.h>

#include "rastertesthelpers.h"
#include "testsupport.h"

using VoxelTest::Make;
using VoxelTest::Values;

TEST(RasterGeometry, ClearZeroesABoxInPlace)
{
    LvTest::ScopedDialogRecorder recorder;
    Raster raster = Make<uint8_t>(Raster::R8, {4, 1, 1}, {1, 2, 3, 4});
    const Raster copy = raster;
    raster.Clear({1, 0, 0}, {2, 1, 1});
    EXPECT_EQ(Values<uint8_t>(copy), (std::vector<uint8_t>{1, 0, 0, 4}));

    raster.Clear({1, 0, 0}, {4, 1, 1});
    EXPECT_EQ(recorder->CountAssertions("Can not clear region, out of bounds!"), 1u);
    EXPECT_EQ(Values<uint8_t>(raster), (std::vector<uint8_t>{1, 0, 0, 4}));
}

TEST(RasterGeometry, CropCutsABox)
{
    LvTest::ScopedDialogRecorder recorder;
    const Raster rgb = Make<uint8_t>(Raster::RGB8, {2, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const Raster whole = rgb.Crop({0, 0, 0}, {2, 2, 1});
    EXPECT_EQ(Values<uint8_t>(whole), Values<uint8_t>(rgb));
    EXPECT_NE(whole.GetData(), rgb.GetData());

    const Raster corner = rgb.Crop({1, 1, 0}, {1, 1, 1});
    EXPECT_EQ(corner.GetDataSize(), 4u);
    EXPECT_EQ(Values<uint8_t>(corner), (std::vector<uint8_t>{10, 11, 12}));

    EXPECT_FALSE(rgb.Crop({0, 0, 0}, {0, 1, 1}).Valid());
    EXPECT_EQ(recorder->AssertionCount(), 0u);
    EXPECT_FALSE(rgb.Crop({1, 1, 0}, {2, 1, 1}).Valid());
    EXPECT_EQ(recorder->CountAssertions("Can not crop, out of bounds!"), 1u);
}

TEST(RasterGeometry, PlaceCopiesIntoABox)
{
    LvTest::ScopedDialogRecorder recorder;
    Raster target = Raster::ConstructEmpty(Raster::R16, {3, 3, 1});
    target.Place(Raster::ConstructEmpty(Raster::R16, {0, 0, 0}), {0, 0, 0});
    target.Place(Make<uint16_t>(Raster::R16, {2, 2, 1}, {1, 2, 3, 4}), {1, 1, 0});
    EXPECT_EQ(Values<uint16_t>(target), (std::vector<uint16_t>{0, 0, 0, 0, 1, 2, 0, 3, 4}));

    // Refused placements change nothing.
    target.Place(Make<uint8_t>(Raster::R8, {1, 1, 1}, {9}), {0, 0, 0});
    target.Place(Make<uint16_t>(Raster::R16, {2, 2, 1}, {9, 9, 9, 9}), {2, 2, 0});
    EXPECT_EQ(recorder->CountAssertions("Different datatypes!"), 1u);
    EXPECT_EQ(recorder->CountAssertions("Can not place, out of bounds!"), 1u);
    EXPECT_EQ(Values<uint16_t>(target), (std::vector<uint16_t>{0, 0, 0, 0, 1, 2, 0, 3, 4}));
}

TEST(RasterGeometry, ResizeSamplesNearestCentres)
{
    const Raster r = Make<uint8_t>(Raster::R8, {4, 1, 1}, {10, 20, 30, 40});
    EXPECT_EQ(Values<uint8_t>(r.Resize({2, 1, 1})), (std::vector<uint8_t>{20, 40}));
    EXPECT_EQ(Values<uint8_t>(r.Resize({8, 1, 1})), (std::vector<uint8_t>{10, 10, 20, 20, 30, 30, 40, 40}));
    EXPECT_FALSE(r.Resize({4, 1, 0}).Valid());

    // Unaligned: both sides use unpadded rows, so the source's second row is read from byte
    // 3 (its first row's padding included) and the result's rows are packed at the start.
    const Raster two = Make<uint8_t>(Raster::R8, {3, 2, 1}, {1, 2, 3, 4, 5, 6});
    const Raster packed = two.Resize({3, 2, 1}, false);
    const std::vector<uint8_t> bytes(packed.GetData(), packed.GetData() + packed.GetDataSize());
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 0, 0}));
}

TEST(RasterGeometry, PlaceResizedAndMirror)
{
    Raster target = Raster::ConstructEmpty(Raster::R8, {4, 2, 1});
    target.PlaceResized(Make<uint8_t>(Raster::R8, {2, 1, 1}, {7, 8}), {0, 1, 0}, {4, 1, 1});
    EXPECT_EQ(Values<uint8_t>(target), (std::vector<uint8_t>{0, 0, 0, 0, 7, 7, 8, 8}));

    const Raster column = Make<uint8_t>(Raster::R8, {1, 3, 1}, {1, 2, 3});
    EXPECT_EQ(Values<uint8_t>(column.MirrorY()), (std::vector<uint8_t>{3, 2, 1}));
    EXPECT_EQ(Values<uint8_t>(column), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(RasterGeometry, DownSampleAveragesEightSamples)
{
    EXPECT_EQ(Raster::ConstructEmpty(Raster::R8, {5, 4, 2}).DownSample2X().GetSize(), glm::ivec3(2, 2, 1));

    const Raster r8 = Make<uint8_t>(Raster::R8, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(Values<uint8_t>(r8.DownSample2X()), (std::vector<uint8_t>{5})); // 4.5 rounds up

    const Raster rf = Make<float>(Raster::RF, {2, 2, 2}, std::vector<float>(8, 0.4f));
    EXPECT_FLOAT_EQ(Values<float>(rf.DownSample2X())[0], 0.4f); // the average keeps its fraction

    const Raster labels = Make<uint16_t>(Raster::R16, {2, 2, 2}, {3, 3, 4, 4, 1, 2, 6, 7});
    EXPECT_EQ(Values<uint16_t>(labels.DownSample2X(glm::ivec3(0), true)), (std::vector<uint16_t>{3}));
    const Raster distinct = Make<uint16_t>(Raster::R16, {2, 2, 2}, {9, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(Values<uint16_t>(distinct.DownSample2X(glm::ivec3(0), true)), (std::vector<uint16_t>{9}));

    const Raster r32 = Make<uint32_t>(Raster::R32, {2, 2, 2}, std::vector<uint32_t>(8, 4000000000u));
    EXPECT_EQ(Values<uint32_t>(r32.DownSample2X()), (std::vector<uint32_t>{4000000000u}));

    // RGB: every channel on its own.
    std::vector<uint8_t> rgb(24);
    for (int i = 0; i < 8; ++i)
    {
        rgb[3 * i] = 10;
        rgb[3 * i + 1] = static_cast<uint8_t>(i);
        rgb[3 * i + 2] = 200;
    }
    EXPECT_EQ(Values<uint8_t>(Make<uint8_t>(Raster::RGB8, {2, 2, 2}, rgb).DownSample2X()),
              (std::vector<uint8_t>{10, 4, 200})); // 28 / 8 = 3.5 -> 4
}

TEST(RasterGeometry, DownSampleEdgeTakesOnlyTheEvenSample)
{
    // Columns hold their index: 0, 1, 2, 3 in every row and slice.
    std::vector<uint8_t> values;
    for (int i = 0; i < 4; ++i)
        values.insert(values.end(), {0, 10, 20, 30});
    const Raster r = Make<uint8_t>(Raster::R8, {4, 2, 2}, values);
    EXPECT_EQ(Values<uint8_t>(r.DownSample2X({1, 0, 0})), (std::vector<uint8_t>{5, 20}));
    EXPECT_EQ(Values<uint8_t>(r.DownSample2X()), (std::vector<uint8_t>{5, 25}));
}

// Half floats are averaged through single precision: 1.0, 2.0, 0.5 and 0.25 (0x3C00, 0x4000,
// 0x3800, 0x3400) twice each give 0.9375 (0x3B80), without any report.
TEST(RasterGeometry, DownSampleOfHalfFloatsAverages)
{
    LvTest::ScopedDialogRecorder recorder;
    const Raster half =
        Make<uint16_t>(Raster::RHF, {2, 2, 2}, {0x3C00, 0x4000, 0x3800, 0x3400, 0x3C00, 0x4000, 0x3800, 0x3400});
    const Raster result = half.DownSample2X();
    EXPECT_EQ(result.GetSize(), glm::ivec3(1));
    EXPECT_EQ(Values<uint16_t>(result), std::vector<uint16_t>{0x3B80});
    EXPECT_EQ(recorder->AssertionCount(), 0u);
}

TEST(RasterGeometry, PlaceAtAnOffsetDifferentOnEveryAxis)
{
    // A 2 x 1 x 2 block placed at (2, 3, 1) of a 4 x 4 x 4 target: voxel (x, y, z) of the
    // target is value z * 16 + y * 4 + x in the list.
    Raster target = Raster::ConstructEmpty(Raster::R16, {4, 4, 4});
    target.Place(Make<uint16_t>(Raster::R16, {2, 1, 2}, {1, 2, 3, 4}), {2, 3, 1});
    std::vector<uint16_t> expected(64, 0);
    expected[30] = 1; // (2, 3, 1)
    expected[31] = 2; // (3, 3, 1)
    expected[46] = 3; // (2, 3, 2)
    expected[47] = 4; // (3, 3, 2)
    EXPECT_EQ(Values<uint16_t>(target), expected);
}

TEST(RasterGeometry, DownSampleSumsBeyondTheElementRange)
{
    // Eight samples near the top of the type's range: a sum kept in the element type wraps.
    struct Case
    {
        const char* name;
        Raster::DataType type;
        std::vector<uint16_t> values; // two 8-bit voxels or one 16-bit voxel per entry
        std::vector<uint16_t> expected;
    };
    const Case cases[] = {
        {"r16 all at the top", Raster::R16, std::vector<uint16_t>(8, 65535), {65535}},
        {"r16 half rounds up", Raster::R16, {60000, 60001, 60000, 60001, 60000, 60001, 60000, 60001}, {60001}},
        {"r16 mixed", Raster::R16, {65535, 65535, 65535, 65535, 0, 0, 0, 1}, {32768}},
        // Two channels, each on its own: (65535 * 8) / 8 and (7 * 40000 + 8) / 8 = 35001.
        {"rg16",
         Raster::RG16,
         {65535, 40000, 65535, 40000, 65535, 40000, 65535, 40000, 65535, 40000, 65535, 40000, 65535, 40000, 65535, 8},
         {65535, 35001}},
    };
    for (const Case& c : cases)
    {
        const Raster raster = Make<uint16_t>(c.type, {2, 2, 2}, c.values);
        EXPECT_EQ(Values<uint16_t>(raster.DownSample2X()), c.expected) << c.name;
    }
    // 8-bit: eight samples of 255 sum to 2040.
    const Raster r8 = Make<uint8_t>(Raster::R8, {4, 2, 2}, std::vector<uint8_t>(16, 255));
    EXPECT_EQ(Values<uint8_t>(r8.DownSample2X()), (std::vector<uint8_t>{255, 255}));
}

TEST(RasterGeometry, DownSampleEdgeOnEveryAxis)
{
    // Four samples along one axis hold 0, 10, 20, 30 (two along the others); the edge along
    // that axis makes its last output take only the even sample: 20, not (20 + 30) / 2.
    struct Case
    {
        const char* name;
        glm::ivec3 size;
        glm::ivec3 edge;
        std::vector<uint16_t> expected;
    };
    const Case cases[] = {
        {"x", {4, 2, 2}, {1, 0, 0}, {5, 20}},
        {"y", {2, 4, 2}, {0, 1, 0}, {5, 20}},
        {"z", {2, 2, 4}, {0, 0, 1}, {5, 20}},
        {"y, no edge", {2, 4, 2}, {0, 0, 0}, {5, 25}},
        {"z, no edge", {2, 2, 4}, {0, 0, 0}, {5, 25}},
        {"y, edge of two", {2, 4, 2}, {0, 2, 0}, {0, 20}},
        {"z, edge on x and y only", {2, 2, 4}, {1, 1, 0}, {5, 25}},
    };
    for (const Case& c : cases)
    {
        const int axis = c.size.x == 4 ? 0 : (c.size.y == 4 ? 1 : 2);
        std::vector<uint16_t> values;
        for (int z = 0; z < c.size.z; ++z)
            for (int y = 0; y < c.size.y; ++y)
                for (int x = 0; x < c.size.x; ++x)
                    values.push_back(static_cast<uint16_t>(10 * glm::ivec3(x, y, z)[axis]));
        const Raster raster = Make<uint16_t>(Raster::R16, c.size, values);
        EXPECT_EQ(Values<uint16_t>(raster.DownSample2X(c.edge)), c.expected) << c.name;
    }
}

TEST(RasterGeometry, DownSampleMajorityFollowsAHandWrittenTable)
{
    // The eight samples of a 2 x 2 x 2 label raster, in sample order (x, then y, then z), and
    // the label that must win: the most frequent; on a tie the one that got there first.
    struct Case
    {
        std::vector<uint16_t> samples;
        uint16_t expected;
    };
    const Case cases[] = {
        {{3, 3, 4, 4, 1, 2, 6, 7}, 3},                 // 3 and 4 twice; 3's second comes first
        {{9, 1, 2, 3, 4, 5, 6, 7}, 9},                 // all different: the first sample
        {{1, 2, 2, 1, 5, 5, 5, 1}, 5},                 // 1 and 5 three times; 5's third comes first
        {{2, 2, 1, 1, 1, 2, 3, 3}, 1},                 // 2 and 1 three times; 1's third comes first
        {{7, 4, 4, 7, 8, 8, 1, 2}, 4},                 // three pairs; 4's pair completes first
        {{4, 7, 7, 4, 0, 0, 0, 0}, 0},                 // a clear majority late in the order
        {{6, 6, 6, 6, 6, 6, 6, 6}, 6},                 // uniform
        {{300, 44, 300, 44, 44, 300, 1000, 1000}, 44}, // 16-bit labels; 44's third first
        {{65535, 1, 65535, 2, 3, 4, 5, 6}, 65535},
    };
    for (const Case& c : cases)
    {
        const Raster labels = Make<uint16_t>(Raster::R16, {2, 2, 2}, c.samples);
        EXPECT_EQ(Values<uint16_t>(labels.DownSample2X(glm::ivec3(0), true)), std::vector<uint16_t>{c.expected})
            << c.samples[0] << " " << c.samples[1] << " " << c.samples[2] << " " << c.samples[3] << " " << c.samples[4]
            << " " << c.samples[5] << " " << c.samples[6] << " " << c.samples[7];
    }
}

// The conversion halves a node's eight children one at a time into the octants of its block:
// for blocks of even edges that gives, byte for byte, the halving of the eight placed side by
// side, with the edge of the whole (which the upper children carry, the lower ones half a block
// further out), for every element type and the majority rule. Odd widths pad the rows of the
// results. A box that does not fit, or another type, writes nothing.
TEST(RasterGeometry, HalvingIntoOctantsEqualsHalvingTheWhole)
{
    struct Case
    {
        const char* name;
        Raster::DataType type;
        glm::ivec3 block;
        glm::ivec3 edge;
        bool majority;
    };
    const Case cases[] = {
        {"r8, no edge", Raster::R8, {6, 4, 2}, {0, 0, 0}, false},
        {"rgb8, edge inside the upper half", Raster::RGB8, {2, 4, 4}, {1, 0, 2}, false},
        {"r16, edge of the whole upper half", Raster::R16, {4, 4, 4}, {2, 2, 2}, false},
        {"r16 labels, edge into the lower half", Raster::R16, {4, 6, 2}, {3, 5, 1}, true},
        {"r32, edge beyond the block", Raster::R32, {4, 2, 2}, {9, 0, 7}, false},
        {"float", Raster::RF, {2, 2, 4}, {0, 1, 3}, false},
        {"half float, two channels", Raster::RGHF, {4, 4, 2}, {1, 1, 1}, false},
    };
    uint32_t state = 2463534242u;
    for (const Case& c : cases)
    {
        Raster doubled = Raster::ConstructEmpty(c.type, 2 * c.block);
        Raster children[8];
        for (int i = 0; i < 8; ++i)
        {
            children[i] = Raster::ConstructEmpty(c.type, c.block);
            const glm::ivec3 size = c.block;
            for (int z = 0; z < size.z; ++z)
                for (int y = 0; y < size.y; ++y)
                {
                    uint8_t* row = children[i].GetScanLinePtr(y, z);
                    for (uint64_t k = 0; k < children[i].GetScanLineSize(); ++k)
                    {
                        state ^= state << 13;
                        state ^= state >> 17;
                        state ^= state << 5;
                        // Small values keep floats and half floats finite (exponent bytes low).
                        row[k] = static_cast<uint8_t>(state % 61);
                    }
                }
            doubled.Place(children[i], Raster::GetMask(i) * c.block);
        }
        const Raster whole = doubled.DownSample2X(c.edge, c.majority);
        Raster octants = Raster::ConstructEmpty(c.type, c.block);
        const glm::ivec3 half = c.block / 2;
        for (int i = 0; i < 8; ++i)
        {
            const glm::ivec3 upper = Raster::GetMask(i);
            children[i].DownSample2XInto(octants, upper * half, c.edge - (1 - upper) * half, c.majority);
        }
        ASSERT_EQ(octants.GetDataSize(), whole.GetDataSize()) << c.name;
        EXPECT_EQ(std::memcmp(octants.GetData(), whole.GetData(), whole.GetDataSize()), 0) << c.name;
    }

    LvTest::ScopedDialogRecorder recorder;
    Raster target = Make<uint16_t>(Raster::R16, {2, 2, 1}, {7, 7, 7, 7});
    const Raster source = Make<uint16_t>(Raster::R16, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
    source.DownSample2XInto(target, {2, 0, 0}, glm::ivec3(0), false);
    Make<uint8_t>(Raster::R8, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8})
        .DownSample2XInto(target, {0, 0, 0}, glm::ivec3(0), false);
    EXPECT_EQ(recorder->CountAssertions("Can not place, out of bounds!"), 1u);
    EXPECT_EQ(recorder->CountAssertions("Different datatypes!"), 1u);
    EXPECT_EQ(Values<uint16_t>(target), (std::vector<uint16_t>{7, 7, 7, 7}));
    source.DownSample2XInto(target, {1, 1, 0}, glm::ivec3(0), false);
    EXPECT_EQ(Values<uint16_t>(target), (std::vector<uint16_t>{7, 7, 7, 5}));
}
