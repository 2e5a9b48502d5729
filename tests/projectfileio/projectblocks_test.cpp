// Native project block I/O: blocks written by several threads come back byte for byte after
// a close and reopen; closing waits for queued writes; failed writes are sticky and keep the
// index out; blocks of the wrong shape and records that do not decode are refused and never
// cached; GetBlock queues one read at a time and the cache evicts the oldest block when the
// budget is full.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <leveldb/options.h>

#include "blocktesting.h"
#include "projectfileio/projectimplstandard.h"
#include "projectfileio/projectio.h"
#include "sbframework/sbfilesystem/diskfile.h"

using namespace ProjectIO;
namespace fs = std::filesystem;
using LvTest::MakeBlock;
using LvTest::SeedOf;

namespace
{

using ProjectBlocksTest = LvTest::ProjectFolderTest;

// RGB8 blocks of 5 x 3 x 2 voxels: 15-byte rows padded to 16.
constexpr Raster::DataType PaddedType = Raster::RGB8;
const glm::ivec3 PaddedBlock(5, 3, 2);

// An SB::IFile over a disk file whose writes fail once a number of bytes has been written.
class FailingFile : public SB::IFile
{
public:
    FailingFile(const fs::path& path, uint64_t budget) : m_file(path, SB::IFile::FILE_WRITE_UPDATE), m_budget(budget) {}
    const void* GetPointerConst() const override { return nullptr; }
    void* GetPointer() override { return nullptr; }
    bool Open(const fs::path&, MODE) override { return false; }
    bool Valid() const override { return m_file.Valid(); }
    void Seek(uint64_t position) const override { m_file.Seek(position); }
    uint64_t Tell() const override { return m_file.Tell(); }
    uint64_t GetSize() const override { return m_file.GetSize(); }
    bool Read(void* buffer, uint64_t count, uint64_t* countRead) const override
    {
        return m_file.Read(buffer, count, countRead);
    }
    bool Write(const wchar_t* text, uint64_t count) override { return Write(static_cast<const void*>(text), count); }
    bool Write(const void* data, uint64_t count) override
    {
        if (m_written + count > m_budget)
            return false;
        m_written += count;
        return m_file.Write(data, count);
    }
    void Flush() override { m_file.Flush(); }

private:
    SB::DiskFile m_file;
    uint64_t m_budget;
    uint64_t m_written = 0;
};

} // namespace

// Blocks added from several threads at once, compressible and not, with padded rows, over
// two frames: after finishing, closing and reopening every block is byte-identical, read
// synchronously and by polling.
TEST_F(ProjectBlocksTest, BlocksAddedOnSeveralThreadsSurviveReopening)
{
    const int frames = 2;
    const int nodes = 9; // height 1
    {
        Project project = CreateProject(Parent(), "roundtrip");
        project.Init(UINT8, ThreeChannels, PaddedBlock, frames, 1);
        std::vector<std::thread> threads;
        std::atomic<int> refused{0};
        for (int worker = 0; worker < 4; ++worker)
        {
            threads.emplace_back(
                [&, worker]
                {
                    Project copy = project;
                    for (int i = worker; i < frames * nodes; i += 4)
                    {
                        const int t = i / nodes;
                        const int p = i % nodes;
                        Raster block = MakeBlock(PaddedType, PaddedBlock, SeedOf(t, p), p % 2 == 1);
                        MemoryReservation reservation = LvTest::ReserveFor(copy, block);
                        if (!copy.AddBlock(block, t, p, reservation, false))
                            ++refused;
                    }
                });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(refused.load(), 0);
        project.FinilizeConversion();
        EXPECT_EQ(project.GetStatus(), PS_CONVERSION_DONE);
        EXPECT_EQ(project.GetWriteError(), "");
        EXPECT_EQ(project.GetBlock(0, 0, true).GetDataSize(), 0u) << "a finished conversion serves no blocks";
    }
    const fs::path lvg = Parent() / "roundtrip" / "roundtrip.lvg";
    EXPECT_EQ(LvTest::ReadWholeFile(lvg).substr(0, 8), std::string("lmvx\x02\x00\x00\x00", 8));

    Project project = OpenProject(Parent() / "roundtrip");
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    EXPECT_EQ(project.GetFrameCount(), frames);
    EXPECT_EQ(project.GetPyramidHeight(), 1);
    EXPECT_EQ(project.GetBlockSize(), PaddedBlock);
    EXPECT_EQ(project.GetProjectHash(), std::string(256, '\0'));
    for (int t = 0; t < frames; ++t)
    {
        for (int p = 0; p < nodes; ++p)
        {
            const Raster expected = MakeBlock(PaddedType, PaddedBlock, SeedOf(t, p), p % 2 == 1);
            Raster block = project.GetBlockSynchronous(t, p, LvTest::ReserveFor(project, expected), false);
            EXPECT_TRUE(LvTest::SameBytes(block, expected)) << t << " " << p;
            EXPECT_TRUE(LvTest::SameBytes(LvTest::PollBlock(project, t, p), expected)) << t << " " << p;
        }
    }
    EXPECT_EQ(m_recorder->CountAssertions("Project is not in correct state for getting block"), 1u);
    EXPECT_EQ(m_recorder->AssertionCount(), 1u);
}

// Closing (the facade's Close, or dropping the last facade) lets every queued block reach the
// file first: blocks appended to an opened project are all there after a reopen. A conversion
// released without FinilizeConversion gets no index at close: it reopens as interrupted, never
// as a valid project with holes.
TEST_F(ProjectBlocksTest, ClosingWaitsForQueuedWrites)
{
    const glm::ivec3 size(32, 32, 16);
    const int nodes = 73; // height 2
    for (const bool viaClose : {true, false})
    {
        const std::string name = viaClose ? "closed" : "dropped";
        LvTest::CreateFinishedProject(Parent(), name, Raster::R16, size, 1, 2);
        {
            Project project = OpenProject(Parent() / name);
            ASSERT_EQ(project.GetStatus(), PS_VALID) << name;
            Project other = project;
            for (int p = 0; p < nodes; ++p)
                ASSERT_TRUE(project.AddBlock(MakeBlock(Raster::R16, size, SeedOf(7, p), false), 0, p,
                                             MemoryReservation(), false));
            if (viaClose)
            {
                project.Close();
                EXPECT_FALSE(other.AddBlock(MakeBlock(Raster::R16, size, 1, false), 0, 1, MemoryReservation(), false))
                    << "a closed project takes no more blocks";
            }
        }
        Project project = OpenProject(Parent() / name);
        ASSERT_EQ(project.GetStatus(), PS_VALID) << name;
        for (int p = 0; p < nodes; ++p)
        {
            const Raster expected = MakeBlock(Raster::R16, size, SeedOf(7, p), false);
            EXPECT_TRUE(LvTest::SameBytes(project.GetBlockSynchronous(0, p, MemoryReservation(), false), expected))
                << name << " " << p;
        }
    }
    EXPECT_EQ(m_recorder->CountAssertions("is closed"), 1u);

    for (const bool viaClose : {true, false})
    {
        const std::string name = viaClose ? "unfinished-closed" : "unfinished-dropped";
        {
            Project project = CreateProject(Parent(), name);
            project.Init(UINT16, SingleChannel, size, 1, 2);
            for (int p = 0; p < nodes - 1; ++p)
                ASSERT_TRUE(project.AddBlock(MakeBlock(Raster::R16, size, SeedOf(0, p), false), 0, p,
                                             MemoryReservation(), false));
            if (viaClose)
                project.Close();
        }
        Project project = OpenProject(Parent() / name);
        EXPECT_EQ(project.GetStatus(), PS_CONVERSION_WAS_INTERRUPTED) << name;
    }
}

// GetBlock never reads on the caller's thread: without `load` it queues nothing; with it it
// queues one read, and asking again while that read waits queues nothing more. A read whose
// callback answers false leaves the entry absent, so it is queued again later.
TEST_F(ProjectBlocksTest, GetBlockQueuesOneReadPerBlock)
{
    LvTest::CreateFinishedProject(Parent(), "polled", PaddedType, PaddedBlock, 1, 1);
    Project project = OpenProject(Parent() / "polled");
    ASSERT_EQ(project.GetStatus(), PS_VALID);

    // Hold the I/O thread inside the callback of a first read.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    EXPECT_FALSE(project
                     .GetBlock(0, 1, true,
                               [&]
                               {
                                   holding = true;
                                   released.wait_for(std::chrono::seconds(20));
                                   return true;
                               })
                     .Valid());
    ASSERT_TRUE(LvTest::WaitFor([&] { return holding.load(); }));

    std::atomic<int> asked{0};
    const auto counting = [&asked]
    {
        ++asked;
        return true;
    };
    EXPECT_FALSE(project.GetBlock(0, 2, false, counting).Valid());
    EXPECT_FALSE(project.GetBlock(0, 2, true, counting).Valid());
    EXPECT_FALSE(project.GetBlock(0, 2, true, counting).Valid());
    release.set_value();
    const Raster expected = MakeBlock(PaddedType, PaddedBlock, SeedOf(0, 2), false);
    EXPECT_TRUE(LvTest::SameBytes(LvTest::PollBlock(project, 0, 2), expected));
    EXPECT_EQ(asked.load(), 1) << "one read for three requests";
    EXPECT_TRUE(LvTest::PollBlock(project, 0, 1).Valid());

    // No longer wanted: dropped, absent, and asked for again by the next request.
    std::atomic<int> declined{0};
    EXPECT_FALSE(project
                     .GetBlock(0, 3, true,
                               [&]
                               {
                                   ++declined;
                                   return false;
                               })
                     .Valid());
    project.Wait();
    ASSERT_TRUE(LvTest::WaitFor([&] { return declined.load() == 1; }));
    EXPECT_FALSE(project.GetBlock(0, 3, false).Valid());
    EXPECT_TRUE(
        LvTest::SameBytes(LvTest::PollBlock(project, 0, 3), MakeBlock(PaddedType, PaddedBlock, SeedOf(0, 3), true)));
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

// A read asked for with load has ended when Wait returns: the next GetBlock finds the block,
// also when the read was still on the I/O thread (here held in its callback) while the pool
// was already idle, so that its decode reached the pool only after Wait had looked at it.
TEST_F(ProjectBlocksTest, WaitReturnsOnceEveryAskedReadHasEnded)
{
    LvTest::CreateFinishedProject(Parent(), "waited", PaddedType, PaddedBlock, 1, 1);
    Project project = OpenProject(Parent() / "waited");
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    for (int p = 0; p < 9; ++p)
    {
        EXPECT_FALSE(project
                         .GetBlock(0, p, true,
                                   []
                                   {
                                       std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                       return true;
                                   })
                         .Valid());
        project.Wait();
        EXPECT_TRUE(LvTest::SameBytes(project.GetBlock(0, p, false),
                                      MakeBlock(PaddedType, PaddedBlock, SeedOf(0, p), p % 2 == 1)))
            << "block " << p;
    }
}

// With the budget full, the block with the oldest stamp goes first: loading order counts,
// a synchronous read renews a block's stamp, and GetBlock of a cached block does not.
TEST_F(ProjectBlocksTest, EvictionTakesTheOldestBlock)
{
    const glm::ivec3 size(32, 32, 16); // 16 KiB of R8, stored raw
    LvTest::CreateFinishedProject(Parent(), "evict", Raster::R8, size, 1, 1);
    Project project = OpenProject(Parent() / "evict");
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    // A read reserves the voxels and twice the payload (48 KiB) and keeps the voxels
    // (16 KiB): three blocks fit, the fourth read needs room.
    project.SetMaxCacheSize(90 * 1024);

    const int a = 2, b = 4, c = 6, d = 8; // even paths are stored raw
    for (int p : {a, b, c})
        ASSERT_TRUE(LvTest::PollBlock(project, 0, p).Valid()) << p;
    EXPECT_TRUE(project.GetBlock(0, b, false).Valid()) << "a lookup does not renew the stamp";
    EXPECT_TRUE(project.GetBlockSynchronous(0, a, MemoryReservation()).Valid()) << "a synchronous read renews it";
    ASSERT_TRUE(LvTest::PollBlock(project, 0, d).Valid());

    EXPECT_FALSE(project.GetBlock(0, b, false).Valid()) << "b was the oldest";
    for (int p : {a, c, d})
        EXPECT_TRUE(project.GetBlock(0, p, false).Valid()) << p;
    EXPECT_LT(project.GetReserver().GetUsed(), 90u * 1024);
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

// Blocks that do not fit the project are refused before anything is cached or written.
TEST_F(ProjectBlocksTest, BlocksOfAnotherShapeAreRefused)
{
    Project project = CreateProject(Parent(), "shapes");
    EXPECT_FALSE(project.AddBlock(MakeBlock(Raster::R8, glm::ivec3(4), 1, true), 0, 0, MemoryReservation(), false))
        << "not initialised";
    project.Init(UINT8, SingleChannel, glm::ivec3(4), 1, 1);
    struct Case
    {
        Raster block;
        int t, p;
        const char* message;
    };
    const Case cases[] = {
        {MakeBlock(Raster::R8, glm::ivec3(4, 4, 5), 1, true), 0, 0, "Block size is wrong"},
        {MakeBlock(Raster::R8, glm::ivec3(3, 4, 4), 1, true), 0, 0, "Block size is wrong"},
        {MakeBlock(Raster::R16, glm::ivec3(4), 1, true), 0, 0, "Raster has wrong data type."},
        {Raster(), 0, 0, "Block size is wrong"},
        {MakeBlock(Raster::R8, glm::ivec3(4), 1, true), 1, 0, "Out of index."},
        {MakeBlock(Raster::R8, glm::ivec3(4), 1, true), 0, 9, "Out of index."},
        {MakeBlock(Raster::R8, glm::ivec3(4), 1, true), -1, 0, "Out of index."},
    };
    for (const Case& c : cases)
    {
        m_recorder->Clear();
        EXPECT_FALSE(project.AddBlock(c.block, c.t, c.p, MemoryReservation(), true)) << c.message;
        EXPECT_GE(m_recorder->CountAssertions(c.message), 1u) << c.message;
    }
    project.Wait();
    EXPECT_EQ(fs::file_size(project.GetPathToLvgFile()), 36u) << "nothing written";
    EXPECT_FALSE(project.GetBlock(0, 0, false).Valid()) << "nothing cached";
    EXPECT_EQ(project.GetWriteError(), "") << "a refusal is answered at once, not kept";
}

// An empty block is written as the record a zero raster gives (its payload byte for byte, the
// voxel payload of a volume project and the raw one of a mask octree) without a raster being
// compressed, and reads back as zeros; the counters tell rasters compressed from empty blocks.
// It is refused where AddBlock refuses: before the project is laid out, outside the index.
TEST_F(ProjectBlocksTest, EmptyBlocksAreTheRecordsOfZeroBlocks)
{
    for (const bool mask : {false, true})
    {
        const std::string name = mask ? "empty.lvk" : "empty";
        Project project = CreateProject(Parent(), name, mask);
        EXPECT_FALSE(project.AddEmptyBlock(0, 0)) << "not laid out";
        project.Init(UINT8, ThreeChannels, PaddedBlock, 1, 1);
        ASSERT_TRUE(project.AddBlock(MakeBlock(PaddedType, PaddedBlock, 1, false), 0, 0, MemoryReservation(), false));
        ASSERT_TRUE(
            project.AddBlock(Raster::ConstructEmpty(PaddedType, PaddedBlock), 0, 1, MemoryReservation(), false));
        for (int p = 2; p < 9; ++p)
            ASSERT_TRUE(project.AddEmptyBlock(0, p)) << p;
        m_recorder->Clear();
        EXPECT_FALSE(project.AddEmptyBlock(0, 9));
        EXPECT_FALSE(project.AddEmptyBlock(1, 0));
        EXPECT_EQ(m_recorder->CountAssertions("Out of index."), 2u);
        project.Wait();
        {
            const auto native = std::dynamic_pointer_cast<ProjectImplStandard>(project.GetImplementation());
            EXPECT_EQ(native->GetBlocksAdded(), 2u);
            EXPECT_EQ(native->GetEmptyBlocksAdded(), 7u);
            EXPECT_EQ(native->GetBlocksWritten(), 9u);
        }
        const fs::path lvg = project.GetPathToLvgFile();
        project.FinilizeConversion();
        project.Close();

        const BlockIndex index = LvTest::ReadStoredIndex(lvg);
        const std::string file = LvTest::ReadWholeFile(lvg);
        // Everything after the start marker and the size, time point and path words: the
        // encoding, the payload and the end marker.
        const auto recordTail = [&](int p)
        {
            const uint64_t at = index.offsets[static_cast<size_t>(p)];
            int32_t size = 0;
            std::memcpy(&size, file.data() + at + 4, 4);
            return file.substr(at + 16, static_cast<size_t>(size) + 8);
        };
        for (int p = 2; p < 9; ++p)
            EXPECT_EQ(recordTail(p), recordTail(1)) << name << " block " << p;
        if (mask)
            continue;
        Project reopened = OpenProject(Parent() / name);
        ASSERT_EQ(reopened.GetStatus(), PS_VALID);
        for (int p = 2; p < 9; ++p)
            EXPECT_TRUE(LvTest::SameBytes(reopened.GetBlockSynchronous(0, p, MemoryReservation()),
                                          Raster::ConstructEmpty(PaddedType, PaddedBlock)))
                << p;
    }
}

// Records that do not decode to exactly one block of the project (a damaged LZ4 block, a
// payload of another size, a size word beyond the file) are reported and never cached;
// their neighbours are served as before.
TEST_F(ProjectBlocksTest, DamagedRecordsAreRefusedAndNotCached)
{
    const glm::ivec3 size(16, 16, 8);
    LvTest::CreateFinishedProject(Parent(), "damaged", Raster::R16, size, 1, 1);
    const fs::path lvg = Parent() / "damaged" / "damaged.lvg";
    const BlockIndex index = LvTest::ReadStoredIndex(lvg);
    // Odd paths are compressible (LZ4 data); even ones are stored raw. Lengths of 0xFF in
    // every LZ4 byte run past the block's end.
    const std::string bytes = LvTest::ReadWholeFile(lvg);
    int32_t c = 0;
    std::memcpy(&c, bytes.data() + index.offsets[1] + 20, 4);
    ASSERT_GT(c, 0);
    LvTest::PatchBytes(lvg, index.offsets[1] + 20 + 8, std::string(static_cast<size_t>(c), '\xff'));
    LvTest::PatchBytes(lvg, index.offsets[2] + 20 + 4, LvTest::Le32(100));   // u of a raw block
    LvTest::PatchBytes(lvg, index.offsets[3] + 4, LvTest::Le32(0x3FFFFFFF)); // size beyond the file

    Project project = OpenProject(Parent() / "damaged");
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    for (int p : {1, 2, 3})
    {
        m_recorder->Clear();
        EXPECT_FALSE(project.GetBlockSynchronous(0, p, MemoryReservation()).Valid()) << p;
        EXPECT_EQ(m_recorder->CountAssertions(p == 3 ? "Failed to read block" : "Error while decompressing"), 1u) << p;

        m_recorder->Clear();
        EXPECT_FALSE(project.GetBlock(0, p, true).Valid());
        const char* message = p == 3 ? "Failed to read block" : "Error while decompressing";
        ASSERT_TRUE(LvTest::WaitFor([&] { return m_recorder->CountAssertions(message) == 1; })) << p;
        project.Wait();
        EXPECT_FALSE(project.GetBlock(0, p, true).Valid()) << p << ": nothing damaged is cached";
    }
    for (int p : {0, 4, 5})
        EXPECT_TRUE(
            LvTest::SameBytes(LvTest::PollBlock(project, 0, p), MakeBlock(Raster::R16, size, SeedOf(0, p), p % 2)))
            << p;
}

// A write that fails is kept: the caller can read it, the conversion does not finish, no
// index is written (at finishing or at close), and the file reopens as interrupted.
TEST_F(ProjectBlocksTest, AFailedWriteIsStickyAndKeepsTheIndexOut)
{
    const fs::path folder = Parent() / "failing";
    fs::create_directories(folder);
    const fs::path lvg = folder / "failing.lvg";
    const glm::ivec3 size(16, 16, 4);
    {
        auto implementation = ProjectImplStandard::Create();
        implementation->Open(folder, "failing");
        // Room for the headers and about two raw records.
        implementation->SetBlocksFile(SB::FileHandle(new FailingFile(lvg, 36 + 2 * 1100), lvg));
        Project project(implementation);
        project.Init(UINT8, SingleChannel, size, 1, 1);
        for (int p = 0; p < 9; ++p)
            EXPECT_TRUE(
                project.AddBlock(MakeBlock(Raster::R8, size, SeedOf(0, p), false), 0, p, MemoryReservation(), false));
        project.Wait();
        EXPECT_NE(project.GetWriteError().find("Failed to append block"), std::string::npos) << project.GetWriteError();
        EXPECT_GE(m_recorder->CountAssertions("Failed to append to file"), 1u);
        project.FinilizeConversion();
        EXPECT_EQ(project.GetStatus(), PS_CONVERSION_WAS_INTERRUPTED);
        EXPECT_EQ(m_recorder->CountAssertions("did not finish"), 1u);
    }
    const std::string bytes = LvTest::ReadWholeFile(lvg);
    ASSERT_GE(bytes.size(), 36u);
    EXPECT_NE(bytes.substr(bytes.size() - 4), "INDX");
    Project reopened = OpenProject(folder);
    EXPECT_EQ(reopened.GetStatus(), PS_CONVERSION_WAS_INTERRUPTED);
}

// Appending to a finished project: the first record takes the old index's place, the next
// goes to the end; a block of a new frame grows the index and, once its root is written,
// the frame count in the header. Closing writes the index again; everything reopens.
TEST_F(ProjectBlocksTest, AppendingToAnOpenedProject)
{
    const glm::ivec3 size(8, 8, 8);
    LvTest::CreateFinishedProject(Parent(), "grow", Raster::R8, size, 1, 1);
    const fs::path lvg = Parent() / "grow" / "grow.lvg";
    const uint64_t oldIndex = LvTest::ReadStoredIndex(lvg).indexOffset;
    {
        Project project = OpenProject(Parent() / "grow");
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        ASSERT_TRUE(project.AddBlock(MakeBlock(Raster::R8, size, 501, false), 0, 3, MemoryReservation(), false));
        project.Wait();
        const std::string afterFirst = LvTest::ReadWholeFile(lvg);
        EXPECT_EQ(afterFirst.substr(oldIndex, 4), LvTest::Le32(BLOCK_START_MARKER)) << "over the old index";
        const uint64_t end = afterFirst.size();
        ASSERT_TRUE(project.AddBlock(MakeBlock(Raster::R8, size, 502, true), 0, 4, MemoryReservation(), true));
        project.Wait();
        EXPECT_EQ(LvTest::ReadWholeFile(lvg).substr(end, 4), LvTest::Le32(BLOCK_START_MARKER)) << "at the end";

        ASSERT_TRUE(project.AddBlock(MakeBlock(Raster::R8, size, 505, false), 2, 5, MemoryReservation(), false));
        project.Wait();
        EXPECT_EQ(project.GetFrameCount(), 1) << "the frame counts once its root is written";
        ASSERT_TRUE(project.AddBlock(MakeBlock(Raster::R8, size, 500, false), 2, 0, MemoryReservation(), false));
        project.Wait();
        EXPECT_EQ(project.GetFrameCount(), 3);
        EXPECT_EQ(LvTest::ReadWholeFile(lvg).substr(20, 4), LvTest::Le32(3)) << "the header in the file";
        EXPECT_TRUE(LvTest::SameBytes(LvTest::PollBlock(project, 2, 5), MakeBlock(Raster::R8, size, 505, false)));
    }
    Project project = OpenProject(Parent() / "grow");
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    EXPECT_EQ(project.GetFrameCount(), 3);
    const std::pair<std::pair<int, int>, Raster> expected[] = {
        {{0, 0}, MakeBlock(Raster::R8, size, SeedOf(0, 0), false)},
        {{0, 3}, MakeBlock(Raster::R8, size, 501, false)},
        {{0, 4}, MakeBlock(Raster::R8, size, 502, true)},
        {{0, 8}, MakeBlock(Raster::R8, size, SeedOf(0, 8), false)},
        {{2, 0}, MakeBlock(Raster::R8, size, 500, false)},
        {{2, 5}, MakeBlock(Raster::R8, size, 505, false)},
    };
    for (const auto& [place, block] : expected)
        EXPECT_TRUE(
            LvTest::SameBytes(project.GetBlockSynchronous(place.first, place.second, MemoryReservation()), block))
            << place.first << " " << place.second;
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

// Closing an opened project without changes leaves its blocks file byte for byte as it was.
TEST_F(ProjectBlocksTest, ClosingWithoutChangesKeepsTheFile)
{
    LvTest::CreateFinishedProject(Parent(), "still", PaddedType, PaddedBlock, 1, 1);
    const fs::path lvg = Parent() / "still" / "still.lvg";
    const std::string before = LvTest::ReadWholeFile(lvg);
    {
        Project project = OpenProject(Parent() / "still");
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        EXPECT_TRUE(LvTest::PollBlock(project, 0, 4).Valid());
        project.SetCitation("changed metadata only");
    }
    EXPECT_EQ(LvTest::ReadWholeFile(lvg), before);
    EXPECT_EQ(OpenProject(Parent() / "still").GetCitation(), "changed metadata only");
}

// A still-wanted callback may hold the last facade: it is let go on the project's own I/O
// thread, which cannot wait for itself, and the project still closes completely.
TEST_F(ProjectBlocksTest, TheLastFacadeMayGoOnTheIOThread)
{
    const fs::path lvg = LvTest::CreateFinishedProject(Parent(), "held", PaddedType, PaddedBlock, 1, 1);
    {
        Project project = OpenProject(Parent() / "held");
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        ASSERT_TRUE(project.AddBlock(MakeBlock(PaddedType, PaddedBlock, 77, false), 0, 5, MemoryReservation(), false));
        project.SetCitation("closed elsewhere");
        Project inCallback = project;
        project.GetBlock(0, 1, true, [inCallback]() { return true; });
    }
    // The close (index appended, metadata packed, lock released) ends on its own thread.
    ASSERT_TRUE(LvTest::WaitFor([&] { return !WasProjectFileOpened(lvg); }));
    ASSERT_TRUE(LvTest::WaitFor([&] { return fs::exists(Parent() / "held" / "held.lvm"); }));
    Project project = OpenProject(Parent() / "held");
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    EXPECT_EQ(project.GetCitation(), "closed elsewhere");
    EXPECT_TRUE(LvTest::SameBytes(project.GetBlockSynchronous(0, 5, MemoryReservation()),
                                  MakeBlock(PaddedType, PaddedBlock, 77, false)));
}
