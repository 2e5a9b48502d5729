// The octree driver's selection and streaming on real GL textures: the root first, then
// children as they arrive; absent blocks asked for once; frame changes falling back and
// refining; the video-memory budget with least-recently-used eviction and the root kept; the
// missing count of dropped reads; cache operations; the small operations and tree helpers;
// voxel look-up against the source.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "foundation/voxels/octreedriver.h"
#include "octreetesthelpers.h"
#include "projects/usercoordinateframetransformation.h"
#include "scopedenv.h"

using OctreeTest::FilledBlock;
using OctreeTest::GatedProjectImpl;

namespace
{

constexpr int KB = 1024;

class OctreeDriverTest : public OctreeTest::OctreeGLTest
{
protected:
    // A gated project of blocks of the size, bound to a new driver without a renderer. The
    // head sits far above the volume; nothing is culled before a view was drawn.
    void Bind(glm::ivec3 blockSize, int height, int frames = 1)
    {
        m_gated = std::make_shared<GatedProjectImpl>(blockSize, height, frames);
        m_gated->SetPointer(m_gated);
        m_project = ProjectIO::Project(m_gated);
        const glm::vec3 half = glm::vec3(blockSize) * float(1 << height) * 0.5f;
        m_transformation.SetBoundingBox({-half, half});
        m_driver = std::make_unique<OctreeDriver>();
        m_driver->Init(m_project, &m_transformation, nullptr, nullptr, nullptr, false);
        m_driver->SetUseFakeHeadPosition(true);
        m_driver->SetFakeHeadPosition(glm::vec3(0.0f, 0.0f, 1000.0f));
        m_blockSize = blockSize;
    }

    void ReleaseAll(int frame, uint16_t value = 1000)
    {
        for (int p = 0; p < m_driver->GetNodeCount(); ++p)
            m_gated->Release(frame, p, FilledBlock(m_blockSize, value));
    }

    int ResidentCount() const
    {
        int count = 0;
        for (int p = 0; p < m_driver->GetNodeCount(); ++p)
            count += m_driver->IsResident(p) ? 1 : 0;
        return count;
    }

    std::shared_ptr<GatedProjectImpl> m_gated;
    ProjectIO::Project m_project{std::shared_ptr<ProjectIO::ProjectImplInterface>()};
    UserCoordinateFrameTransformation m_transformation;
    std::unique_ptr<OctreeDriver> m_driver;
    glm::ivec3 m_blockSize{0};
};

} // namespace

TEST(OctreeTreeTest, NodeCountsDepthsAndChildBoxes)
{
    EXPECT_EQ(OctreeDriver::NodeCount(8, 3), 585);
    EXPECT_EQ(OctreeDriver::NodeCount(4, 3), 85);
    EXPECT_EQ(OctreeDriver::NodeCount(8, 0), 1);
    EXPECT_EQ(OctreeDriver::Depth(0, 8), 0);
    EXPECT_EQ(OctreeDriver::Depth(8, 8), 1);
    EXPECT_EQ(OctreeDriver::Depth(9, 8), 2);
    EXPECT_EQ(OctreeDriver::Depth(84, 4), 3);

    const OctreeDriver::NodeBox box{glm::vec3(-4, -2, 0), glm::vec3(4, 2, 8)};
    // Child 5 = x upper, y lower, z upper.
    const OctreeDriver::NodeBox c5 = OctreeDriver::ChildBox(box, 5, 8);
    EXPECT_EQ(c5.min, glm::vec3(0, -2, 4));
    EXPECT_EQ(c5.max, glm::vec3(4, 0, 8));
    // Quadtrees keep the parent's z.
    const OctreeDriver::NodeBox q3 = OctreeDriver::ChildBox(box, 3, 4);
    EXPECT_EQ(q3.min, glm::vec3(0, 0, 0));
    EXPECT_EQ(q3.max, glm::vec3(4, 2, 8));
    LvTest::ScopedDialogRecorder recorder;
    const OctreeDriver::NodeBox bad = OctreeDriver::ChildBox(box, 1, 3);
    EXPECT_EQ(bad.min, glm::vec3(0.0f));
    EXPECT_EQ(bad.max, glm::vec3(0.0f));
    EXPECT_EQ(recorder->AssertionCount(), 1u);
}

TEST(OctreeTreeTest, WantedNodesFollowCutPlanesDensityAndTheRoi)
{
    OctreeDriver::SelectionState state;
    state.blockSize = glm::ivec3(16);
    state.blockStop = 1.0f;
    state.pixelsPerRadian = 100.0f;
    state.localHeadPosition = glm::vec3(0, 0, 100);
    const OctreeDriver::NodeBox box{glm::vec3(-8), glm::vec3(8)};
    // From 92 units a 16-voxel block spans atan(16 / 92) = 0.172 rad: 93 voxels per radian.
    EXPECT_NEAR(OctreeDriver::GetNodeVoxelDensity(state, box), 16.0f / std::atan(16.0f / 92.0f), 1e-2f);
    EXPECT_TRUE(OctreeDriver::IsNodeWanted(state, box));
    state.pixelsPerRadian = 50.0f;
    EXPECT_FALSE(OctreeDriver::IsNodeWanted(state, box));
    // The head inside: density 0, always refined.
    state.localHeadPosition = glm::vec3(1, 1, 1);
    EXPECT_EQ(OctreeDriver::GetNodeVoxelDensity(state, box), 0.0f);
    EXPECT_TRUE(OctreeDriver::IsNodeWanted(state, box));

    // A plane whose positive side misses the box removes it; a zero entry ends the scan.
    std::vector<glm::vec4> planes = {glm::vec4(1, 0, 0, -9), glm::vec4(0.0f), glm::vec4(-1, 0, 0, -100)};
    EXPECT_TRUE(OctreeDriver::IsCutAway(planes, 3, box));
    planes[0] = glm::vec4(1, 0, 0, -7);
    EXPECT_FALSE(OctreeDriver::IsCutAway(planes, 3, box));
    state.cutPlanes = {glm::vec4(0.0f), glm::vec4(-1, 0, 0, -100)};
    state.cutPlaneCount = 2;
    EXPECT_TRUE(OctreeDriver::IsNodeWanted(state, box));

    state.roiSet = true;
    state.roiMin = glm::vec3(8, -1, -1);
    state.roiMax = glm::vec3(9, 1, 1);
    EXPECT_FALSE(OctreeDriver::IsNodeWanted(state, box)); // touching is not overlapping
    state.roiMin.x = 7.9f;
    EXPECT_TRUE(OctreeDriver::IsNodeWanted(state, box));
}

TEST_F(OctreeDriverTest, CapacityIsEightyPercentOfFreeMemoryButAtLeast27Blocks)
{
    // 64 x 64 x 32 16-bit voxels: 262,144 bytes per block.
    OctreeTest::UseDriverSettings(1000);
    Bind(glm::ivec3(64, 64, 32), 0);
    EXPECT_EQ(m_driver->GetBlockBytes(), 262144);
    EXPECT_EQ(m_driver->GetCacheCapacity(), uint64_t(1000) * 1024 * 8192 / 10);
    EXPECT_EQ(m_driver->GetMaxCachedBlockCount(), 3200);
    OctreeTest::UseDriverSettings(5);
    Bind(glm::ivec3(64, 64, 32), 0);
    EXPECT_EQ(m_driver->GetCacheCapacity(), 27u * 262144u);
    EXPECT_EQ(m_driver->GetMaxCachedBlockCount(), 27);
}

TEST_F(OctreeDriverTest, TheRootComesFirstThenChildrenNearestFirstAsTheyArrive)
{
    Bind(glm::ivec3(8), 1);
    m_driver->Update(0.0f);
    // The root and, to refine it, its children are asked for; nothing has arrived.
    EXPECT_EQ(m_gated->Requests(0, 0), 1);
    EXPECT_EQ(m_gated->Requests(0, 1), 1);
    EXPECT_FALSE(m_driver->IsResident(0));
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 9);
    EXPECT_FALSE(m_driver->CanKeyFramingProceed());

    m_gated->Release(0, 0, FilledBlock(m_blockSize, 500));
    m_driver->Update(0.0f);
    EXPECT_TRUE(m_driver->IsLoaded(0));
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 1);
    // Every child was asked for, nearest to the eye first.
    const auto& candidates = m_driver->GetCandidates();
    ASSERT_EQ(candidates.size(), 8u);
    for (size_t i = 1; i < candidates.size(); ++i)
        EXPECT_LE(candidates[i - 1].distance, candidates[i].distance);
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 8);

    // Half of the children arrive: those are uploaded, the rest still missing.
    for (int p = 1; p <= 4; ++p)
        m_gated->Release(0, p, FilledBlock(m_blockSize, 600));
    m_driver->Update(0.0f);
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 5);
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 4);
    ReleaseAll(0);
    m_driver->Update(0.0f);
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 9);
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 0);
    EXPECT_TRUE(m_driver->CanKeyFramingProceed());
    for (int p = 0; p < 9; ++p)
        EXPECT_TRUE(m_driver->IsLoaded(p)) << p;
}

TEST_F(OctreeDriverTest, AnAbsentBlockIsAskedForOnceAlsoAcrossFrames)
{
    Bind(glm::ivec3(8), 1, 2);
    m_gated->MarkAbsent(3);
    for (int t = 0; t < 2; ++t)
        for (int p = 0; p < 9; ++p)
            if (p != 3)
                m_gated->Release(t, p, FilledBlock(m_blockSize, 700));
    for (int i = 0; i < 4; ++i)
        m_driver->Update(0.0f);
    EXPECT_EQ(m_gated->Requests(0, 3), 1);
    EXPECT_TRUE(m_driver->IsMissing(3));
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 8);
    m_driver->SetFrame(1);
    for (int i = 0; i < 4; ++i)
        m_driver->Update(0.0f);
    EXPECT_EQ(m_gated->Requests(1, 3), 0);
    for (int p = 0; p < 9; ++p)
        EXPECT_EQ(m_driver->IsLoaded(p), p != 3) << p;
}

TEST_F(OctreeDriverTest, AFrameChangeFallsBackToTheRootAndRefinesAgain)
{
    Bind(glm::ivec3(8), 1, 2);
    ReleaseAll(0);
    for (int i = 0; i < 3; ++i)
        m_driver->Update(0.0f);
    ASSERT_EQ(m_driver->GetCachedBlockCount(), 9);

    m_driver->SetFrame(1);
    m_driver->Update(0.0f);
    // The root of the new frame is asked for although node 0 holds a block.
    EXPECT_EQ(m_gated->Requests(1, 0), 1);
    EXPECT_TRUE(m_driver->IsResident(0));
    EXPECT_FALSE(m_driver->IsLoaded(0));

    m_gated->Release(1, 0, FilledBlock(m_blockSize, 900));
    m_driver->Update(0.0f);
    EXPECT_TRUE(m_driver->IsLoaded(0));
    // The old frame's children stay resident but are no longer loaded: they are asked for.
    EXPECT_TRUE(m_driver->IsResident(1));
    EXPECT_FALSE(m_driver->IsLoaded(1));
    EXPECT_EQ(m_driver->GetCandidates().size(), 8u);
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 9); // overwritten in place, counted once

    ReleaseAll(1);
    m_driver->Update(0.0f);
    for (int p = 0; p < 9; ++p)
        EXPECT_TRUE(m_driver->IsLoaded(p)) << p;
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 9);
}

TEST_F(OctreeDriverTest, ResidentBytesStayWithinTheBudgetAndEvictionFollowsUseOrder)
{
    // 32^3 16-bit blocks: 64 KiB each; a budget of 1 MiB.
    OctreeTest::UseDriverSettings(1);
    Bind(glm::ivec3(32), 2);
    ReleaseAll(0);
    for (int i = 0; i < 6; ++i)
    {
        m_driver->Update(0.0f);
        EXPECT_LE(uint64_t(m_driver->GetCachedBlockCount()) * 64 * KB, m_driver->GetMemoryBudget()) << i;
        EXPECT_EQ(ResidentCount(), m_driver->GetCachedBlockCount()) << i;
    }
    // Root and its eight children fit; the grandchildren do not (the free memory left is
    // below eight blocks), so they wait.
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 9);
    EXPECT_GT(m_driver->GetCountOfMissingBlock(), 0);
    // With room for no further block, key framing need not wait.
    EXPECT_EQ(m_driver->CanKeyFramingProceed(),
              uint64_t(m_driver->GetCachedBlockCount() + 1) * 64 * KB > m_driver->GetMemoryBudget());

    // The children were visited in index order after the root was stamped first: their stamps
    // rise with the index, so the least recently used are children 1 and 2.
    for (int p = 2; p <= 8; ++p)
        EXPECT_LT(m_driver->GetStamp(p - 1), m_driver->GetStamp(p));
    // Half the budget: 80 % of 576 KiB held is 460.8 KiB, room for 7 blocks.
    ConfigManager::m_variables.SetIntVariable("videoMemoryBudgetMB", 0);
    m_driver->Update(0.0f);
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 7);
    EXPECT_FALSE(m_driver->IsResident(1));
    EXPECT_FALSE(m_driver->IsResident(2));
    EXPECT_TRUE(m_driver->IsResident(0));
    for (int p = 3; p <= 8; ++p)
        EXPECT_TRUE(m_driver->IsResident(p)) << p;
}

TEST_F(OctreeDriverTest, ABudgetUnderOneBlockStillKeepsTheRoot)
{
    // 128 x 128 x 64 16-bit blocks: 2 MiB each, with 1 MiB of video memory.
    OctreeTest::UseDriverSettings(1);
    Bind(glm::ivec3(128, 128, 64), 1);
    ReleaseAll(0);
    for (int i = 0; i < 3; ++i)
        m_driver->Update(0.0f);
    EXPECT_TRUE(m_driver->IsLoaded(0));
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 1);
    EXPECT_EQ(ResidentCount(), 1);
}

TEST_F(OctreeDriverTest, DroppedReadsLowerOnlyTheirOwnUpdatesMissingCount)
{
    Bind(glm::ivec3(8), 1, 2);
    m_gated->Release(0, 0, FilledBlock(m_blockSize, 500));
    m_driver->Update(0.0f);
    m_gated->ClearRequests();
    m_driver->Update(0.0f); // asks for the eight children: eight callbacks kept
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 8);

    // Everything is cut away and the frame changes: the next Update misses only the new
    // frame's root.
    m_driver->SetCutPlaneObject(glm::vec4(0, 0, 1, -1000));
    m_driver->SetFrame(1);
    m_driver->Update(0.0f);
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 1);
    // The readers now drop the eight old reads, which were not counted in this Update; only
    // the new root's request is still wanted.
    EXPECT_EQ(m_gated->AskCallbacks(), 1);
    EXPECT_EQ(m_driver->GetCountOfMissingBlock(), 1);
    EXPECT_FALSE(m_driver->CanKeyFramingProceed());
}

TEST_F(OctreeDriverTest, ClearCacheReloadsFromTheRootAndReduceCacheKeepsOnlyTheListed)
{
    Bind(glm::ivec3(8), 1);
    ReleaseAll(0);
    for (int i = 0; i < 3; ++i)
        m_driver->Update(0.0f);
    ASSERT_EQ(m_driver->GetCachedBlockCount(), 9);

    m_driver->ReduceCacheByIDs({0, 4});
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 2);
    EXPECT_EQ(ResidentCount(), 2);
    EXPECT_TRUE(m_driver->IsResident(4));
    m_driver->ReduceCacheByIDs({});
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 0);
    EXPECT_EQ(ResidentCount(), 0);

    // The children are gone from the project's memory: the root comes back first.
    for (int p = 1; p < 9; ++p)
        m_gated->Withdraw(0, p);
    m_driver->Update(0.0f);
    EXPECT_TRUE(m_driver->IsLoaded(0));
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 1);
    ReleaseAll(0);
    m_driver->Update(0.0f);
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 9);
    m_driver->ClearCache();
    EXPECT_EQ(ResidentCount(), 0);
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 0);
    m_driver->Update(0.0f);
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 9);
    EXPECT_TRUE(m_driver->IsLoaded(0));
}

TEST_F(OctreeDriverTest, MaxLevelOneShowsOnlyTheRootAndOneBlockVolumesHaveNoCandidates)
{
    Bind(glm::ivec3(8), 1);
    ReleaseAll(0);
    ConfigManager::m_variables.SetIntVariable("maxLevel", 1);
    for (int i = 0; i < 3; ++i)
        m_driver->Update(0.0f);
    EXPECT_TRUE(m_driver->IsLeaf(0));
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 1);

    ConfigManager::m_variables.SetIntVariable("maxLevel", 0);
    Bind(glm::ivec3(8), 0);
    ReleaseAll(0);
    m_driver->Update(0.0f);
    m_driver->Update(0.0f);
    EXPECT_TRUE(m_driver->GetCandidates().empty());
    EXPECT_EQ(m_driver->GetCachedBlockCount(), 1);
}

TEST_F(OctreeDriverTest, CutPlaneListOperations)
{
    Bind(glm::ivec3(8), 0);
    m_driver->SelectCutplaneIndex(9);
    m_driver->NextCutplane();
    EXPECT_EQ(m_driver->GetCutplaneIndex(), 0);
    m_driver->PreviousCutplane();
    EXPECT_EQ(m_driver->GetCutplaneIndex(), 0);

    for (int i = 0; i < 3; ++i)
    {
        m_driver->SelectCutplaneIndex(i);
        m_driver->SetCutPlaneObject(glm::vec4(float(i + 1), 0, 0, 0));
    }
    EXPECT_EQ(m_driver->GetCutPlaneCount(), 3);
    // Indices at or past the count (or negative) change nothing.
    m_driver->RemoveCutplane(3);
    m_driver->RemoveCutplane(-1);
    m_driver->RemoveCutplane(10);
    EXPECT_EQ(m_driver->GetCutPlaneCount(), 3);
    m_driver->RemoveCutplane(0);
    const std::vector<glm::vec4> list = m_driver->GetCutPlaneList();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0], glm::vec4(2, 0, 0, 0));
    EXPECT_EQ(list[1], glm::vec4(3, 0, 0, 0));
    EXPECT_EQ(list[9], glm::vec4(0.0f));
    EXPECT_EQ(m_driver->GetCutPlaneCount(), 2);
    EXPECT_EQ(m_driver->GetCutplaneIndex(), 2);
    m_driver->RemoveCutplane(1);
    m_driver->RemoveCutplane(0); // the last one resets
    EXPECT_EQ(m_driver->GetCutPlaneCount(), 0);
    EXPECT_EQ(m_driver->GetCutplaneIndex(), 0);

    m_driver->SetAutoWindowSaturatedPercentage(glm::vec2(0.7f, 0.4f));
    EXPECT_EQ(m_driver->GetAutoWindowSaturatedPercentage(), glm::vec2(0.4f, 0.4f));
    m_driver->SetAutoWindowSaturatedPercentage(glm::vec2(0.2f, 0.3f));
    EXPECT_EQ(m_driver->GetAutoWindowSaturatedPercentage(), glm::vec2(0.2f, 0.3f));
}

TEST_F(OctreeDriverTest, ValueLookUpIsBoundedForAbsentAndLateBlocks)
{
    Bind(glm::ivec3(8), 1);
    m_gated->MarkAbsent(1);
    // Node 1 covers the lower corner: absent, 0 at once.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_driver->GetValueAtPosition(0, 0, glm::vec3(-6, -6, -6)), 0);
    // Node 8 (the upper corner) never arrives: 0 after the time-out.
    EXPECT_EQ(m_driver->GetValueAtPosition(0, 0, glm::vec3(6, 6, 6), 50), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A block kept by the caller after a time-out is asked for again, not taken as absent.
    OctreeDriver::SampleBlock last;
    EXPECT_EQ(m_driver->GetSampleAtPosition(0, 0, glm::vec3(6, 6, 6), last, 50), 0);
    m_gated->Release(0, 8, FilledBlock(m_blockSize, 4321));
    EXPECT_EQ(m_driver->GetSampleAtPosition(0, 0, glm::vec3(6, 6, 6), last), 4321);
    EXPECT_EQ(m_driver->GetSampleAtPosition(0, 0, glm::vec3(-6, -6, -6), last), 0);
    EXPECT_EQ(m_driver->GetSampleAtPosition(0, 0, glm::vec3(5, 6, 7), last), 4321);
    // Outside the volume, and a channel the project does not have.
    EXPECT_EQ(m_driver->GetValueAtPosition(0, 0, glm::vec3(6, 6, 6)), 4321);
    EXPECT_EQ(m_driver->GetValueAtPosition(0, 0, glm::vec3(6, 6, 8.5f)), 0);
    EXPECT_EQ(m_driver->GetValueAtPosition(0, 1, glm::vec3(6, 6, 6)), 0);
}

TEST_F(OctreeDriverTest, ValueLookUpMatchesTheSourceVolume)
{
    ConversionTest::Volume volume;
    volume.type = Raster::R16;
    volume.size = glm::ivec3(32, 32, 32);
    volume.value = [](int x, int y, int z, int, int) { return uint32_t(x + 40 * y + 1300 * z + 7); };
    ProjectIO::Project project = OctreeTest::ConvertAndOpen(Parent(), "lookup", volume, 4096);
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    ASSERT_EQ(project.GetPyramidHeight(), 1);
    OctreeDriver driver;
    UserCoordinateFrameTransformation transformation;
    driver.Init(project, &transformation, nullptr, nullptr, nullptr, false);
    // Positions relative to the centre; voxel (x, y, z) spans [x - 16, x - 15).
    const glm::ivec3 voxels[] = {{0, 0, 0}, {31, 31, 31}, {15, 16, 17}, {16, 3, 30}, {5, 29, 12}};
    for (const glm::ivec3& v : voxels)
    {
        const glm::vec3 position = glm::vec3(v) - glm::vec3(16.0f) + glm::vec3(0.25f, 0.5f, 0.75f);
        EXPECT_EQ(driver.GetValueAtPosition(0, 0, position), int(volume.At(v.x, v.y, v.z, 0, 0)))
            << v.x << ", " << v.y << ", " << v.z;
    }
    EXPECT_EQ(driver.GetValueAtPosition(0, 0, glm::vec3(-16.5f, 0, 0)), 0);
    // One kept block across a walk that leaves and re-enters blocks in every direction.
    OctreeDriver::SampleBlock last;
    for (int i = 0; i < 200; ++i)
    {
        const glm::ivec3 v((i * 7) % 32, (i * 13) % 32, (i * 5 + i / 3) % 32);
        const glm::vec3 position = glm::vec3(v) - glm::vec3(16.0f) + glm::vec3(0.5f);
        ASSERT_EQ(driver.GetSampleAtPosition(0, 0, position, last), double(volume.At(v.x, v.y, v.z, 0, 0)))
            << v.x << ", " << v.y << ", " << v.z;
    }
}

// Update on this thread while the project's reader asks, on its own thread, whether each
// queued block is still wanted: the selection it reads is the published snapshot. Run under
// ThreadSanitizer.
TEST_F(OctreeDriverTest, ReadersAskTheSelectionSnapshotWhileUpdatesRun)
{
    ConversionTest::Volume volume;
    volume.type = Raster::R16;
    volume.size = glm::ivec3(32, 32, 32);
    volume.frames = 2;
    volume.value = [](int x, int y, int z, int, int f) { return uint32_t((x * y + z + f * 100) & 0xFFFF); };
    ProjectIO::Project project = OctreeTest::ConvertAndOpen(Parent(), "stress", volume, 512);
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    OctreeDriver driver;
    UserCoordinateFrameTransformation transformation;
    transformation.SetBoundingBox({glm::vec3(-16.0f), glm::vec3(16.0f)});
    driver.Init(project, &transformation, nullptr, nullptr, nullptr, false);
    driver.SetUseFakeHeadPosition(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 400 && std::chrono::steady_clock::now() < deadline; ++i)
    {
        driver.SetFakeHeadPosition(glm::vec3(40.0f * std::cos(0.1f * i), 40.0f * std::sin(0.1f * i), 5.0f));
        driver.SelectCutplaneIndex(0);
        driver.SetCutPlaneObject(glm::vec4(std::cos(0.05f * i), 0.0f, std::sin(0.05f * i), 0.0f));
        if (i % 50 == 0)
            driver.SetFrame((i / 50) % 2);
        driver.Update(0.0f);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Once the selection holds still, everything it wants arrives.
    driver.ResetCutplane(false);
    for (int i = 0; i < 2000 && driver.GetCountOfMissingBlock() != 0 && std::chrono::steady_clock::now() < deadline;
         ++i)
    {
        driver.Update(0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    driver.Update(0.0f);
    EXPECT_EQ(driver.GetCountOfMissingBlock(), 0);
    EXPECT_EQ(driver.GetCachedBlockCount(), 73);
}

// Before Init there is no mask file, so no corrupt index to report: the offset is 0 without an
// assertion.
TEST_F(OctreeDriverTest, AnUnboundDriverHasNoMaskBlockOffsets)
{
    OctreeDriver unbound;
    for (int id : {-1, 0, 1, 1000})
        EXPECT_EQ(unbound.GetOctreeBlockOffsetByID(id), 0u) << id;
}
