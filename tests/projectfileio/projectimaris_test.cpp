// Imaris files opened as projects in place: the brick geometry over the file's levels (octree
// and the whole-depth quadtree of a thin stack), every brick against the file's values, the
// cache's load rules, files that are not Imaris files, and the metadata store kept across
// reopening.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "blocktesting.h"
#include "imstesting.h"
#include "metastoretesting.h"
#include "configsettings/configmanager.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/projectimplimaris.h"
#include "projectfileio/projectio.h"

using namespace ProjectIO;
namespace fs = std::filesystem;

namespace
{

class ProjectImarisTest : public LvTest::ProjectFolderTest
{
protected:
    fs::path MakeFile(const std::string& name, const std::string& kind, const std::string& type)
    {
        const fs::path folder = Parent() / name;
        fs::create_directories(folder);
        const fs::path path = folder / (name + ".ims");
        EXPECT_TRUE(LvTest::MakeIms(path, kind, type));
        return path;
    }
};

// The grid position and depth of a path, worked out digit by digit: the children of node n
// are K n + 1 ... K n + K, and child bits 0, 1, 2 pick the upper half along x, y, z.
glm::ivec4 NodeOf(int K, int p)
{
    int depth = 0;
    int first = 0;
    for (int count = 1; p >= first + count; count *= K)
    {
        first += count;
        ++depth;
    }
    int local = p - first;
    glm::ivec3 position(0);
    for (int bit = 0; bit < depth; ++bit)
    {
        const int digit = local % K;
        local /= K;
        position.x |= (digit & 1) << bit;
        position.y |= ((digit >> 1) & 1) << bit;
        position.z |= ((digit >> 2) & 1) << bit;
    }
    return glm::ivec4(position, depth);
}

// Checks every brick of every time point against the file level it maps onto.
void CheckEveryBrick(Project& project, const std::string& type, const std::vector<glm::ivec3>& levels,
                     const std::vector<int>& channels)
{
    const int K = project.GetTreeK();
    const int height = project.GetPyramidHeight();
    const glm::ivec3 block = project.GetBlockSize();
    int nodes = 0;
    for (int d = 0, count = 1; d <= height; ++d, count *= K)
        nodes += count;
    for (int t = 0; t < project.GetFrameCount(); ++t)
        for (int p = 0; p < nodes; ++p)
        {
            const glm::ivec4 node = NodeOf(K, p);
            const int level = height - node.w;
            const Raster brick = LvTest::PollBlock(project, t, p);
            ASSERT_TRUE(brick.Valid()) << "t " << t << " p " << p;
            ASSERT_EQ(brick.GetSize(), block);
            EXPECT_EQ(LvTest::ImsMismatches(brick, type, glm::ivec3(node) * block, block, levels[level], level, t,
                                            channels),
                      0)
                << "t " << t << " p " << p;
        }
}

} // namespace

TEST_F(ProjectImarisTest, OctreeBricksEqualTheFileLevelsAndZeroOutside)
{
    for (const std::string type : {"u1", "u2", "u4", "f4"})
    {
        Project project = OpenProject(MakeFile("main-" + type, "main", type));
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        // 37 x 29 x 11 halved twice: 9 x 7 x 2 bricks; 11 * 11 is not below 9 * 7.
        EXPECT_EQ(project.GetTreeK(), 8);
        EXPECT_EQ(project.GetBlockSize(), glm::ivec3(9, 7, 2));
        EXPECT_EQ(project.GetPyramidHeight(), 2);
        EXPECT_EQ(project.GetFrameCount(), 2);
        EXPECT_EQ(project.GetChannelCount(), TwoChannels);
        EXPECT_TRUE(project.DoesBlockExist(0, 72));
        EXPECT_EQ(project.GetProjectDimensionsInUnitVoxels(), glm::ivec3(36, 28, 8));
        CheckEveryBrick(project, type, {{37, 29, 11}, {18, 14, 5}, {9, 7, 2}}, {0, 1});
    }
}

TEST_F(ProjectImarisTest, AThinStackIsAQuadtreeOfWholeDepthBricks)
{
    Project project = OpenProject(MakeFile("thin", "thin", "u1"));
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    EXPECT_EQ(project.GetTreeK(), 4);
    EXPECT_EQ(project.GetBlockSize(), glm::ivec3(16, 12, 4));
    EXPECT_EQ(project.GetProjectDimensionsInUnitVoxels(), glm::ivec3(64, 48, 4));
    CheckEveryBrick(project, "u1", {{64, 48, 4}, {32, 24, 4}, {16, 12, 4}}, {0});
}

// A file of six channels opened in place shows the first four and names the two it leaves out.
TEST_F(ProjectImarisTest, MoreThanFourChannelsShowTheFirstFourAndNameTheOthers)
{
    LvTest::ScopedLogCapture log;
    Project project = OpenProject(MakeFile("six", "six", "u2"));
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    EXPECT_EQ(project.GetChannelCount(), FourChannels);
    CheckEveryBrick(project, "u2", {{20, 12, 3}}, {0, 1, 2, 3});
    EXPECT_NE(log.Text().find("holds 6 channels; opened in place it shows the first four, not Channel 5: C4, "
                              "Channel 6: C5."),
              std::string::npos)
        << log.Text();
}

TEST_F(ProjectImarisTest, LoadRulesOfTheCache)
{
    Project project = OpenProject(MakeFile("rules", "main", "u1"));
    // Without the load flag nothing is read.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(project.GetBlock(0, 5, false).Valid());
    project.Wait();
    EXPECT_FALSE(project.GetBlock(0, 5, false).Valid());

    // A withdrawn read leaves the brick to be asked for again.
    std::atomic<int> asked{0};
    EXPECT_FALSE(project.GetBlock(0, 5, true, [&] { return ++asked, false; }).Valid());
    project.Wait();
    EXPECT_EQ(asked.load(), 1);
    EXPECT_FALSE(project.GetBlock(0, 5, false).Valid());
    EXPECT_TRUE(LvTest::PollBlock(project, 0, 5).Valid());

    // Two requests before the read runs queue one read.
    asked = 0;
    project.GetBlock(1, 6, true, [&] { return ++asked, true; });
    project.GetBlock(1, 6, true, [&] { return ++asked, true; });
    project.Wait();
    EXPECT_EQ(asked.load(), 1);
    EXPECT_TRUE(project.GetBlock(1, 6, false).Valid());
}

TEST_F(ProjectImarisTest, BricksUnderASmallBudgetFromManyThreads)
{
    Project project = OpenProject(MakeFile("budget", "main", "u2"));
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    // Room for a few bricks only: reads evict older bricks as they go.
    const uint64_t brick = 2 * 12 * 7 * 2 * 2;
    project.SetMinCacheSize(8 * brick);
    project.SetMaxCacheSize(8 * brick);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(
            [&, i]
            {
                for (int n = 0; n < 30; ++n)
                {
                    const int p = 9 + (n * 7 + i * 13) % 64;
                    const glm::ivec4 node = NodeOf(8, p);
                    const Raster raster = LvTest::PollBlock(project, n % 2, p);
                    if (!raster.Valid())
                        ++wrong;
                    else
                        wrong += LvTest::ImsMismatches(raster, "u2", glm::ivec3(node) * glm::ivec3(9, 7, 2),
                                                       glm::ivec3(9, 7, 2), {37, 29, 11}, 0, n % 2, {0, 1});
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(project.GetReserver().GetUsed(), 8 * brick);
}

TEST_F(ProjectImarisTest, AFileThatIsNotAnImarisFileGivesAnInvalidProject)
{
    const fs::path folder = Parent() / "plain";
    fs::create_directories(folder);
    LvTest::WriteWholeFile(folder / "plain.ims", "just some text");
    Project project;
    EXPECT_NO_THROW(project = OpenProject(folder / "plain.ims"));
    EXPECT_EQ(project.GetStatus(), PS_INVALID);
    EXPECT_FALSE(project.GetBlock(0, 0, true).Valid());
    EXPECT_NE(m_log.Text().find("cannot be opened as an Imaris file"), std::string::npos);
    project.Close();
    EXPECT_FALSE(fs::exists(folder / "plain.lvm"));
}

TEST_F(ProjectImarisTest, ReopeningKeepsTheArchiveAndTheUsersVoxelSize)
{
    const fs::path path = MakeFile("keep", "main", "u1");
    {
        Project project = OpenProject(path);
        // The file's voxel size and unit are taken into a new store.
        EXPECT_EQ(project.GetDBAccessor().GetValue("voxelSize", glm::vec3(0.0f)), glm::vec3(0.5f, 0.25f, 2.0f));
        EXPECT_EQ(project.GetVoxelUnit(), "\xCE\xBCm");
        project.SetVoxelSize(glm::vec3(3.0f));
        project.SetCitation("kept");
    }
    EXPECT_TRUE(fs::exists(path.parent_path() / "keep.lvm"));
    Project project = OpenProject(path);
    EXPECT_EQ(project.GetDBAccessor().GetValue("voxelSize", glm::vec3(0.0f)), glm::vec3(3.0f));
    EXPECT_EQ(project.GetCitation(), "kept");
    // An open project is shared.
    Project again = OpenProject(path.parent_path());
    EXPECT_EQ(again.GetCitation(), "kept");
}

TEST_F(ProjectImarisTest, FilesOfOneNameInTwoFoldersKeepTheirStoresApart)
{
    const fs::path first = Parent() / "a" / "same.ims";
    const fs::path second = Parent() / "b" / "same.ims";
    fs::create_directories(first.parent_path());
    fs::create_directories(second.parent_path());
    ASSERT_TRUE(LvTest::MakeIms(first, "main", "u1"));
    ASSERT_TRUE(LvTest::MakeIms(second, "thin", "u1"));
    Project a = OpenProject(first);
    Project b = OpenProject(second);
    a.SetCitation("first");
    b.SetCitation("second");
    EXPECT_NE(a.GetDBAccessor().GetPath(), b.GetDBAccessor().GetPath());
    EXPECT_EQ(a.GetCitation(), "first");
}

TEST_F(ProjectImarisTest, SpotsBecomeCountingPointsOneColourPerSet)
{
    Project project = OpenProject(MakeFile("spots", "main", "u1"));
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    const std::string experiment = project.GetCurrentExperiment();
    EXPECT_EQ(project.GetNumberOfCounts(experiment), 3);
    DBAccessor accessor = project.GetDBAccessor();
    EXPECT_EQ(accessor.GetValue(accessor.ScopedKey("m_count"), int32_t(0)), 3);
    EXPECT_EQ(accessor.GetValue(accessor.ScopedKey("m_uniqueID"), int32_t(0)), 3);
    const std::map<int32_t, int32_t> perColour =
        accessor.GetValue(accessor.ScopedKey("m_countmap"), std::map<int32_t, int32_t>());
    EXPECT_EQ(perColour, (std::map<int32_t, int32_t>{{0, 2}, {1, 1}}));
}

TEST_F(ProjectImarisTest, FilamentsBecomeStoredSkeletons)
{
    for (const char* name : {"demoMode", "loopControl", "componentColoring"})
        ConfigManager::m_variables.SetBoolVariable(name, false);
    Project project = OpenProject(MakeFile("filaments", "main", "u1"));
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    // Two sets of three vertices (the third set is damaged); a segment naming a vertex its set
    // lacks is left out. Opening again replaces the same records.
    EXPECT_EQ(project.GetNumberOfSkeletonNodes(project.GetCurrentExperiment()), 6);
    DBAccessor accessor = project.GetDBAccessor();
    std::vector<std::pair<std::string, std::string>> edges;
    accessor.GetStringsWithPrefix(accessor.ScopedKey("edge::"), edges);
    EXPECT_EQ(edges.size(), 3u);
}
