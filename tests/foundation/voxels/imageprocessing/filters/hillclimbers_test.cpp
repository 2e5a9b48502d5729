// The CPU hill climbers and the clustering of their end points: acceptance at 128, the voxel
// centre placement, plateaus, the clustering's merges (multiplicities, the 2R limit, points
// counted in two clusters, the radius in scene units) and its progress.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <glm/geometric.hpp>

#include "foundation/voxels/imageprocessing/filters/hillclimbers.h"
#include "foundation/voxels/raster.h"
#include "testsupport.h"

namespace
{

Raster Tile(glm::ivec3 size, std::vector<std::pair<glm::ivec3, uint8_t>> voxels)
{
    Raster raster = Raster::ConstructEmpty(Raster::R8, size);
    for (const auto& [p, v] : voxels)
        raster.GetScanLinePtr(p.y, p.z)[p.x] = v;
    return raster;
}

void ExpectPoints(const std::vector<glm::vec3>& found, const std::vector<glm::vec3>& expected, const char* name)
{
    ASSERT_EQ(found.size(), expected.size()) << name;
    for (size_t i = 0; i < found.size(); ++i)
        EXPECT_LT(glm::length(found[i] - expected[i]), 1e-4f) << name << " point " << i;
}

} // namespace

TEST(HillClimbersTest, ClimbersEndOnTheMaximumAndAreAcceptedFrom128)
{
    // Kernel 8 voxels at level scale 2 over voxels of 0.4: one brick voxel is 0.8 wide and the
    // seeds are 4 voxels apart, each window reaching voxel 4.
    const HillClimbers climbers(glm::vec3(0.4f), glm::vec3(8.0f));
    const glm::vec3 centre(10.0f, 0.0f, -3.0f);
    for (uint8_t peak : {uint8_t(127), uint8_t(128), uint8_t(255)})
    {
        const Raster raster = Tile(glm::ivec3(8), {{glm::ivec3(4, 4, 4), peak}, {glm::ivec3(3, 4, 4), uint8_t(peak / 2)}});
        const std::vector<glm::vec3> points = climbers.RunOnCpu(raster, centre, glm::vec3(2.0f));
        if (peak < 128)
        {
            EXPECT_TRUE(points.empty()) << int(peak);
            continue;
        }
        // All 8 seeds climb to voxel 4, whose centre is half a voxel above the tile's centre.
        ASSERT_EQ(points.size(), 8u) << int(peak);
        for (const glm::vec3& p : points)
            EXPECT_LT(glm::length(p - (centre + glm::vec3(0.4f))), 1e-5f);
    }
}

TEST(HillClimbersTest, OneClimbStep)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<glm::ivec3, uint8_t>> voxels;
        glm::ivec3 seed;
        glm::ivec3 spacing;
        glm::ivec3 end;
    };
    const std::vector<Case> cases = {
        {"a plateau of two rounds its mean half up", {{{3, 4, 4}, 200}, {{4, 4, 4}, 200}}, {4, 4, 4}, {1, 1, 1}, {4, 4, 4}},
        {"uphill over two steps", {{{6, 1, 1}, 50}, {{7, 1, 1}, 90}}, {4, 1, 1}, {2, 2, 2}, {7, 1, 1}},
        {"a flat field moves off the edge to the clipped window's middle", {}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}},
        {"a lone peak beyond the window stays unseen", {{{7, 7, 7}, 255}}, {0, 7, 7}, {1, 1, 1}, {1, 7, 7}},
        {"a seed outside the tile walks in from its clipped window", {}, {-1, 4, 4}, {2, 2, 2}, {2, 4, 4}},
        {"a seed outside the tile climbs to a peak its window holds", {{{1, 5, 4}, 90}}, {-1, 4, 4}, {2, 2, 2}, {1, 5, 4}},
        {"a seed whose window misses the tile stays", {{{0, 4, 4}, 90}}, {-5, 4, 4}, {1, 1, 1}, {-5, 4, 4}},
        {"a spacing of 0 sees only the seed", {{{4, 3, 3}, 90}}, {3, 3, 3}, {0, 0, 0}, {3, 3, 3}},
    };
    for (const Case& c : cases)
    {
        const Raster raster = Tile(glm::ivec3(8), c.voxels);
        EXPECT_EQ(HillClimbers::Climb(raster, c.seed, c.spacing), c.end) << c.name;
    }
}

TEST(HillClimbersTest, ClusteringMergesOverlappingSpheres)
{
    struct Case
    {
        const char* name;
        glm::vec3 voxelSize;
        float kernelVoxels;
        std::vector<glm::vec3> points;
        std::vector<glm::vec3> expected;
    };
    const glm::vec3 a(1, 2, 3), b(1.5f, 2, 3);
    const std::vector<Case> cases = {
        {"identical end points count twice in the weighted centre", glm::vec3(1), 1, {a, a, b}, {(2.0f * a + b) / 3.0f}},
        {"points 2R apart never merge", glm::vec3(1), 1, {{0, 0, 0}, {2, 0, 0}}, {{0, 0, 0}, {2, 0, 0}}},
        {"equal points always merge", glm::vec3(1), 1, {a, a, a}, {a}},
        {"no points, no clusters", glm::vec3(1), 1, {}, {}},
        // X (weight 10) opens first and takes Y; Z (weight 9) is not taken, so it opens a
        // cluster of its own that counts Y again; Y never opens one.
        {"a taken point joins a later cluster but never opens one",
         glm::vec3(1),
         1,
         [] {
             std::vector<glm::vec3> p(10, glm::vec3(0, 0, 0));
             p.push_back(glm::vec3(1, 0, 0));
             p.insert(p.end(), 9, glm::vec3(2, 0, 0));
             return p;
         }(),
         {{1.0f / 11.0f, 0, 0}, {1.9f, 0, 0}}},
        // R is the kernel in scene units: 5 voxels of 0.4 give R = 2.
        {"voxels of 0.4: 3.9 apart stay apart", glm::vec3(0.4f), 5, {{0, 0, 0}, {3.9f, 0, 0}}, {{0, 0, 0}, {3.9f, 0, 0}}},
        {"voxels of 0.4: 1 apart merge", glm::vec3(0.4f), 5, {{0, 0, 0}, {1, 0, 0}}, {{0.5f, 0, 0}}},
        // 2 voxels of 2.5 give R = 5.
        {"voxels of 2.5: 3.9 apart merge", glm::vec3(2.5f), 2, {{0, 0, 0}, {3.9f, 0, 0}}, {{1.95f, 0, 0}}},
    };
    for (const Case& c : cases)
    {
        HillClimbers climbers(c.voxelSize, glm::vec3(c.kernelVoxels));
        ExpectPoints(climbers.ClusterPoints(c.points), c.expected, c.name);
    }
}

TEST(HillClimbersTest, OverlapIsTheSpheresIntersectionOverUnion)
{
    // Values from the lens volume of two unit spheres, worked by hand.
    EXPECT_DOUBLE_EQ(HillClimbers::Overlap(0.0, 1.0), 1.0);
    EXPECT_NEAR(HillClimbers::Overlap(1.0, 1.0), 0.18518, 1e-4);
    EXPECT_NEAR(HillClimbers::Overlap(0.5, 1.0), 0.46281, 1e-4);
    EXPECT_DOUBLE_EQ(HillClimbers::Overlap(2.0, 1.0), 0.0);
    EXPECT_DOUBLE_EQ(HillClimbers::Overlap(3.0, 1.0), 0.0);
}

TEST(HillClimbersTest, ProgressEndsAtExactlyOneAfterEveryClustering)
{
    HillClimbers climbers(glm::vec3(1.0f), glm::vec3(2.0f));
    EXPECT_EQ(climbers.GetProgress(), 0.0f);
    climbers.ClusterPoints({});
    EXPECT_EQ(climbers.GetProgress(), 1.0f);
    // Further tiles start over and end at 1 again, never beyond.
    climbers.ClusterPoints({{0, 0, 0}, {0.5f, 0, 0}, {9, 9, 9}});
    EXPECT_EQ(climbers.GetProgress(), 1.0f);
    climbers.ClusterPoints({{1, 1, 1}});
    EXPECT_EQ(climbers.GetProgress(), 1.0f);
}

TEST(HillClimbersTest, TheCpuClimbersRefuseAWideTile)
{
    LvTest::ScopedDialogRecorder recorder;
    const HillClimbers climbers(glm::vec3(1.0f), glm::vec3(2.0f));
    EXPECT_TRUE(climbers.RunOnCpu(Raster::ConstructEmpty(Raster::R16, glm::ivec3(8)), glm::vec3(0), glm::vec3(1)).empty());
    EXPECT_EQ(recorder->CountAssertions("8-bit tile"), 1u);
}

TEST(HillClimbersTest, WorkersClimbAndClusterWhileTheProgressIsPolled)
{
    // Several workers climb one tile at once (the object is shared read-only), then one
    // clusters their points; the polling thread sees the progress rise to exactly 1, never
    // beyond.
    HillClimbers climbers(glm::vec3(1.0f), glm::vec3(4.0f));
    std::vector<std::pair<glm::ivec3, uint8_t>> peaks;
    for (int z = 4; z < 32; z += 8)
        for (int y = 4; y < 32; y += 8)
            for (int x = 4; x < 32; x += 8)
                peaks.push_back({glm::ivec3(x, y, z), uint8_t(200)});
    const Raster raster = Tile(glm::ivec3(32), peaks);
    std::vector<std::vector<glm::vec3>> found(4);
    std::atomic<bool> done{false};
    std::thread clusterer(
        [&]
        {
            std::vector<std::thread> workers;
            for (size_t w = 0; w < found.size(); ++w)
                workers.emplace_back([&, w] { found[w] = climbers.RunOnCpu(raster, glm::vec3(float(w) * 100.0f), glm::vec3(1)); });
            for (std::thread& t : workers)
                t.join();
            std::vector<glm::vec3> all;
            for (const auto& f : found)
                all.insert(all.end(), f.begin(), f.end());
            EXPECT_EQ(climbers.ClusterPoints(all).size(), found.size() * peaks.size());
            done = true;
        });
    while (!done)
    {
        const float progress = climbers.GetProgress();
        EXPECT_LE(progress, 1.0f);
        EXPECT_GE(progress, 0.0f);
    }
    clusterer.join();
    EXPECT_EQ(climbers.GetProgress(), 1.0f);
}
