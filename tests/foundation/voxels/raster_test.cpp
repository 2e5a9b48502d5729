/*
 * Checks how a Raster stores its voxels and who owns them. Rows are padded to four bytes, validity
 * depends on the byte count matching type and size, and copies share one buffer and one memory
 * reservation while each keeps its own description. Buffers of a megabyte and more are made,
 * dirtied, released and made again to show that a new raster starts zeroed. The last test ties the
 * numbering of the raster types to the element and channel pairs of project files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/projectiotypes.h"
#include "testsupport.h"

TEST(Raster, DefaultIsEmptyAndInvalid)
{
    Raster raster;
    EXPECT_EQ(raster.GetSize(), glm::ivec3(0));
    EXPECT_EQ(raster.GetDataType(), Raster::R8);
    EXPECT_EQ(raster.GetDataSize(), 0u);
    // size() is 16 even with no voxel bytes, so it can't stand in for GetDataSize().
    EXPECT_EQ(raster.size(), 16u);
    EXPECT_FALSE(raster.Valid());
    EXPECT_FALSE(raster.IsFileMapped());
    EXPECT_EQ(raster.GetMemoryReservation().GetSize(), 0u);
}

TEST(Raster, BytesPerVoxelTable)
{
    // Indexed by the enum's value. The twelve integer types come in groups of three (8, 16, 32
    // bits) for one to four channels, then float and half float with one to four channels each.
    // Index 7, for example, is three channels of two bytes: 6.
    const uint64_t expected[20] = {1, 2, 4, 2, 4, 8, 3, 6, 12, 4, 8, 16, 4, 8, 12, 16, 2, 4, 6, 8};
    for (int type = 0; type < 20; ++type)
        EXPECT_EQ(Raster::GetBytesPerVoxel(static_cast<Raster::DataType>(type)), expected[type]) << type;
    // Values just outside the enum on either side give 0 instead of reading past the table.
    EXPECT_EQ(Raster::GetBytesPerVoxel(static_cast<Raster::DataType>(20)), 0u);
    EXPECT_EQ(Raster::GetBytesPerVoxel(static_cast<Raster::DataType>(-1)), 0u);
}

TEST(Raster, RowsArePaddedToFourBytes)
{
    const Raster one = Raster::ConstructEmpty(Raster::R8, {1, 1, 1});
    EXPECT_EQ(one.GetDataSize(), 4u);
    EXPECT_TRUE(one.Valid());

    // Five voxels of three bytes make 15, padded to 16; two rows in three slices give 16 * 6 = 96
    // bytes.
    Raster rgb = Raster::ConstructEmpty(Raster::RGB8, {5, 2, 3});
    EXPECT_EQ(rgb.GetScanLineSize(), 15u);
    EXPECT_EQ(rgb.GetScanLineSizeAligned(), 16u);
    EXPECT_EQ(rgb.GetDataSize(), 96u);
    EXPECT_TRUE(rgb.Valid());
    // Row y of slice z is row z * height + y, here 5. The last argument only changes the stride,
    // so the offset is 80 with padding and 75 without; the buffer itself stays padded.
    EXPECT_EQ(rgb.GetScanLinePtr(1, 2) - rgb.GetData(), 16 * (2 * 2 + 1));
    EXPECT_EQ(rgb.GetScanLinePtr(1, 2, false) - rgb.GetData(), 15 * (2 * 2 + 1));
    for (uint64_t i = 0; i < rgb.GetDataSize(); ++i)
        ASSERT_EQ(rgb.GetData()[i], 0);

    const Raster r8 = Raster::ConstructEmpty(Raster::R8, {4, 1, 1});
    EXPECT_EQ(r8.GetScanLineSize(), 4u);

    // A zero on one axis is enough to leave no bytes and an invalid raster.
    for (const glm::ivec3 size : {glm::ivec3(0, 2, 2), glm::ivec3(2, 0, 2), glm::ivec3(2, 2, 0)})
    {
        const Raster empty = Raster::ConstructEmpty(Raster::R16, size);
        EXPECT_EQ(empty.GetDataSize(), 0u);
        EXPECT_FALSE(empty.Valid());
    }
}

TEST(Raster, CornerMasks)
{
    // Bits 0, 1 and 2 of the index select x, y and z: 5 is binary 101, hence (1, 0, 1).
    EXPECT_EQ(Raster::GetMask(3), glm::ivec3(1, 1, 0));
    EXPECT_EQ(Raster::GetMask(4), glm::ivec3(0, 0, 1));
    EXPECT_EQ(Raster::GetMask(5), glm::ivec3(1, 0, 1));
    // Indices outside 0 to 7 give -1000 on every axis, which can't be mistaken for a corner.
    EXPECT_EQ(Raster::GetMask(8), glm::ivec3(-1000));
    EXPECT_EQ(Raster::GetMask(-1), glm::ivec3(-1000));
}

TEST(Raster, SetDataTypeTouchesOnlyTheType)
{
    Raster raster = Raster::ConstructEmpty(Raster::R16, {3, 2, 1});
    const uint64_t bytes = raster.GetDataSize();
    Raster copy = raster;
    // RG8 also takes two bytes per voxel, so the 16 bytes (two rows of 6, padded to 8) still fit
    // and the raster stays valid. R32 below would need 24.
    raster.SetDataType(Raster::RG8);
    EXPECT_EQ(raster.GetDataSize(), bytes);
    EXPECT_TRUE(raster.Valid());
    EXPECT_EQ(copy.GetDataType(), Raster::R16); // the copy keeps its description
    raster.SetDataType(Raster::R32);
    EXPECT_FALSE(raster.Valid());
    copy.SetDataType(Raster::RHF);
    EXPECT_TRUE(copy.Valid());
    copy.SetDataType(Raster::RGBA8);
    EXPECT_FALSE(copy.Valid());
}

TEST(Raster, CopiesShareBytesAndFromDataAdoptsTheBuffer)
{
    Raster a = Raster::ConstructEmpty(Raster::R8, {4, 4, 1});
    Raster b = a;
    a.GetData()[5] = 42;
    EXPECT_EQ(b.GetData()[5], 42);
    // Clearing through one copy shows in the other: writing never detaches a shared buffer.
    b.Clear({0, 0, 0}, {4, 4, 1});
    EXPECT_EQ(a.GetData()[5], 0);

    Raster moved = std::move(b);
    EXPECT_EQ(moved.GetData(), a.GetData());

    std::shared_ptr<uint8_t[]> buffer(new uint8_t[8]());
    // No length is passed: the size of 8 follows from type and dimensions (two rows of four
    // bytes), so the caller must supply a buffer that large, padding included.
    Raster adopted = Raster::ConstructFromData(Raster::R16, {2, 2, 1}, buffer);
    EXPECT_EQ(adopted.GetData(), buffer.get());
    EXPECT_EQ(adopted.GetDataSize(), 8u);
    EXPECT_TRUE(adopted.Valid());
}

TEST(Raster, ReservationReturnsWhenTheLastCopyGoes)
{
    MemoryReserver reserver(nullptr, nullptr);
    reserver.SetLimit(1 << 20);
    {
        MemoryReservation pool = reserver.Reserve(1000);
        Raster raster = Raster::ConstructEmpty(Raster::R8, {10, 10, 1}); // 120 bytes
        // Takes only what the raster needs out of the pool: ten rows of 10 bytes padded to 12 make
        // 120, leaving 880.
        raster.AssignMemoryReservation(pool);
        EXPECT_EQ(pool.GetSize(), 880u);
        EXPECT_EQ(raster.GetMemoryReservation().GetSize(), 120u);
        Raster copy = raster;
        // Dropping the pool returns its 880 bytes, so what remains in use belongs to the rasters
        // alone.
        pool = MemoryReservation();
        EXPECT_EQ(reserver.GetUsed(), 120u);
        raster = Raster();
        EXPECT_EQ(reserver.GetUsed(), 120u); // the copy still holds it
    }
    EXPECT_EQ(reserver.GetUsed(), 0u);
}

TEST(Raster, AssigningAnEmptyReservationRaisesTheReservationsAssertion)
{
    LvTest::ScopedDialogRecorder recorder;
    Raster raster = Raster::ConstructEmpty(Raster::R8, {4, 1, 1});
    raster.AssignMemoryReservation(MemoryReservation());
    EXPECT_EQ(recorder->CountAssertions("Uninitialized MemoryReservation was used!"), 1u);
}

TEST(Raster, ConstructEmptyFromARasterKeepsItsDescription)
{
    const Raster mapped = Raster::ConstructEmptyFileMapped(Raster::R16, {8, 8, 2}, "");
    ASSERT_TRUE(mapped.Valid());
    // Takes over type, size and the mapped flag but not the bytes: the new raster has its own
    // buffer.
    const Raster copy = Raster::ConstructEmpty(mapped);
    EXPECT_TRUE(copy.IsFileMapped());
    EXPECT_TRUE(copy.Valid());
    EXPECT_NE(copy.GetData(), mapped.GetData());
    EXPECT_EQ(copy.GetSize(), mapped.GetSize());
}

TEST(Raster, ALargeBufferReleasedAndMadeAgainIsZeroedAndOtherSizesAreUntouched)
{
    // Large buffers just released are kept for the next raster of the same size: whatever the
    // last owner wrote must not show in a new empty raster, whether the buffer is reused or not.
    const struct
    {
        Raster::DataType type;
        glm::ivec3 size;
    } cases[] = {{Raster::R8, {1024, 1024, 1}}, {Raster::RGB8, {1024, 1024, 1}}, {Raster::R16, {128, 128, 64}},
                 {Raster::R16, {130, 127, 63}}};
    for (const auto& c : cases)
    {
        const void* first = nullptr;
        uint64_t bytes = 0;
        {
            Raster used = Raster::ConstructEmpty(c.type, c.size);
            ASSERT_TRUE(used.Valid());
            bytes = used.GetDataSize();
            // The R8 case is exactly 1 MiB, the smallest here; the last case, 260 * 127 * 63 =
            // 2080260 bytes, is not a round size.
            ASSERT_GE(bytes, uint64_t(1) << 20);
            // A non-zero pattern, so that a reused buffer that was not zeroed would fail the count
            // below.
            std::memset(used.GetData(), 0xAB, bytes);
            // Kept only to compare addresses; the buffer is released at the end of this scope and
            // must not be read through it.
            first = used.GetData();
        }
        // A raster of another size held meanwhile keeps its own bytes.
        Raster other = Raster::ConstructEmpty(Raster::R8, {1000, 1000, 3});
        // Its 3000000 bytes match none of the cases, so it can't be given the buffer just
        // released.
        std::memset(other.GetData(), 0xCD, other.GetDataSize());
        const Raster again = Raster::ConstructEmpty(c.type, c.size);
        ASSERT_EQ(again.GetDataSize(), bytes);
        const uint8_t* data = again.GetData();
        EXPECT_EQ(std::count(data, data + bytes, uint8_t(0)), int64_t(bytes)) << bytes << " bytes";
        // Makes sure the zero count above ran on the very buffer that held 0xAB, not on fresh
        // memory.
        EXPECT_EQ(static_cast<const void*>(data), first) << "the released buffer is reused";
        EXPECT_EQ(std::count(other.GetData(), other.GetData() + other.GetDataSize(), uint8_t(0xCD)),
                  int64_t(other.GetDataSize()));
    }
}

TEST(RasterProjectTypes, PairsMapBothWays)
{
    const ProjectIO::DataType elements[] = {ProjectIO::UINT8, ProjectIO::UINT16, ProjectIO::UINT32, ProjectIO::FLOAT,
                                            ProjectIO::HALF_FLOAT};
    // The type is first + step * (channels - 1): UINT16 with three channels is 1 + 3 * 2 = 7.
    // Integer types step by three because their three widths alternate; the float kinds run
    // consecutively.
    const int first[] = {0, 1, 2, 12, 16};
    const int step[] = {3, 3, 3, 1, 1};
    for (int e = 0; e < 5; ++e)
    {
        for (int c = 1; c <= 4; ++c)
        {
            const Raster::DataType type =
                ProjectIO::DataTypeAndChannelToRasterType(elements[e], static_cast<ProjectIO::Channels>(c));
            EXPECT_EQ(type, first[e] + step[e] * (c - 1));
            // Left unset, so the checks below rely on the call writing both.
            ProjectIO::DataType element;
            ProjectIO::Channels channels;
            ProjectIO::RasterTypeToDataTypeAndChannel(type, element, channels);
            EXPECT_EQ(element, elements[e]);
            EXPECT_EQ(channels, c);
        }
    }
    // Five channels have no raster type; the result is -1, which GetBytesPerVoxel answers with 0.
    const Raster::DataType none =
        ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8, static_cast<ProjectIO::Channels>(5));
    EXPECT_EQ(static_cast<int>(none), -1);
    EXPECT_EQ(Raster::GetBytesPerVoxel(none), 0u);
}
