// The automatic counter on converted synthetic projects under EGL: Gaussian blobs of known
// centres (8 and 16 bit, voxel sizes 1 and 0.4) found in both run modes, matched to the true
// centres with scipy's cKDTree and reported beside skimage's blob_log on the same array; the
// tiling; the bricks chosen (low resolution, coarser stand-ins); the region; a region of zero
// size; a second start; dropping the counter while its work is queued; the stages on the
// processor finding the very points of the compute programs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

#include "voxelprojecttesting.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/autoannotation/autocounterdisfield.h"
#include "tifftesthelpers.h"

namespace
{

constexpr int N = 64;     // volume edge in voxels
constexpr int BLOCK_EDGE = 32; // block edge (maxBlockVoxels 32^3)
constexpr float Sigma = 2.0f;

// Blob centres in voxels: two per axis in every block (local 8 and 21, shifted a little),
// at least 11 voxels apart and 8 from the block faces.
std::vector<glm::ivec3> Centres()
{
    std::vector<glm::ivec3> centres;
    int k = 0;
    for (int bz = 0; bz < N; bz += BLOCK_EDGE)
        for (int by = 0; by < N; by += BLOCK_EDGE)
            for (int bx = 0; bx < N; bx += BLOCK_EDGE)
                for (int z : {8, 21})
                    for (int y : {8, 21})
                        for (int x : {8, 21})
                        {
                            const int shift = (k++ * 7) % 3 - 1;
                            centres.push_back(glm::ivec3(bx + x + shift, by + y, bz + z - shift));
                        }
    return centres;
}

double Intensity(int x, int y, int z)
{
    static const std::vector<glm::ivec3> centres = Centres();
    double v = 0.0;
    for (const glm::ivec3& c : centres)
    {
        const glm::vec3 d = glm::vec3(x, y, z) - glm::vec3(c);
        const float r2 = glm::dot(d, d);
        if (r2 < 100.0f)
            v += std::exp(-double(r2) / (2.0 * Sigma * Sigma));
    }
    return std::min(v, 1.0);
}

// 0.04 background, blobs rising to 0.94 of the range.
uint32_t BlobValue(int x, int y, int z, int, int, uint32_t range)
{
    return uint32_t(std::lround((0.04 + 0.9 * Intensity(x, y, z)) * range));
}

class AutoCounterTest : public VoxelProjectPictureTest
{
protected:
    void SetUp() override
    {
        VoxelProjectPictureTest::SetUp();
        if (IsSkipped())
            return;
        ConfigManager::m_variables.SetIntVariable("autoCountChn", 0);
        ConfigManager::m_variables.SetBoolVariable("autoCountUseLowRes", false);
    }

    // A converted blob volume with the voxel size, opened (as the Core's project when main, so
    // that its region manager knows its bounds), placed and streamed in at the finest level.
    VoxelProject* OpenBlobs(const std::string& name, Raster::DataType type, float voxelSize, bool main = false)
    {
        ConversionTest::Volume volume;
        volume.type = type;
        volume.size = glm::ivec3(N);
        const uint32_t range = type == Raster::R8 ? 255u : 65535u;
        volume.value = [range](int x, int y, int z, int c, int f) { return BlobValue(x, y, z, c, f, range); };
        {
            ProjectIO::Project project = OctreeTest::ConvertAndOpen(Parent(), name, volume, uint64_t(BLOCK_EDGE) * BLOCK_EDGE * BLOCK_EDGE);
            project.SetVoxelSize(glm::vec3(voxelSize));
            m_path = project.GetPathToLvgFile().string();
            project.Close();
        }
        ConfigManager::m_variables.SetFloatVariable("autoCountKernel", 4.0f * voxelSize);
        VoxelProject* project = main ? OpenAsMain(m_path) : Open(m_path);
        project->ResetPositionInRoom();
        project->GetOctree()->SetUseFakeHeadPosition(true);
        project->GetOctree()->SetFakeHeadPosition(m_eye);
        project->LoadFirstFrame();
        // The finest level everywhere, as a user zoomed in would have it.
        project->GetOctree()->SetResolutionMode(1);
        ConfigManager::m_variables.SetIntVariable("maxLevel", 8);
        (void)Picture(*project);
        return project;
    }

    // Runs a counter to its end (asynchronous: one main-thread task per update of the pool,
    // polling the progress meanwhile); the progress must never exceed 1 and end at exactly 1.
    // onProcessor, when given, chooses where the stages run instead of the renderer.
    std::vector<glm::vec3> Count(VoxelProject& project, bool async, float threshold = 0.3f,
                                 std::optional<bool> onProcessor = std::nullopt)
    {
        TaskManager pool;
        auto counter = std::make_shared<AutoCounterDisField>(&project, &pool, threshold, async);
        if (onProcessor)
            counter->SetPassesOnProcessor(*onProcessor);
        std::weak_ptr<AutoCounterDisField> watch = counter;
        counter->Run();
        CountingPointManager& points = *project.GetCountingPointManager();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool dropped = false;
        while (!points.GetDrawTempPoints() && std::chrono::steady_clock::now() < deadline)
        {
            if (auto alive = watch.lock())
            {
                EXPECT_LE(alive->GetProgress(), 1.0f);
            }
            pool.UpdateOne();
            // The owner lets go while work is still queued: the tasks keep the counter.
            if (!dropped)
            {
                EXPECT_LT(counter->GetProgress(), 1.0f);
                counter.reset();
                dropped = true;
            }
        }
        EXPECT_TRUE(points.GetDrawTempPoints());
        counter.reset();
        pool.WaitUntilIdle();
        pool.Update();
        EXPECT_TRUE(watch.expired());
        return points.GetTempPoints();
    }

    std::string m_path;
};

// The found points as voxel indices of the volume.
std::vector<glm::vec3> ToVoxels(const std::vector<glm::vec3>& points, float voxelSize)
{
    std::vector<glm::vec3> voxels;
    for (const glm::vec3& p : points)
        voxels.push_back(p / voxelSize + float(N) * 0.5f - 0.5f);
    return voxels;
}

struct Match
{
    int truth = 0, found = 0, matched = 0;
    int peerFound = 0, peerMatched = 0;
};

// Matches the found points to the true centres within one voxel with cKDTree, and runs
// blob_log over the same array for comparison.
Match MatchWithScipy(const LvTest::TempDir& dir, const std::vector<glm::vec3>& found)
{
    std::ofstream volume(dir / "volume.f32", std::ios::binary);
    for (int z = 0; z < N; ++z)
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
            {
                const float v = float(0.04 + 0.9 * Intensity(x, y, z));
                volume.write(reinterpret_cast<const char*>(&v), sizeof v);
            }
    volume.close();
    std::ostringstream text;
    for (const glm::ivec3& c : Centres())
        text << "t " << c.x << " " << c.y << " " << c.z << "\n";
    for (const glm::vec3& p : found)
        text << "f " << p.x << " " << p.y << " " << p.z << "\n";
    LvTest::WriteWholeFile(dir / "points.txt", text.str());
    LvTest::WriteWholeFile(dir / "match.py",
                           "import sys\n"
                           "import numpy as np\n"
                           "from scipy.spatial import cKDTree\n"
                           "from skimage.feature import blob_log\n"
                           "n = int(sys.argv[3])\n"
                           "rows = [l.split() for l in open(sys.argv[2]) if l.strip()]\n"
                           "truth = np.array([[float(v) for v in r[1:]] for r in rows if r[0] == 't'])\n"
                           "found = np.array([[float(v) for v in r[1:]] for r in rows if r[0] == 'f']).reshape(-1, 3)\n"
                           "def matched(points):\n"
                           "    if len(points) == 0:\n"
                           "        return 0\n"
                           "    d, i = cKDTree(points).query(truth, distance_upper_bound=1.0 + 1e-6)\n"
                           "    return len(set(i[np.isfinite(d)]))\n"
                           "image = np.fromfile(sys.argv[1], dtype=np.float32).reshape(n, n, n)\n"
                           "peer = blob_log(image, min_sigma=1, max_sigma=4, num_sigma=7, threshold=0.1)[:, :3][:, ::-1]\n"
                           "print(len(truth), len(found), matched(found), len(peer), matched(peer))\n");
    std::string output;
    EXPECT_EQ(ImageTest::RunCommand("/usr/bin/python3 " + (dir / "match.py").string() + " " + (dir / "volume.f32").string() +
                                        " " + (dir / "points.txt").string() + " " + std::to_string(N),
                                    output),
              0)
        << output;
    Match m;
    std::istringstream(output) >> m.truth >> m.found >> m.matched >> m.peerFound >> m.peerMatched;
    return m;
}

// A blob volume counted in one run mode.
struct CountCase
{
    const char* name;
    Raster::DataType type;
    float voxelSize;
    bool async;
};

} // namespace

TEST(AutoCounterTilingTest, TilesStopAtBlockBoundaries)
{
    struct Case
    {
        const char* name;
        int start, end, length, block;
        std::vector<std::pair<int, int>> tiles;
    };
    const std::vector<Case> cases = {
        {"300 voxels over blocks of 64", 0, 300, 256, 64, {{0, 64}, {64, 128}, {128, 192}, {192, 256}, {256, 300}}},
        {"a region starting inside a block", 10, 100, 90, 64, {{10, 64}, {64, 100}}},
        {"blocks larger than a tile", 0, 600, 256, 512, {{0, 256}, {256, 512}, {512, 600}}},
        {"one block", 0, 32, 32, 32, {{0, 32}}},
        {"an empty region", 5, 5, 0, 64, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutoCounterDisField::AxisTiles(c.start, c.end, c.length, c.block), c.tiles) << c.name;
}

TEST_F(AutoCounterTest, FindsTheBlobsInBothModes)
{
    const std::vector<CountCase> cases = {
        {"8 bit, voxels of 1, at once", Raster::R8, 1.0f, false},
        {"16 bit, voxels of 0.4, over frames", Raster::R16, 0.4f, true},
        {"8 bit, voxels of 0.4, over frames", Raster::R8, 0.4f, true},
        {"16 bit, voxels of 1, at once", Raster::R16, 1.0f, false},
    };
    int index = 0;
    for (const CountCase& c : cases)
    {
        VoxelProject* project = OpenBlobs("blobs" + std::to_string(index++), c.type, c.voxelSize);
        const std::vector<glm::vec3> points = Count(*project, c.async);
        LvTest::TempDir dir;
        const Match m = MatchWithScipy(dir, ToVoxels(points, c.voxelSize));
        ASSERT_EQ(m.truth, int(Centres().size())) << c.name;
        EXPECT_GE(m.matched * 100, m.truth * 95) << c.name << ": " << m.matched << " of " << m.truth;
        EXPECT_LE((m.found - m.matched) * 100, m.truth * 5) << c.name << ": " << m.found << " found";
        std::printf("%s: %d of %d centres within a voxel, %d points; blob_log: %d of %d, %d blobs\n", c.name,
                    m.matched, m.truth, m.found, m.peerMatched, m.truth, m.peerFound);
        m_projects.clear();
    }
}

TEST_F(AutoCounterTest, TheStagesOnTheProcessorFindTheProgramsPoints)
{
    const std::vector<CountCase> cases = {
        {"8 bit, voxels of 1, at once", Raster::R8, 1.0f, false},
        {"16 bit, voxels of 0.4, at once", Raster::R16, 0.4f, false},
        {"16 bit, voxels of 0.4, over frames", Raster::R16, 0.4f, true},
    };
    int index = 0;
    for (const CountCase& c : cases)
    {
        VoxelProject* project = OpenBlobs("same" + std::to_string(index++), c.type, c.voxelSize);
        // Here (a software rasteriser) a counter chooses the processor by itself.
        TaskManager idle;
        EXPECT_TRUE(AutoCounterDisField(project, &idle, 0.3f, c.async).GetPassesOnProcessor()) << c.name;
        CountingPointManager& manager = *project->GetCountingPointManager();
        std::vector<glm::vec3> found[2];
        for (bool onProcessor : {false, true})
        {
            manager.ClearTempPoints(false);
            manager.SetDrawTempPoints(false);
            found[onProcessor] = Count(*project, c.async, 0.3f, onProcessor);
        }
        EXPECT_GT(found[0].size() * 2, Centres().size()) << c.name;
        // Over frames the tiles' points reach the clustering in the order their workers finish,
        // which orders the centres and the sums of their means: the same set is due, to a
        // rounding of those sums. At once: the same points in the same order, to the bit.
        if (c.async)
            for (std::vector<glm::vec3>& points : found)
                std::sort(points.begin(), points.end(), [](const glm::vec3& a, const glm::vec3& b)
                          { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); });
        ASSERT_EQ(found[1].size(), found[0].size()) << c.name;
        for (size_t i = 0; i < found[0].size(); ++i)
            if (c.async)
                EXPECT_LE(glm::length(found[1][i] - found[0][i]), 1e-4f) << c.name << ": point " << i;
            else
                EXPECT_EQ(found[1][i], found[0][i]) << c.name << ": point " << i;
        m_projects.clear();
    }
}

TEST_F(AutoCounterTest, BricksRegionsAndStarts)
{
    VoxelProject* project = OpenBlobs("bricks", Raster::R16, 1.0f, true);
    TaskManager pool;
    OctreeDriver& octree = *project->GetOctree();

    // No region: the whole volume, in one tile per block, each on its own leaf brick.
    auto counter = std::make_shared<AutoCounterDisField>(project, &pool, 0.3f, false);
    EXPECT_EQ(counter->GetRegion(), std::make_pair(glm::vec3(-N / 2), glm::vec3(N / 2)));
    const std::vector<AutoCounterDisField::Tile> tiles = counter->GetTiles();
    ASSERT_EQ(tiles.size(), 8u);
    for (const AutoCounterDisField::Tile& tile : tiles)
    {
        EXPECT_EQ(tile.end - tile.start, glm::ivec3(BLOCK_EDGE));
        const AutoCounterDisField::Placement where = counter->Place(tile);
        EXPECT_EQ(where.depth, 1);
        EXPECT_TRUE(octree.IsLoaded(where.node));
        EXPECT_EQ(where.levelScale, glm::vec3(1.0f));
        EXPECT_EQ(where.min, glm::ivec3(0));
        EXPECT_EQ(where.resultSize, glm::ivec3(BLOCK_EDGE));
        EXPECT_EQ(where.centre, glm::vec3(tile.start + tile.end) * 0.5f - float(N) * 0.5f);
    }
    // Low resolution: every tile on the root, at half the resolution (streamed in first).
    project->GetOctree()->SetResolutionMode(0);
    (void)Picture(*project);
    ASSERT_TRUE(octree.IsLoaded(0));
    ConfigManager::m_variables.SetBoolVariable("autoCountUseLowRes", true);
    for (const AutoCounterDisField::Tile& tile : tiles)
    {
        const AutoCounterDisField::Placement where = counter->Place(tile);
        EXPECT_EQ(where.node, 0);
        EXPECT_EQ(where.levelScale, glm::vec3(2.0f));
        EXPECT_EQ(where.min, tile.start / 2);
        EXPECT_EQ(where.resultSize, glm::ivec3(BLOCK_EDGE / 2));
    }
    const std::vector<glm::vec3> coarse = Count(*project, true);
    EXPECT_GT(coarse.size(), 0u);
    ConfigManager::m_variables.SetBoolVariable("autoCountUseLowRes", false);

    // A region over part of one block: tiles inside it only, points inside it only.
    ROIManager& roi = *project->GetROIManager();
    roi.SetRoiBB(glm::vec3(-32, -32, -32), glm::vec3(-10, -8, -6));
    project->GetCountingPointManager()->ClearTempPoints(false);
    auto inRegion = std::make_shared<AutoCounterDisField>(project, &pool, 0.3f, false);
    ASSERT_EQ(inRegion->GetTiles().size(), 1u);
    EXPECT_EQ(inRegion->GetTiles()[0].end, glm::ivec3(22, 24, 26));
    inRegion->Run();
    EXPECT_EQ(inRegion->GetProgress(), 1.0f);
    const std::vector<glm::vec3>& inside = project->GetCountingPointManager()->GetTempPoints();
    EXPECT_GE(inside.size(), 1u);
    for (const glm::vec3& p : inside)
        EXPECT_TRUE(glm::all(glm::lessThanEqual(p, glm::vec3(-10, -8, -6)))) << p.x << "," << p.y << "," << p.z;

    // A region of zero size: no tiles; both modes finish at once with nothing.
    roi.SetRoiBB(glm::vec3(3, 3, 3), glm::vec3(3, 3, 3));
    for (bool async : {false, true})
    {
        project->GetCountingPointManager()->ClearTempPoints(false);
        project->GetCountingPointManager()->SetDrawTempPoints(false);
        auto empty = std::make_shared<AutoCounterDisField>(project, &pool, 0.3f, async);
        EXPECT_TRUE(empty->GetTiles().empty());
        empty->Run();
        EXPECT_EQ(empty->GetProgress(), 1.0f) << async;
        EXPECT_TRUE(empty->IsFinished());
        EXPECT_TRUE(project->GetCountingPointManager()->GetDrawTempPoints());
        EXPECT_EQ(project->GetCountingPointManager()->GetTempPointCount(), 0u);
    }
}

TEST_F(AutoCounterTest, ASecondStartOnlyLogs)
{
    VoxelProject* project = OpenBlobs("twice", Raster::R8, 1.0f);
    LvTest::ScopedLogCapture log;
    project->TiledConvolution(true);
    const std::shared_ptr<AutoCounterDisField> first = project->GetAutoCounter();
    ASSERT_NE(first, nullptr);
    project->TiledConvolution(false);
    EXPECT_EQ(project->GetAutoCounter(), first);
    EXPECT_NE(log.Text().find("========== Auto counter running. =========="), std::string::npos);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!project->AreClimbersDone() && std::chrono::steady_clock::now() < deadline)
    {
        project->Update(0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(project->AreClimbersDone());
    EXPECT_EQ(first->GetProgress(), 1.0f);
    EXPECT_NE(log.Text().find("points before filtering"), std::string::npos);
    EXPECT_NE(log.Text().find("points after filtering"), std::string::npos);
    project->ResetAutoCounter();
    EXPECT_EQ(project->GetAutoCounter(), nullptr);
}
