// An Imaris file converted into a native project: every full-resolution block of every time
// point equals the file's level 0, both channels, zero beyond the file's extent.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "conversiontesthelpers.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/readerfactory.h"
#include "imstesting.h"
#include "projectfileio/projectio.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace fs = std::filesystem;

TEST(HDF5Conversion, ConvertedLeavesEqualTheFile)
{
    LvTest::ScopedLumivoxRoot root;
    LvTest::ScopedDialogRecorder recorder;
    LvTest::ScopedLogCapture log;
    const fs::path ims = root.Path() / "source.ims";
    ASSERT_TRUE(LvTest::MakeIms(ims, "main", "u2"));
    {
        // The scope ends the writing project and the driver before the project is opened again, so
        // the checks below read what was stored and not what was still in memory.
        ProjectIO::Project project = ProjectIO::CreateProject(root.Path() / "projects", "converted");
        ConversionDriver driver;
        driver.SetMaxBlockSize(1000);
        driver.SetInput(OpenHDF5(ims.string()));
        driver.SetOutput(project);
        ConversionTest::RunBounded(driver);
        EXPECT_EQ(driver.GetError(), "");
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_DONE);
    }
    ProjectIO::Project project = ProjectIO::OpenProject(root.Path() / "projects" / "converted");
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(project.GetFrameCount(), 2);
    EXPECT_EQ(project.GetChannelCount(), ProjectIO::TwoChannels);
    const int height = project.GetPyramidHeight();
    const glm::ivec3 block = project.GetBlockSize();
    // Nodes are numbered level by level, with 8 times as many on each: for a height of 2, first =
    // 1 + 8 = 9 and count = 64, so the leaves are 9 to 72.
    int first = 0;
    int count = 1;
    for (int d = 0; d < height; ++d, count *= 8)
        first += count;
    for (int t = 0; t < 2; ++t)
        for (int p = first; p < first + count; ++p)
        {
            int level = 0;
            const glm::ivec3 offset = ConversionTest::NodeOffset(p, block, level);
            Raster leaf = project.GetBlock(t, p, true);
            // A block may not be loaded yet on the first call, so it is asked for again each
            // millisecond, up to 20000 times, before the test gives up.
            for (int wait = 0; !leaf.Valid() && wait < 20000; ++wait)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                leaf = project.GetBlock(t, p, true);
            }
            ASSERT_TRUE(leaf.Valid()) << p;
            // Compares both channels with level 0 of the file. Leaves reaching past 37 x 29 x 11
            // voxels are compared as well, and have to hold zeros there.
            EXPECT_EQ(LvTest::ImsMismatches(leaf, "u2", offset, block, {37, 29, 11}, 0, t, {0, 1}), 0)
                << "t " << t << " p " << p;
        }
}
