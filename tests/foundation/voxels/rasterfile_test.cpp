#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

#include "foundation/memorymanagement/memoryreserver.h"
#include "rastertesthelpers.h"
#include "filelayouts.h"
#include "testsupport.h"

using VoxelTest::Make;
using VoxelTest::Values;

namespace
{

std::vector<uint8_t> Bytes(const Raster& raster)
{
    return std::vector<uint8_t>(raster.GetData(), raster.GetData() + raster.GetDataSize());
}

std::vector<uint8_t> FileBytes(const std::filesystem::path& path)
{
    const std::string text = LvTest::ReadWholeFile(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    LvTest::WriteWholeFile(path, std::string(bytes.begin(), bytes.end()));
}

// Resident bytes of this process.
uint64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

TEST(RasterFile, EveryDataTypeRoundTrips)
{
    LvTest::TempDir dir;
    std::mt19937 random(7);
    for (int type = 0; type < 20; ++type)
    {
        // Odd widths exercise the row padding; half the rasters compress, half do not.
        Raster raster = Raster::ConstructEmpty(static_cast<Raster::DataType>(type), {5, 3, 2});
        for (uint64_t i = 0; i < raster.GetDataSize(); ++i)
            raster.GetData()[i] = type % 2 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(i / 16);
        const std::string path = (dir / ("raster" + std::to_string(type))).string();
        ASSERT_TRUE(raster.Export(path)) << type;
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

        Raster back;
        ASSERT_TRUE(back.Import(path)) << type;
        EXPECT_TRUE(back.Valid()) << type;
        EXPECT_EQ(back.GetDataType(), raster.GetDataType());
        EXPECT_EQ(back.GetSize(), raster.GetSize());
        EXPECT_EQ(Bytes(back), Bytes(raster)) << type;
    }
}

TEST(RasterFile, HeaderAndBlockLayout)
{
    LvTest::TempDir dir;
    // An 8-byte raster does not compress: -1 and the raw bytes follow the header.
    const Raster small = Make<uint8_t>(Raster::R8, {3, 2, 1}, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(small.Export((dir / "small").string()));
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 3,    0,    0,    0,    2, 0, 0, 0, 1, 0, 0, 0,
                                           8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 0, 4, 5, 6, 0};
    EXPECT_EQ(FileBytes(dir / "small"), expected);

    const Raster zeros = Raster::ConstructEmpty(Raster::R8, {256, 256, 1});
    ASSERT_TRUE(zeros.Export((dir / "zeros").string()));
    const std::vector<uint8_t> file = FileBytes(dir / "zeros");
    EXPECT_EQ(Word(file, 16), 65536u);
    const int32_t stored = static_cast<int32_t>(Word(file, 20));
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, 1024);
    EXPECT_EQ(file.size(), 24u + static_cast<size_t>(stored));
}

TEST(RasterFile, ExportReplacesAnExistingFileAtomically)
{
    LvTest::TempDir dir;
    const std::string path = (dir / "block").string();
    LvTest::WriteWholeFile(path, "old contents");
    const Raster raster = Make<uint16_t>(Raster::R16, {2, 2, 1}, {1, 2, 3, 4});
    ASSERT_TRUE(raster.Export(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    Raster back;
    ASSERT_TRUE(back.Import(path));
    EXPECT_EQ(Values<uint16_t>(back), (std::vector<uint16_t>{1, 2, 3, 4}));

    // A failed export leaves the old file alone and no temporary behind.
    LvTest::ScopedLogCapture log;
    EXPECT_FALSE(raster.Export((dir / "missing-folder" / "block").string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing-folder"));
    EXPECT_NE(log.Text().find("Could not export raster"), std::string::npos);
}

// An export replaces the file at its path as a careful saver does, whatever stands there.
TEST(RasterFile, AnExportKeepsWhatTheUserHasWhereverTheFileStands)
{
    const Raster raster = Make<uint16_t>(Raster::R16, {2, 2, 1}, {1, 2, 3, 4});
    LvTest::CheckWriterOverFileLayouts("block",
                                       [&](const std::filesystem::path& path) { return raster.Export(path.string()); });
}

// An export that comes out short (the disk fills while the stream still buffers it) is a
// failure and leaves the old file as it was. The child may write files of at most 64 bytes.
TEST(RasterFile, AShortExportKeepsTheOldFile)
{
    LvTest::TempDir dir;
    const std::string path = (dir / "block").string();
    LvTest::WriteWholeFile(path, "old contents");
    // About a kilobyte of noise: beyond the limit, yet within the stream's buffer.
    std::mt19937 random(5);
    std::vector<uint8_t> noise(32 * 32);
    for (uint8_t& value : noise)
        value = static_cast<uint8_t>(random());
    const Raster raster = Make<uint8_t>(Raster::R8, {32, 32, 1}, noise);
    const int status = LvTest::RunWithFileSizeLimit(64, [&] { return raster.Export(path) ? 1 : 0; });
    EXPECT_EQ(status, 0) << "the export reported success";
    EXPECT_EQ(LvTest::ReadWholeFile(path), "old contents");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(RasterFile, ImportRefusesDamagedFilesAndKeepsTheRaster)
{
    LvTest::TempDir dir;
    LvTest::ScopedLogCapture log;
    std::mt19937 random(3);
    Raster source = Raster::ConstructEmpty(Raster::RGB16, {7, 5, 3});
    for (uint64_t i = 0; i < source.GetDataSize(); ++i)
        source.GetData()[i] = static_cast<uint8_t>(i % 7 == 0 ? random() : 0);
    const std::string path = (dir / "good").string();
    ASSERT_TRUE(source.Export(path));
    const std::vector<uint8_t> good = FileBytes(path);
    ASSERT_GT(static_cast<int32_t>(Word(good, 20)), 0); // compressed

    const Raster original = Make<uint8_t>(Raster::R8, {2, 1, 1}, {42, 43});
    auto expectRefused = [&](const std::vector<uint8_t>& bytes, const std::string& what)
    {
        const std::string damaged = (dir / "damaged").string();
        WriteBytes(damaged, bytes);
        Raster raster = original;
        EXPECT_FALSE(raster.Import(damaged)) << what;
        EXPECT_EQ(raster.GetDataType(), Raster::R8) << what;
        EXPECT_EQ(raster.GetSize(), glm::ivec3(2, 1, 1)) << what;
        EXPECT_EQ(raster.GetData(), original.GetData()) << what;
    };

    // Every truncation, from an empty file to one byte short.
    for (size_t length = 0; length < good.size(); ++length)
        expectRefused(std::vector<uint8_t>(good.begin(), good.begin() + length), "truncated " + std::to_string(length));

    auto patched = [&](size_t offset, uint32_t value)
    {
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data() + offset, &value, 4);
        return bytes;
    };
    expectRefused(patched(0, 20), "unknown type");
    expectRefused(patched(0, 0xFFFFFFFF), "negative type");
    expectRefused(patched(16, Word(good, 16) + 4), "byte size that is not the padded size");
    expectRefused(patched(4, 8), "width that disagrees with the byte size");
    // A consistent header that claims 1 GiB over a block of a few hundred bytes is refused
    // before the gigabyte is allocated.
    std::vector<uint8_t> huge = patched(0, Raster::R8);
    for (const auto& [offset, value] : {std::pair<size_t, uint32_t>{4, 0x40000000}, {8, 1}, {12, 1}, {16, 0x40000000}})
        std::memcpy(huge.data() + offset, &value, 4);
    expectRefused(huge, "huge header");
    expectRefused(patched(4, 0x80000000), "width beyond a signed size");
    // A corrupted LZ4 block does not decode to the byte size.
    std::vector<uint8_t> corrupt = good;
    corrupt[24] ^= 0xF0;
    corrupt[30] ^= 0xFF;
    expectRefused(corrupt, "corrupt block");
    expectRefused(patched(20, static_cast<uint32_t>(good.size())), "block longer than the file");

    Raster missing = original;
    EXPECT_FALSE(missing.Import((dir / "does-not-exist").string()));
    EXPECT_EQ(missing.GetData(), original.GetData());
}

TEST(RasterFile, ImportKeepsTheReservationAndMappedFlag)
{
    LvTest::TempDir dir;
    const std::string path = (dir / "r").string();
    ASSERT_TRUE(Make<uint8_t>(Raster::R8, {4, 1, 1}, {1, 2, 3, 4}).Export(path));
    Raster mapped = Raster::ConstructEmptyFileMapped(Raster::R16, {16, 16, 1}, "");
    ASSERT_TRUE(mapped.Import(path));
    EXPECT_TRUE(mapped.IsFileMapped());
    EXPECT_EQ(Values<uint8_t>(mapped), (std::vector<uint8_t>{1, 2, 3, 4}));
    // A heap buffer behind the flag is never handed to the file: cropping keeps its bytes.
    EXPECT_EQ(Values<uint8_t>(mapped.Crop({1, 0, 0}, {2, 1, 1})), (std::vector<uint8_t>{2, 3}));
    EXPECT_EQ(Values<uint8_t>(mapped), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(FileMappedRaster, LivesInItsScratchFile)
{
    LvTest::TempDir dir;
    const std::string path = (dir / "scratch.map").string();
    {
        Raster raster = Raster::ConstructEmptyFileMapped(Raster::R16, {1000, 1000, 1}, path);
        EXPECT_TRUE(raster.Valid());
        EXPECT_TRUE(raster.IsFileMapped());
        EXPECT_EQ(raster.GetMemoryReservation().GetSize(), 0u);
        const std::vector<uint8_t> bytes = Bytes(raster);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(bytes.size()));
        EXPECT_TRUE(std::filesystem::exists(path));

        // Several mapped rasters live at once; the same file cannot be mapped twice.
        LvTest::ScopedDialogRecorder recorder;
        const Raster other = Raster::ConstructEmptyFileMapped(Raster::R8, {64, 64, 1}, "");
        EXPECT_TRUE(other.Valid());
        const Raster again = Raster::ConstructEmptyFileMapped(Raster::R16, {10, 10, 1}, path);
        EXPECT_FALSE(again.Valid());
        EXPECT_TRUE(again.IsFileMapped());
        EXPECT_EQ(recorder->CountAssertions("Could not create file mapping object"), 1u);

        Raster copy = raster;
        raster = Raster();
        EXPECT_TRUE(std::filesystem::exists(path)); // the copy still maps it
        copy.GetData()[10] = 1;
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FileMappedRaster, FilledBlockByBlockWithBoundedResidentMemory)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's shadow memory grows with every page touched; resident memory says nothing here";
#endif
    LvTest::TempDir dir;
    constexpr uint64_t kBudget = 16ull << 20;
    MemoryReserver reserver(nullptr, nullptr);
    reserver.SetLimit(kBudget);

    // 64 MiB of R8 voxels, four times the budget, filled with 64^3 blocks (a column of
    // blocks along y and z, so that no two blocks share a page).
    const glm::ivec3 size(64, 1024, 1024);
    const int edge = 64;
    Raster volume = Raster::ConstructEmptyFileMapped(Raster::R8, size, (dir / "volume.map").string());
    ASSERT_TRUE(volume.Valid());
    ASSERT_EQ(volume.GetDataSize(), 64ull << 20);

    // One block buffer, charged to the budget for each block it carries (a fresh heap block
    // per step would measure the allocator's caching, which sanitizers make large).
    Raster block = Raster::ConstructEmpty(Raster::R8, glm::ivec3(edge));
    const uint64_t baseline = ResidentBytes();
    uint64_t peak = baseline;
    int blockNumber = 0;
    for (int z = 0; z < size.z; z += edge)
    {
        for (int y = 0; y < size.y; y += edge)
        {
            for (int x = 0; x < size.x; x += edge, ++blockNumber)
            {
                block.AssignMemoryReservation(reserver.Reserve(block.GetDataSize()));
                std::memset(block.GetData(), blockNumber % 251 + 1, block.GetDataSize());
                volume.Place(block, {x, y, z});
                peak = std::max(peak, ResidentBytes());
            }
        }
    }
    block = Raster();
    EXPECT_EQ(reserver.GetUsed(), 0u);
    // Address sanitizer keeps one shadow byte per eight bytes the program touches, mapped
    // file pages included; that is its own memory, not the raster's.
#if defined(__SANITIZE_ADDRESS__)
    const uint64_t allowance = volume.GetDataSize() / 8;
#else
    const uint64_t allowance = 0;
#endif
    EXPECT_LT(peak - baseline, kBudget + allowance)
        << "peak " << (peak >> 20) << " MiB over a baseline of " << (baseline >> 20);

    // Every block landed where it belongs.
    const int perRow = size.x / edge;
    const int perSlice = perRow * (size.y / edge);
    for (const int number : {0, 1, 17, perSlice - 1, 255})
    {
        const glm::ivec3 origin((number % perRow) * edge, (number / perRow % (size.y / edge)) * edge,
                                (number / perSlice) * edge);
        const Raster back = volume.Crop(origin, glm::ivec3(edge));
        const std::vector<uint8_t> bytes = Bytes(back);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), static_cast<uint8_t>(number % 251 + 1)),
                  static_cast<long>(bytes.size()))
            << number;
    }
}
