/*
 * Checks the operations that build a new raster out of the elements of others: changes of width,
 * inversion, linear transform, combining and extracting channels. Sources are made from plain
 * lists of values and results are read back the same way, without row padding. A refused operation
 * returns an invalid raster and raises an assertion, which the recorder counts, so these tests
 * look at both. One test follows what a result inherits from its source besides the voxels.
 */
#include <gtest/gtest.h>

#include "foundation/memorymanagement/memoryreserver.h"
#include "rastertesthelpers.h"
#include "testsupport.h"

using VoxelTest::Make;
using VoxelTest::Values;

TEST(RasterConversions, ElementConversionsFollowTheTable)
{
    const Raster r8 = Make<uint8_t>(Raster::R8, {3, 1, 1}, {0, 1, 255});
    const Raster to16 = r8.ConvertTo16Bit();
    EXPECT_EQ(to16.GetDataType(), Raster::R16);
    EXPECT_EQ(to16.GetScanLineSizeAligned(), 8u);
    EXPECT_TRUE(to16.Valid());
    // Widening multiplies by 256, so 255 becomes 65280 and not 65535. The three values take 6
    // bytes, padded to 8.
    EXPECT_EQ(Values<uint16_t>(to16), (std::vector<uint16_t>{0, 256, 65280}));

    const Raster r16 = Make<uint16_t>(Raster::R16, {2, 1, 1}, {65535, 0x1234});
    // Integers are scaled by their full range on the way to float, so the largest value maps to 1.
    EXPECT_FLOAT_EQ(Values<float>(r16.ConvertToFloat())[0], 1.0f);
    // Narrowing keeps the high bits and drops the rest without rounding: 0x1234 becomes 0x12.
    EXPECT_EQ(Values<uint8_t>(r16.ConvertTo8Bit()), (std::vector<uint8_t>{0xFF, 0x12}));

    const Raster r32 = Make<uint32_t>(Raster::R32, {2, 1, 1}, {2147483648u, 0xABCDEF01u});
    EXPECT_FLOAT_EQ(Values<float>(r32.ConvertToFloat())[0], 0.5f);
    EXPECT_EQ(Values<uint8_t>(r32.ConvertTo8Bit()), (std::vector<uint8_t>{0x80, 0xAB}));
    EXPECT_EQ(Values<uint16_t>(r32.ConvertTo16Bit()), (std::vector<uint16_t>{0x8000, 0xABCD}));

    // Float to 8 bits truncates and keeps the low byte: 382 wraps to 126, -63 to 193.
    const Raster rf = Make<float>(Raster::RF, {4, 1, 1}, {1.0f, 0.5f, 1.5f, -0.25f});
    // Floats are scaled by 255 first: 0.5 gives 127.5 and so 127. Values outside 0 to 1 are not
    // clamped here, unlike in LinearTransform on 8-bit data.
    EXPECT_EQ(Values<uint8_t>(rf.ConvertTo8Bit()), (std::vector<uint8_t>{255, 127, 126, 193}));

    // Multi-channel rasters keep their channels.
    const Raster rgb = Make<uint8_t>(Raster::RGB8, {2, 1, 1}, {1, 2, 3, 4, 5, 6});
    const Raster rgb16 = rgb.ConvertTo16Bit();
    EXPECT_EQ(rgb16.GetDataType(), Raster::RGB16);
    EXPECT_EQ(Values<uint16_t>(rgb16), (std::vector<uint16_t>{256, 512, 768, 1024, 1280, 1536}));
}

TEST(RasterConversions, HalfFloatIsRefused)
{
    LvTest::ScopedDialogRecorder recorder;
    const Raster half = Raster::ConstructEmpty(Raster::RGBAHF, {2, 2, 1});
    EXPECT_FALSE(half.ConvertTo16Bit().Valid());
    EXPECT_FALSE(half.ConvertTo8Bit().Valid());
    EXPECT_FALSE(half.Inverse().Valid());
    EXPECT_FALSE(half.LinearTransform(1, 0).Valid());
    // One report per call although the raster has two rows: the conversion stops at the first.
    EXPECT_EQ(recorder->CountAssertions("Data type not supported"), 4u);

    // The test is made on the first row: an empty source gives an empty result of the
    // converted type without a report.
    recorder->Clear();
    const Raster none = Raster::ConstructEmpty(Raster::RHF, {0, 4, 4}).ConvertToFloat();
    EXPECT_EQ(none.GetDataType(), Raster::RF);
    EXPECT_EQ(recorder->AssertionCount(), 0u);
}

TEST(RasterConversions, SingleChannelSixteenBit)
{
    LvTest::ScopedDialogRecorder recorder;
    const Raster rgb = Make<uint8_t>(Raster::RGB8, {2, 1, 1}, {1, 2, 3, 4, 5, 6});
    // The channel index counts from 0, so 2 picks the values 3 and 6, widened by 256.
    const Raster blue = rgb.ConvertToR16Bit(2);
    EXPECT_EQ(blue.GetDataType(), Raster::R16);
    EXPECT_EQ(Values<uint16_t>(blue), (std::vector<uint16_t>{768, 1536}));
    EXPECT_EQ(recorder->AssertionCount(), 0u);

    const Raster r16 = Make<uint16_t>(Raster::R16, {3, 1, 1}, {7, 8, 9});
    // Asking for what the raster already is raises a notice but still returns the values.
    EXPECT_EQ(Values<uint16_t>(r16.ConvertToR16Bit(0)), (std::vector<uint16_t>{7, 8, 9}));
    EXPECT_EQ(recorder->CountAssertions("This conversion is redundant."), 1u);

    recorder->Clear();
    // A half float raster raises the same notice and is also refused for its type, so two
    // different assertions are expected from one call.
    EXPECT_FALSE(Raster::ConstructEmpty(Raster::RHF, {2, 1, 1}).ConvertToR16Bit(0).Valid());
    EXPECT_EQ(recorder->CountAssertions("This conversion is redundant."), 1u);
    EXPECT_EQ(recorder->CountAssertions("Wrong data type for conversion."), 1u);
}

TEST(RasterConversions, InverseAndLinearTransform)
{
    // The inverse is the type's maximum minus the value (255 - 200 = 55); for floats it is 1 minus
    // the value.
    EXPECT_EQ(Values<uint8_t>(Make<uint8_t>(Raster::R8, {2, 1, 1}, {0, 200}).Inverse()),
              (std::vector<uint8_t>{255, 55}));
    EXPECT_EQ(Values<uint32_t>(Make<uint32_t>(Raster::R32, {1, 1, 1}, {0}).Inverse()),
              (std::vector<uint32_t>{4294967295u}));
    EXPECT_FLOAT_EQ(Values<float>(Make<float>(Raster::RF, {1, 1, 1}, {0.25f}).Inverse())[0], 0.75f);

    const Raster r8 = Make<uint8_t>(Raster::R8, {3, 1, 1}, {3, 100, 200});
    // Each value is multiplied by the first argument, then the second is added. 8 and 16-bit
    // results are clamped to the type's range: 3 gives -4 and so 0, 200 gives 390 and so 255.
    EXPECT_EQ(Values<uint8_t>(r8.LinearTransform(2, -10)), (std::vector<uint8_t>{0, 190, 255}));
    const Raster r32 = Make<uint32_t>(Raster::R32, {1, 1, 1}, {3});
    // 32-bit results wrap instead of being clamped: 2 * 3 - 10 = -4 becomes 2^32 - 4.
    EXPECT_EQ(Values<uint32_t>(r32.LinearTransform(2, -10)), (std::vector<uint32_t>{4294967292u}));
    const Raster r16 = Make<uint16_t>(Raster::R16, {2, 1, 1}, {40000, 10});
    EXPECT_EQ(Values<uint16_t>(r16.LinearTransform(2, 0)), (std::vector<uint16_t>{65535, 20}));
}

TEST(RasterConversions, ResultsCarryTheSourcesReservationAndMapping)
{
    MemoryReserver reserver(nullptr, nullptr);
    reserver.SetLimit(1 << 20);
    Raster source = Raster::ConstructEmptyFileMapped(Raster::R16, {4, 4, 1}, "");
    ASSERT_TRUE(source.Valid());
    Raster reserved = Raster::ConstructEmpty(Raster::R16, {4, 4, 1});
    // Of the 1000 bytes the raster keeps its own 32: four rows of four 2-byte voxels.
    reserved.AssignMemoryReservation(reserver.Reserve(1000));

    const Raster converted = source.ConvertTo8Bit();
    // The mapped flag passes to the result even though its element type differs.
    EXPECT_TRUE(converted.IsFileMapped());
    const Raster inverted = reserved.Inverse();
    EXPECT_EQ(inverted.GetMemoryReservation().GetSize(), reserved.GetMemoryReservation().GetSize());

    // Combine inherits neither the reservation nor the mapped flag, even when both sources are the
    // same raster.
    const Raster combined = Raster::Combine(reserved, reserved);
    EXPECT_FALSE(combined.IsFileMapped());
    EXPECT_EQ(combined.GetMemoryReservation().GetSize(), 0u);
    EXPECT_FALSE(Raster::Combine(source, source).IsFileMapped());
}

TEST(RasterConversions, CombineAndExtractChannels)
{
    LvTest::ScopedDialogRecorder recorder;
    const Raster a = Make<uint16_t>(Raster::R16, {2, 1, 1}, {1, 2});
    const Raster b = Make<uint16_t>(Raster::RG16, {2, 1, 1}, {10, 11, 20, 21});
    const Raster ab = Raster::Combine(a, b);
    EXPECT_EQ(ab.GetDataType(), Raster::RGB16);
    // Channels are interleaved voxel by voxel, the first argument's ahead of the second's: voxel 0
    // is 1, then 10, 11.
    EXPECT_EQ(Values<uint16_t>(ab), (std::vector<uint16_t>{1, 10, 11, 2, 20, 21}));

    const Raster g = Make<uint8_t>(Raster::R8, {1, 1, 1}, {2});
    const Raster four =
        Raster::Combine(Make<uint8_t>(Raster::R8, {1, 1, 1}, {1}), g, Make<uint8_t>(Raster::R8, {1, 1, 1}, {3}),
                        Make<uint8_t>(Raster::R8, {1, 1, 1}, {4}));
    EXPECT_EQ(four.GetDataType(), Raster::RGBA8);
    EXPECT_EQ(Values<uint8_t>(four), (std::vector<uint8_t>{1, 2, 3, 4}));

    EXPECT_EQ(Values<uint16_t>(ab.ExtractChannel(2)), (std::vector<uint16_t>{11, 21}));
    EXPECT_EQ(ab.ExtractChannel(1).GetDataType(), Raster::R16);
    // Nothing has been reported so far, so the counts of exactly one in the loop below come from
    // the refused cases alone.
    EXPECT_EQ(recorder->AssertionCount(), 0u);

    struct Case
    {
        Raster result;
        // Must differ between the cases, since each message is expected exactly once in the whole
        // recording.
        const char* message;
    };
    const Raster rgb = Raster::ConstructEmpty(Raster::RGB8, {1, 1, 1});
    const Raster rg = Raster::ConstructEmpty(Raster::RG8, {1, 1, 1});
    // Each case breaks a single rule: 3 + 2 = 5 channels of one type and size, 8 against 16 bits
    // at equal size, widths 1 and 2 of one type, and channel 3 where only 0 to 2 exist. All four
    // run while the array is built, so every report is in before the loop starts.
    const Case refused[] = {
        {Raster::Combine(rgb, rg), "Too many channels. 4 is maximum!"},
        {Raster::Combine(Raster::ConstructEmpty(Raster::R8, {2, 1, 1}), a), "Different datatypes!"},
        {Raster::Combine(g, Raster::ConstructEmpty(Raster::R8, {2, 1, 1})), "Different size!"},
        {ab.ExtractChannel(3), "Wrong channel to extract"},
    };
    for (const Case& c : refused)
    {
        EXPECT_FALSE(c.result.Valid()) << c.message;
        EXPECT_EQ(recorder->CountAssertions(c.message), 1u) << c.message;
    }
}
