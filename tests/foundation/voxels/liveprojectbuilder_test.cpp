// Live acquisition: file mode (groups of TIFF files dropped into the live folder, skipped
// groups repeated, files still open left alone, failures logged and passed over) and push
// mode (packed frames, channel mapping, rapid pushes in order, the cache clearing on the main
// thread). Every converted frame is compared with its source volume.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "conversiontesthelpers.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/liveprojectbuilder.h"
#include "platform/filestate.h"
#include "projectfileio/projectio.h"
#include "scopedenv.h"
#include "taskmanager/taskmanager.h"
#include "testsupport.h"

using namespace ConversionTest;
using ProjectIO::Project;
namespace fs = std::filesystem;

namespace
{

const glm::ivec3 kSize(9, 7, 5);
const uint64_t kMaxBlock = 200; // a pyramid of several levels for this size

// Channel c of the volume that file `file` of the folder holds.
uint32_t FileValue(int x, int y, int z, int file)
{
    return Noise(x, y, z, 0, file + 17);
}

// The two-channel time point made of files a and a + 1.
Volume GroupVolume(int a)
{
    return Volume{Raster::RG8, kSize, 1, [a](int x, int y, int z, int c, int) { return FileValue(x, y, z, a + c); }};
}

bool WaitIdle(const LiveProjectBuilder& builder)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (builder.IsBusy())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class LiveProjectBuilderTest : public ::testing::Test
{
protected:
    fs::path Parent() const { return m_root.Path() / "projects"; }
    fs::path Live() const { return m_root.Path() / "live"; }

    // A converted project of `frames` two-channel frames (group g of files 2g, 2g + 1).
    void MakeProject(const std::string& name, int frames)
    {
        const Volume volume{Raster::RG8, kSize, frames,
                            [](int x, int y, int z, int c, int f) { return FileValue(x, y, z, 2 * f + c); }};
        Project project = ProjectIO::CreateProject(Parent(), name);
        ConversionDriver driver;
        driver.SetMaxBlockSize(kMaxBlock);
        driver.SetInput(DataProvider(std::make_shared<SyntheticReader>(volume, true)));
        driver.SetOutput(project);
        RunBounded(driver);
        ASSERT_EQ(driver.GetError(), "");
    }

    // Writes file number i of the folder as a one-channel TIFF stack.
    void WriteFile(int i)
    {
        fs::create_directories(Live());
        const Volume volume{Raster::R8, kSize, 1, [i](int x, int y, int z, int, int) { return FileValue(x, y, z, i); }};
        char name[32];
        std::snprintf(name, sizeof name, "img_%03d.tif", i);
        ASSERT_TRUE(WriteTiffStack(Live() / name, volume));
    }

    // File times come from the kernel's coarse clock, so two files made within one tick share
    // a creation time and list in name order. Waits until a file made now lists after `path`.
    void WaitForNewerCreationTime(const fs::path& path)
    {
        int64_t reference = 0;
        ASSERT_TRUE(SB::Platform::GetCreationTime(path, reference));
        const fs::path probe = m_root.Path() / "clock-probe";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;)
        {
            LvTest::WriteWholeFile(probe, "");
            int64_t now = 0;
            ASSERT_TRUE(SB::Platform::GetCreationTime(probe, now));
            fs::remove(probe);
            if (now > reference)
                return;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    Project OpenLive(const std::string& name, int filesPerImage)
    {
        Project project = ProjectIO::OpenProject(Parent() / name);
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
        project.SetLiveAcquisitionDirectory(Live().string());
        project.SetLiveFilesPerImage(filesPerImage);
        return project;
    }

    void ExpectFrame(Project& project, int frame, const Volume& volume, const std::string& label)
    {
        int height = 0;
        const glm::ivec3 block = ConversionDriver::ComputeBlockSize(kSize, kMaxBlock, height);
        ExpectPyramid(project, frame, ReferencePyramid(volume, 0, block, height, false), 1, label);
    }

    // Only the finest level: how a fragment's coarser blocks are rebuilt is the conversion's.
    void ExpectLeaves(Project& project, int frame, const Volume& volume, const std::string& label)
    {
        int height = 0;
        const glm::ivec3 block = ConversionDriver::ComputeBlockSize(kSize, kMaxBlock, height);
        const std::vector<Level> reference = ReferencePyramid(volume, 0, block, height, false);
        const int nodes = static_cast<int>(((int64_t(1) << (3 * (height + 1))) - 1) / 7);
        for (int path = 0; path < nodes; ++path)
        {
            int level = 0;
            const glm::ivec3 offset = NodeOffset(path, block, level);
            if (level != height)
                continue;
            const Raster raster = project.GetBlockSynchronous(frame, path, project.GetReserver().Reserve(1 << 16), false);
            ASSERT_TRUE(raster.Valid()) << label;
            std::string first;
            EXPECT_EQ(BlockMismatches(raster, reference[static_cast<size_t>(level)], offset, 1, &first), 0)
                << label << ": leaf " << path << " " << first;
        }
    }

    LvTest::ScopedLumivoxRoot m_root;
    LvTest::ScopedDialogRecorder m_recorder;
    LvTest::ScopedLogCapture m_log;
};

// Ten files, two per time point, a project of three frames: time point 3 repeats 2 (files 6
// and 7 are complete but not the newest), files 8 and 9 become time point 4.
TEST_F(LiveProjectBuilderTest, SkippedGroupsAreCopiesAndTheNewestIsConverted)
{
    MakeProject("ten", 3);
    for (int i = 0; i < 10; ++i)
        WriteFile(i);
    Project project = OpenLive("ten", 2);
    LiveProjectBuilder builder(project, nullptr);
    EXPECT_EQ(builder.GetLastFrameSeconds(), -1.0f);
    builder.Update();
    ASSERT_TRUE(WaitIdle(builder));
    EXPECT_EQ(project.GetFrameCount(), 5);
    EXPECT_EQ(builder.GetDroppedFramesCount(), 1);
    EXPECT_GE(builder.GetLastFrameSeconds(), 0.0f);
    ExpectFrame(project, 3, GroupVolume(4), "copied time point 3");
    ExpectFrame(project, 4, GroupVolume(8), "time point 4");
    ExpectFrame(project, 2, GroupVolume(4), "time point 2 untouched");

    // Nothing new: nothing happens.
    builder.Update();
    ASSERT_TRUE(WaitIdle(builder));
    EXPECT_EQ(project.GetFrameCount(), 5);
}

// Nine files listed (the tenth still held open by the writer): files 6 and 7 become time point
// 3 and file 8 waits; once the tenth is closed, 8 and 9 become time point 4.
TEST_F(LiveProjectBuilderTest, AFileStillBeingWrittenIsNeverConsumed)
{
    MakeProject("nine", 3);
    for (int i = 0; i < 9; ++i)
        WriteFile(i);
    // The acquisition's newest file, open for writing.
    fs::create_directories(Live());
    FILE* open = std::fopen((Live() / "img_009.tif").c_str(), "wb");
    ASSERT_NE(open, nullptr);
    std::fputs("partial", open);
    std::fflush(open);

    Project project = OpenLive("nine", 2);
    LiveProjectBuilder builder(project, nullptr);
    builder.Update();
    ASSERT_TRUE(WaitIdle(builder));
    EXPECT_EQ(project.GetFrameCount(), 4);
    EXPECT_EQ(builder.GetDroppedFramesCount(), 0);
    ExpectFrame(project, 3, GroupVolume(6), "time point 3");
    builder.Update();
    ASSERT_TRUE(WaitIdle(builder));
    EXPECT_EQ(project.GetFrameCount(), 4) << "file 8 waits for its partner";

    std::fclose(open);
    WriteFile(9); // the writer finishes the file
    builder.Update();
    ASSERT_TRUE(WaitIdle(builder));
    EXPECT_EQ(project.GetFrameCount(), 5);
    ExpectFrame(project, 4, GroupVolume(8), "time point 4");
}

// Only ".tif" and ".tiff" in any case count; a TIFF that does not open is logged and passed
// over; "liveFilesPerImage" below 1 converts nothing and warns once.
TEST_F(LiveProjectBuilderTest, FailuresAreLoggedAndTheBuilderGoesOn)
{
    MakeProject("faults", 1);
    fs::create_directories(Live());
    LvTest::WriteWholeFile(Live() / "notes.txt", "x");
    LvTest::WriteWholeFile(Live() / "img.tiff.bak", "x");
    LvTest::WriteWholeFile(Live() / "broken.TIF", "not a tiff at all");
    WriteFile(1);

    {
        Project project = OpenLive("faults", 0);
        LiveProjectBuilder builder(project, nullptr);
        builder.Update();
        builder.Update();
        EXPECT_FALSE(builder.IsBusy());
        EXPECT_EQ(project.GetFrameCount(), 1);
        size_t warnings = 0;
        for (const auto& call : m_log.Calls())
            warnings += call.text.find("files per image") != std::string::npos;
        EXPECT_EQ(warnings, 1u);
    }

    // One file per image and one frame: broken.TIF (group 0) is behind, the newest group is
    // z_broken2.tiff, which does not open either: logged, and the builder is idle again.
    Project single = OpenLive("faults", 1);
    fs::remove(Live() / "img_001.tif");
    LvTest::WriteWholeFile(Live() / "z_broken2.tiff", "still not a tiff");
    LiveProjectBuilder failing(single, nullptr);
    failing.Update(); // group 1 is broken2 (one per image): it fails to open
    ASSERT_TRUE(WaitIdle(failing));
    EXPECT_EQ(single.GetFrameCount(), 1);
    EXPECT_NE(m_log.Text().find("cannot be read"), std::string::npos) << m_log.Text();
    // Not retried at every poll; a newer group passes it over as a repeated time point.
    m_log.Clear();
    failing.Update();
    EXPECT_FALSE(failing.IsBusy());
    EXPECT_EQ(m_log.Text().find("cannot be read"), std::string::npos);
    // Newer than z_broken2.tiff though it sorts before it by name.
    WaitForNewerCreationTime(Live() / "z_broken2.tiff");
    WriteFile(3);
    failing.Update();
    ASSERT_TRUE(WaitIdle(failing));
    EXPECT_EQ(single.GetFrameCount(), 2);
    EXPECT_EQ(failing.GetDroppedFramesCount(), 1);
    // The newest file has one channel, the project two: the conversion's refusal is logged.
    EXPECT_NE(m_log.Text().find("adding the time point"), std::string::npos) << m_log.Text();
}

// Push mode into a two-channel project: a one-channel frame into channel 1 (channel 0 of the
// frame's voxels becomes 0), a two-channel frame, odd widths, rapid pushes kept in order, and
// the cache cleared on the main thread after each frame.
TEST_F(LiveProjectBuilderTest, PushedFramesArePackedAndMapped)
{
    MakeProject("push", 1);
    Project project = ProjectIO::OpenProject(Parent() / "push");
    int clears = 0;
    LiveProjectBuilder builder(project, [&clears] { ++clears; });

    // Three rapid pushes of 5 x 3 x 2 one-channel frames at the same place; the last wins.
    const glm::ivec3 size(5, 3, 2);
    std::vector<std::vector<uint8_t>> buffers(3);
    bool done[3] = {false, false, false};
    for (int n = 0; n < 3; ++n)
    {
        for (int i = 0; i < size.x * size.y * size.z; ++i)
            buffers[n].push_back(static_cast<uint8_t>(10 * n + i + 1));
        LiveProjectBuilder::DataFrame frame;
        frame.data = buffers[n].data();
        frame.dataSize = size;
        frame.timepointIndex = 0;
        frame.channels = {1};
        frame.transformation = glm::mat4(1.0f);
        frame.transformation[3] = glm::vec4(2, 1, 1, 1);
        builder.AddDataFrame(frame, &done[n]);
    }
    EXPECT_TRUE(builder.IsBusy());
    builder.Update(); // busy: file mode waits (no folder configured anyway)
    ASSERT_TRUE(WaitIdle(builder));
    for (bool d : done)
        EXPECT_TRUE(d);
    TaskManager::GetInstance().Update();
    EXPECT_EQ(clears, 3);

    // A packed two-channel frame of odd width (7 bytes... 7 voxels x 2 channels per row).
    const glm::ivec3 size2(7, 2, 1);
    std::vector<uint8_t> two;
    for (int i = 0; i < size2.x * size2.y * 2; ++i)
        two.push_back(static_cast<uint8_t>(200 + i));
    LiveProjectBuilder::DataFrame frame;
    frame.data = two.data();
    frame.dataSize = size2;
    frame.channels = {0, 1};
    frame.transformation[3] = glm::vec4(0, 5, 4, 1);
    bool twoDone = false;
    builder.AddDataFrame(frame, &twoDone);
    ASSERT_TRUE(WaitIdle(builder));
    EXPECT_TRUE(twoDone);

    // The expected volume: the base with both frames placed.
    const Volume expected{Raster::RG8, kSize, 1,
                          [&](int x, int y, int z, int c, int) -> uint32_t
                          {
                              if (x >= 2 && x < 7 && y >= 1 && y < 4 && z >= 1 && z < 3)
                                  return c == 0 ? 0u : buffers[2][((z - 1) * 3 + (y - 1)) * 5 + (x - 2)];
                              if (x < 7 && y >= 5 && y < 7 && z == 4)
                                  return two[((y - 5) * 7 + x) * 2 + c];
                              return FileValue(x, y, z, c);
                          }};
    ExpectLeaves(project, 0, expected, "pushed frames");
    EXPECT_GE(builder.GetLastFrameSeconds(), 0.0f);
}

// A writer thread drops groups of two files while the main thread polls Update: the project
// grows to the last group, and every time point is either its own group or a repeat of the
// one before.
TEST_F(LiveProjectBuilderTest, AWriterThreadAndPollingUpdates)
{
    MakeProject("stress", 1);
    Project project = OpenLive("stress", 2);
    LiveProjectBuilder builder(project, nullptr);
    const int groups = 6;
    std::atomic<bool> written{false};
    std::thread writer(
        [&]
        {
            for (int i = 0; i < 2 * groups; ++i)
            {
                WriteFile(i);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            written.store(true);
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((!written.load() || builder.IsBusy() || project.GetFrameCount() < groups) &&
           std::chrono::steady_clock::now() < deadline)
    {
        builder.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    ASSERT_TRUE(WaitIdle(builder));
    // Group 0 (files 0 and 1) is the project's frame 0 already; group g becomes time point g.
    EXPECT_EQ(project.GetFrameCount(), groups);
    int own = 0;
    for (int t = 1; t < project.GetFrameCount(); ++t)
    {
        const Raster block = project.GetBlockSynchronous(t, 0, project.GetReserver().Reserve(1 << 16), false);
        const Raster previous = project.GetBlockSynchronous(t - 1, 0, project.GetReserver().Reserve(1 << 16), false);
        ASSERT_TRUE(block.Valid() && previous.Valid());
        const bool same = std::memcmp(block.GetData(), previous.GetData(), block.GetDataSize()) == 0;
        if (!same)
        {
            ++own;
            ExpectFrame(project, t, GroupVolume(2 * t), "time point " + std::to_string(t));
        }
    }
    EXPECT_EQ(own + builder.GetDroppedFramesCount(), groups - 1);
    ExpectFrame(project, groups - 1, GroupVolume(2 * (groups - 1)), "the newest time point");
}

} // namespace
