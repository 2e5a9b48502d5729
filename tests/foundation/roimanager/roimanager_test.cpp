// The region manager of an opened volume project (EGL, a Core with graphics): the box and its
// drags and limit, data sizes, stored regions and their masks, the mask pool, mesh-to-mask,
// thresholding and sharing through the world state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "voxelprojecttesting.h"

#include "foundation/meshset/meshset.h"
#include "foundation/multivariatedata/mvddataset.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "multiplayer/multiplayerclient.h"
#include "projectfileio/dbaccessor.h"
#include "sbframework/sbscene/collisionmesh.h"
#include "testsupport.h"

namespace
{

std::string Bytes(const std::vector<int32_t>& ints, const std::vector<float>& floats)
{
    std::string out;
    for (int32_t v : ints)
        out.append(reinterpret_cast<const char*>(&v), 4);
    for (float v : floats)
        out.append(reinterpret_cast<const char*>(&v), 4);
    return out;
}

// One stored region record: id and the two corners (voxel units).
std::string Record(int id, glm::vec3 a, glm::vec3 b)
{
    return Bytes({id}, {a.x, a.y, a.z, b.x, b.y, b.z});
}

class RoiManagerTest : public VoxelProjectTest
{
protected:
    void SetUp() override
    {
        VoxelProjectTest::SetUp();
        if (IsSkipped())
            return;
        ConfigManager::m_variables.SetBoolVariable("demoMode", false);
        m_volume = OpenAsMain(Make("roi", Raster::R16, 1));
        ASSERT_NE(m_volume, nullptr);
    }

    ROIManager& Roi() { return *m_volume->GetROIManager(); }
    ProjectIO::DBAccessor Store() { return m_volume->GetProjectFile().GetDBAccessor(); }
    std::shared_ptr<DenseVoxelRenderer> Dvr() { return m_volume->GetDVR().lock(); }
    void SetBounds(glm::vec3 low, glm::vec3 high) { m_volume->GetTransformation()->SetBoundingBox({low, high}); }
    // Rebuilds the corners and edges the drags use.
    void Frame() { Roi().Update(nullptr, m_volume); }
    bool Has(const std::string& entry) { return Store().GetRaw(Store().ScopedKey(entry), m_scratch); }

    VoxelProject* m_volume = nullptr;
    std::string m_scratch;
    LvTest::ScopedDialogRecorder m_recorder;
};

TEST_F(RoiManagerTest, TheBoxIsSortedClampedDraggedAndMeasured)
{
    SetBounds(glm::vec3(0.0f), glm::vec3(100.0f));
    Roi().SetRoiBB(glm::vec3(5, 1, 9), glm::vec3(2, 7, 3));
    EXPECT_EQ(Roi().GetMin(), glm::vec3(2, 1, 3));
    EXPECT_EQ(Roi().GetMax(), glm::vec3(5, 7, 9));
    EXPECT_EQ(Roi().GetROIDimensions(), glm::vec3(3, 6, 6));
    EXPECT_TRUE(Roi().GetShowRoi());

    // Clamping does not care about the order of the bounding box's corners.
    EXPECT_EQ(Roi().ClampToProjectBounds(glm::vec3(-4, 0, 200)), glm::vec3(0, 0, 100));
    SetBounds(glm::vec3(100.0f), glm::vec3(0.0f));
    EXPECT_EQ(Roi().ClampToProjectBounds(glm::vec3(-4, 0, 200)), glm::vec3(0, 0, 100));
    SetBounds(glm::vec3(0.0f), glm::vec3(100.0f));

    struct Drag
    {
        const char* what;
        bool corner;
        int handle;
        glm::vec3 to;
        glm::vec3 written;
        glm::vec3 min, max;
        int highlightAfter;
    };
    const Drag drags[] = {
        // Corner 0 crosses the opposite face in x: the corners are re-sorted, the handle is 4.
        {"corner 0 past x", true, 0, {12, 5, 5}, {12, 5, 5}, {10, 5, 5}, {12, 10, 10}, 4},
        // Corner 7 inwards.
        {"corner 7", true, 7, {6, 7, 8}, {6, 7, 8}, {0, 0, 0}, {6, 7, 8}, 7},
        // A corner dragged outside the project stops at its bounds.
        {"corner 7 outside", true, 7, {150, 5, -3}, {100, 5, 0}, {0, 0, 0}, {100, 5, 0}, 6},
        // Edge 0 (along z) dragged far in x: the whole box stays inside.
        {"edge 0", false, 0, {95, 50, 50}, {90, 50, 50}, {90, 50, 45}, {100, 60, 55}, -1},
        // Handles outside the last frame's corners and edges are ignored.
        {"corner 9", true, 9, {50, 50, 50}, {50, 50, 50}, {0, 0, 0}, {10, 10, 10}, 9},
        {"edge 12", false, 12, {50, 50, 50}, {50, 50, 50}, {0, 0, 0}, {10, 10, 10}, -1},
    };
    for (const Drag& d : drags)
    {
        Roi().SetRoiBB(glm::vec3(0), glm::vec3(10));
        Roi().HighlightCorner(-1);
        Roi().HighlightEdge(-1);
        Frame();
        glm::vec3 position = d.to;
        if (d.corner)
        {
            Roi().HighlightCorner(d.handle);
            Roi().DragCorner(position);
        }
        else
        {
            Roi().HighlightEdge(d.handle);
            Roi().DragEdge(position);
        }
        EXPECT_EQ(position, d.written) << d.what;
        EXPECT_EQ(Roi().GetMin(), d.min) << d.what;
        EXPECT_EQ(Roi().GetMax(), d.max) << d.what;
        if (d.corner)
        {
            EXPECT_EQ(Roi().GetHighlightedCornerIndex(), d.highlightAfter) << d.what;
        }
    }
    // The drawn corners follow the numbering: bit 4 x, bit 2 y, bit 1 z.
    Roi().SetRoiBB(glm::vec3(0), glm::vec3(1, 2, 3));
    Frame();
    const std::vector<glm::vec3> corners = Roi().GetRoiCorners();
    ASSERT_EQ(corners.size(), 8u);
    EXPECT_EQ(corners[0], glm::vec3(0, 0, 0));
    EXPECT_EQ(corners[1], glm::vec3(0, 0, 3));
    EXPECT_EQ(corners[6], glm::vec3(1, 2, 0));
    EXPECT_EQ(Roi().GetRoiEdges().size(), 12u);
    EXPECT_EQ(Roi().GetRoiEdges()[3], std::make_pair(corners[7], corners[6]));

    // Validity, the meshing box, hiding.
    EXPECT_TRUE(Roi().IsRoiValid() == false) << "a side of 1 is too thin";
    Roi().SetRoiBB(glm::vec3(0), glm::vec3(1.5f, 50, 50));
    EXPECT_FALSE(Roi().IsRoiValid());
    Roi().SetRoiBB(glm::vec3(25, 0, 50), glm::vec3(75, 100, 100));
    const ROIManager::aabbf normal = Roi().GetNormalizedRoiForMarchingCubes();
    EXPECT_EQ(normal.first, glm::vec3(0.25f, 0.0f, 0.5f));
    EXPECT_EQ(normal.second, glm::vec3(0.75f, 1.0f, 1.0f));
    Roi().SetShowRoi(false);
    EXPECT_TRUE(Roi().IsRoiValid());
    EXPECT_EQ(Roi().GetNormalizedRoiForMarchingCubes(), ROIManager::aabbf(glm::vec3(0), glm::vec3(1)));
    Frame();
    EXPECT_TRUE(Roi().GetRoiCorners().empty());
    EXPECT_EQ(Roi().GetHighlightedCornerIndex(), -1);
}

TEST_F(RoiManagerTest, DataSizesCountVoxelsAndReadAsText)
{
    const struct
    {
        uint64_t bytes;
        const char* text;
    } sizes[] = {{0, "0.00  B"},         {1000, "1000.00  B"},        {1500, "1.50  KB"},
                 {2500000, "2.50  MB"}, {7000000000, "7.00  GB"}, {3000000000000, "3.00  TB"}};
    for (const auto& s : sizes)
        EXPECT_EQ(ROIManager::ConvertROIDataSizeToString(s.bytes), s.text) << s.bytes;

    // 16-bit single channel, one frame, voxels of 0.1: a box of 0.5 x 0.5 x 0.5 holds 125
    // voxels (its physical volume, 0.125, is under one cubic unit).
    ProjectIO::Project file = m_volume->GetProjectFile();
    file.SetVoxelSize(glm::vec3(0.1f));
    SetBounds(glm::vec3(-8.0f), glm::vec3(8.0f));
    Roi().SetRoiBB(glm::vec3(0.0f), glm::vec3(0.5f));
    EXPECT_EQ(Roi().GetROIDataSize(0, 1), 125u * 2u);
    EXPECT_EQ(Roi().GetROIDataSize(0, 2), 125u * 4u) << "two 16-bit channels";
    EXPECT_EQ(Roi().GetROIDataSize(0, 0), 0u);
    EXPECT_EQ(Roi().GetROIDataSize(7, 1), 0u) << "no region 7";
    Roi().SaveRoiMeta(false);
    EXPECT_EQ(Roi().GetROIDataSize(1, 1), 250u);
}

TEST_F(RoiManagerTest, TheFixedLevelLimitShrinksADrawnBoxAndItsSize)
{
    // 16 voxels of 4 x 4 x 4 blocks: pyramid height 2; at level 2 a block is a quarter of the
    // box (-8 .. 8), i.e. 4 units; the cache holds 27 blocks.
    m_core->SetProject(nullptr);
    ConfigManager::m_variables.SetIntVariable("videoMemoryBudgetMB", 0);
    ConversionTest::Volume volume;
    volume.type = Raster::R8;
    volume.size = glm::ivec3(Edge);
    volume.value = Halves;
    ProjectIO::Project made = OctreeTest::ConvertAndOpen(Parent(), "small", volume, 64);
    const std::string path = made.GetPathToLvgFile().string();
    made.Close();
    m_volume = new VoxelProject(m_core.get(), false);
    m_volume->Init();
    ASSERT_TRUE(m_volume->OpenProjectFile(path, false, false));
    m_core->SetProject(m_volume);
    OctreeDriver* driver = m_volume->GetOctree();
    ASSERT_EQ(driver->GetMaxCachedBlockCount(), 27);

    // n = 3 blocks per axis needs 4^3 = 64 > 27: x, then y, then z drop to 2 (48, 36, 27),
    // around the same centre.
    Roi().SetRoiBB(glm::vec3(-6.0f), glm::vec3(4.0f));
    Roi().SetIsRoiDrawn(true);
    ConfigManager::m_variables.SetIntVariable("maxLevel", 3);
    driver->SetResolutionMode(1);
    driver->Update(0.0f);
    ASSERT_EQ(driver->GetFixedLevel(), 2);
    EXPECT_EQ(Roi().GetMin(), glm::vec3(-5.0f));
    EXPECT_EQ(Roi().GetMax(), glm::vec3(3.0f));
    EXPECT_EQ(Roi().GetROIDimensions(), glm::vec3(8.0f)) << "the size follows the corners at once";

    // A box that fits is widened to whole blocks only when something had to go: unchanged.
    Roi().SetRoiBB(glm::vec3(-1.0f), glm::vec3(1.0f));
    Roi().LimitRoiForFixedResolutionLevel();
    EXPECT_EQ(Roi().GetMin(), glm::vec3(-1.0f));
    // Without a pinned level nothing changes.
    driver->SetResolutionMode(0);
    Roi().SetRoiBB(glm::vec3(-8.0f), glm::vec3(8.0f));
    glm::vec3 p(8.0f);
    Roi().HighlightCorner(-1);
    Roi().DragCorner(p);
    EXPECT_EQ(Roi().GetMin(), glm::vec3(-8.0f));
    EXPECT_EQ(Roi().GetMax(), glm::vec3(8.0f));
    ConfigManager::m_variables.SetIntVariable("maxLevel", 0);
}

TEST_F(RoiManagerTest, StoredRegionsLoadInRegionOrderAndSkipBrokenRecords)
{
    ProjectIO::DBAccessor store = Store();
    for (int id : {5, -1, 2, -4, 1})
        ASSERT_TRUE(store.PutRaw(store.ScopedKey("roiMeta::" + std::to_string(id)),
                                 Record(id, glm::vec3(float(id)), glm::vec3(float(id) + 1.0f))));
    // Broken records: short (half-read otherwise) and id 0 (breaks the order).
    ASSERT_TRUE(store.PutRaw(store.ScopedKey("roiMeta::9"), Bytes({9}, {1, 2, 3})));
    ASSERT_TRUE(store.PutRaw(store.ScopedKey("roiMeta::0"), Record(0, glm::vec3(1), glm::vec3(2))));
    Roi().InjectDB(store);
    std::vector<int> ids;
    for (const ROIManager::RoiMeta& meta : Roi().GetRoiList())
        ids.push_back(meta.id);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 5, -1, -4}));
    EXPECT_EQ(Roi().GetROICount(), 5);
    EXPECT_EQ(m_recorder->AssertionCount(), 0u) << "skipped, not half-read";

    // New regions take the next ids: 6, then -5.
    SetBounds(glm::vec3(-100.0f), glm::vec3(100.0f));
    Roi().SetRoiBB(glm::vec3(1, 2, 3), glm::vec3(4, 5, 6));
    Roi().SaveRoiMeta(false);
    EXPECT_EQ(Roi().GetSelectedRoiID(), 6);
    Roi().SaveRoiMeta(true);
    EXPECT_EQ(Roi().GetSelectedRoiID(), -5);
    ids.clear();
    for (const ROIManager::RoiMeta& meta : Roi().GetRoiList())
        ids.push_back(meta.id);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 5, 6, -1, -4, -5}));
    EXPECT_TRUE(Has("roiMeta::-5") && Has("roiMin::-5") && Has("roiMax::-5"));

    // A zero box stores nothing and uses no id.
    Roi().SetRoiBB(glm::vec3(0), glm::vec3(0), false);
    Roi().SaveRoiMeta(false);
    EXPECT_EQ(Roi().GetROICount(), 7);

    // Erasing: an unknown id changes nothing; keepRecord keeps the meta record only.
    ASSERT_TRUE(store.SetRaster(store.ScopedKey("roiMask::2"), Raster::ConstructEmpty(Raster::R16, glm::ivec3(4))));
    Roi().EraseROI(3, false);
    EXPECT_EQ(Roi().GetROICount(), 7);
    Roi().EraseROI(2, true);
    EXPECT_EQ(Roi().GetROICount(), 6);
    EXPECT_TRUE(Has("roiMeta::2"));
    EXPECT_FALSE(Has("roiMask::2"));
    Roi().EraseROI(5, false);
    EXPECT_FALSE(Has("roiMeta::5"));
    Roi().InjectDB(store);
    EXPECT_EQ(Roi().GetROICount(), 6) << "region 2 comes back, 5 is gone";

    // Corners are stored in voxel units and scaled back by the project's "voxelSize".
    ASSERT_TRUE(store.DeletePrefix("roiMeta::"));
    ASSERT_TRUE(store.SetValue("voxelSize", glm::vec3(0.5f, 0.5f, 2.0f)));
    ASSERT_TRUE(store.PutRaw(store.ScopedKey("roiMeta::3"), Record(3, {2, 4, 6}, {10, 12, 14})));
    ASSERT_TRUE(store.PutRaw(store.ScopedKey("roiMeta::-2"), Record(-2, {0, 0, 0}, {2, 2, 2})));
    Roi().InjectDB(store);
    ASSERT_EQ(Roi().GetROICount(), 2);
    EXPECT_EQ(Roi().GetRoiList()[0].bb.first, glm::vec3(1, 2, 12));
    EXPECT_EQ(Roi().GetRoiList()[0].bb.second, glm::vec3(5, 6, 28));
    Roi().SetRoiBB(glm::vec3(1, 2, 12), glm::vec3(5, 6, 28));
    Roi().SaveRoiMeta(true);
    EXPECT_EQ(Roi().GetSelectedRoiID(), -3);
    ROIManager::RoiMeta stored;
    ASSERT_TRUE(store.GetValue(store.ScopedKey("roiMeta::-3"), stored));
    EXPECT_EQ(stored.bb.first, glm::vec3(2, 4, 6));
    EXPECT_EQ(stored.bb.second, glm::vec3(10, 12, 14));
    EXPECT_EQ(m_volume->GetProjectFile().GetMinROIPoint("default", -3), glm::vec3(2, 4, 6));
    EXPECT_EQ(m_volume->GetProjectFile().GetMaxROIPoint("default", 4), glm::vec3(0)) << "not stored";
}

// The region's mask raster, read from the renderer's copy.
std::vector<uint16_t> MaskVoxels(const Raster& raster)
{
    std::vector<uint16_t> out;
    const glm::ivec3 size = raster.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const auto* row = reinterpret_cast<const uint16_t*>(raster.GetScanLinePtr(y, z));
            out.insert(out.end(), row, row + size.x);
        }
    return out;
}

TEST_F(RoiManagerTest, SelectingARegionLoadsItsBoxAndMask)
{
    SetBounds(glm::vec3(-8.0f), glm::vec3(8.0f));
    ProjectIO::DBAccessor store = Store();
    ASSERT_TRUE(store.PutRaw(store.ScopedKey("roiMeta::1"), Record(1, {-4, -4, -4}, {4, 2, 0})));
    Raster mask = Raster::ConstructEmpty(Raster::R16, glm::ivec3(8, 8, 4));
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                reinterpret_cast<uint16_t*>(mask.GetScanLinePtr(y, z))[x] = uint16_t((x + y + z) % 3);
    ASSERT_TRUE(store.SetRaster(store.ScopedKey("roiMask::1"), mask));
    Roi().InjectDB(store);
    Roi().PushUndoIdPair({1, 2});
    // Selected while masks were painted into the octree's mask blocks.
    Dvr()->SetMaskOctreeMode(true);

    Roi().SelectRoiByID(1);
    EXPECT_FALSE(Dvr()->IsMaskOctreeMode());
    EXPECT_EQ(Roi().GetMin(), glm::vec3(-4, -4, -4));
    EXPECT_EQ(Roi().GetMax(), glm::vec3(4, 2, 0));
    EXPECT_TRUE(Roi().GetLocked() && Roi().GetIsRoiDrawn() && Roi().GetShowRoi() && Roi().GetPerformRoi());
    EXPECT_TRUE(Roi().ResetNeedRunCountShader());
    EXPECT_FALSE(Roi().ResetNeedRunCountShader());
    EXPECT_EQ(Roi().GetUndoIdPairCount(), 0u);
    ASSERT_TRUE(Dvr()->IsMaskEnabled());
    EXPECT_EQ(MaskVoxels(*Dvr()->GetMaskRaster()), MaskVoxels(mask));
    EXPECT_EQ(OctreeTest::ReadMaskTexels(Dvr()->GetMaskGrid()), MaskVoxels(mask)) << "uploaded";
    EXPECT_EQ(m_volume->GetMultivariateDataMap().count(MVD::DATA_SOURCE_MASK_STATISTICS), 1u);

    // Deselecting unlocks, hides and resets the mask.
    Roi().SelectRoiByID(0);
    EXPECT_FALSE(Roi().GetLocked());
    EXPECT_FALSE(Roi().GetShowRoi());
    EXPECT_FALSE(Dvr()->IsMaskEnabled());
    EXPECT_FALSE(Dvr()->GetOverlappingMasks());
    EXPECT_EQ(Roi().GetMin(), glm::vec3(0));
}

TEST_F(RoiManagerTest, OldEightBitMasksWidenVoxelByVoxelAndStayListed)
{
    SetBounds(glm::vec3(-8.0f), glm::vec3(8.0f));
    ProjectIO::DBAccessor store = Store();
    for (int width : {5, 8})
    {
        SCOPED_TRACE(width);
        // Rows of 5 bytes are padded to 8: a byte-wise widening would shift every row.
        Raster old = Raster::ConstructEmpty(Raster::R8, glm::ivec3(width, 3, 2));
        std::vector<uint16_t> expected;
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < width; ++x)
                {
                    const uint8_t v = uint8_t(1 + x + 10 * y + 50 * z);
                    old.GetScanLinePtr(y, z)[x] = v;
                    expected.push_back(v);
                }
        ASSERT_TRUE(store.PutRaw(store.ScopedKey("roiMeta::1"), Record(1, {-2, -2, -2}, {2, 2, 2})));
        ASSERT_TRUE(store.SetRaster(store.ScopedKey("roiMask::1"), old));
        Roi().InjectDB(store);
        Roi().SelectRoiByID(1);
        const Raster loaded = *Dvr()->GetMaskRaster();
        EXPECT_EQ(loaded.GetDataType(), Raster::R16);
        EXPECT_EQ(MaskVoxels(loaded), expected);
        const Raster rewritten = store.GetRaster(store.ScopedKey("roiMask::1"), Raster());
        EXPECT_EQ(rewritten.GetDataType(), Raster::R16);
        EXPECT_EQ(MaskVoxels(rewritten), expected);
        EXPECT_EQ(Roi().GetROICount(), 1) << "still listed";
        EXPECT_EQ(Roi().GetSelectedRoiID(), 1);
    }

    // A stored mask whose header promises more bytes than it holds is not loaded.
    LvTest::ScopedLogCapture log;
    ASSERT_TRUE(store.PutRaw(store.ScopedKey("roiMask::1"), Bytes({1, 8, 8, 8}, {0, 0})));
    Roi().SelectRoiByID(1);
    const std::vector<uint16_t> voxels = MaskVoxels(*Dvr()->GetMaskRaster());
    EXPECT_EQ(std::count(voxels.begin(), voxels.end(), uint16_t(0)), std::ptrdiff_t(voxels.size())) << "reset";
    EXPECT_NE(log.Text().find("shorter than its header"), std::string::npos);
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

TEST_F(RoiManagerTest, MaskSavesKeepTheirRegionAndTheUndoListFiltersPairs)
{
    // Undo pairs: (0, n), (n, n) and a repeat are ignored.
    for (glm::uvec2 pair : {glm::uvec2(0, 5), glm::uvec2(3, 3), glm::uvec2(1, 2), glm::uvec2(1, 2), glm::uvec2(2, 4)})
        Roi().PushUndoIdPair(pair);
    EXPECT_EQ(Roi().PopUndoIdPair(), glm::uvec2(2, 4));
    EXPECT_EQ(Roi().PopUndoIdPair(), glm::uvec2(1, 2));
    EXPECT_EQ(Roi().PopUndoIdPair(), glm::uvec2(0, 0));
    Roi().SetColocChannels(1, 3);
    Roi().SetColocChannels(2, 1);
    EXPECT_EQ(Roi().GetColocChannels(), glm::ivec2(0, 3));

    // The key is the region and the experiment selected when the save was asked for: another
    // experiment selected while the save is on the pool receives nothing.
    const std::string experiment = Store().GetExperiment();
    ASSERT_TRUE(Store().AddDirectory("later"));
    ASSERT_TRUE(Store().AddDirectory(experiment));
    Dvr()->ResetMask(false);
    Dvr()->SetMaskEnabled(true);
    Roi().SetSelectedRoiID(3);
    Roi().SaveRoiMask(true);
    Roi().SetSelectedRoiID(4);
    ASSERT_TRUE(Store().SetDirectory("later"));
    Roi().WaitForSaves();
    EXPECT_FALSE(Has("roiMask::3"));
    ASSERT_TRUE(Store().SetDirectory(experiment));
    EXPECT_TRUE(Has("roiMask::3"));
    EXPECT_FALSE(Has("roiMask::4"));
    EXPECT_FALSE(Roi().GetHasRunningTasks());
    EXPECT_EQ(Roi().GetAreMenusDirty(), std::make_pair(true, true));

    // Without a mask the region's stored mask goes; in demo mode nothing is touched.
    Roi().SetSelectedRoiID(3);
    Dvr()->SetMaskEnabled(false);
    ConfigManager::m_variables.SetBoolVariable("demoMode", true);
    Roi().SaveRoiMask();
    EXPECT_TRUE(Has("roiMask::3"));
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
    Roi().SaveRoiMask();
    EXPECT_FALSE(Has("roiMask::3"));
}

// A large mask's save still on the pool when a later save (of a small mask, stored at once
// while the first runs) or the region's deletion comes: the store ends with the later one.
TEST_F(RoiManagerTest, TheStoreEndsWithTheLastMaskSavedOrDeleted)
{
    SetBounds(glm::vec3(-8.0f), glm::vec3(8.0f));
    Roi().SetRoiBB(glm::vec3(-4.0f), glm::vec3(4.0f));
    for (const bool erase : {false, true})
    {
        SCOPED_TRACE(erase ? "erased" : "saved again");
        Roi().SaveRoiMeta(false);
        const int id = Roi().GetSelectedRoiID();
        const std::string entry = "roiMask::" + std::to_string(id);
        Dvr()->SetMaskEnabled(true);
        Dvr()->SetMaskSize(glm::ivec3(128));
        Dvr()->ResetMask(false);
        Roi().SaveRoiMask();
        ASSERT_TRUE(Roi().GetHasRunningTasks());
        if (erase)
        {
            Roi().EraseROI(id, false);
        }
        else
        {
            Dvr()->SetMaskSize(glm::ivec3(Edge));
            Dvr()->ResetMask(false);
            Roi().SaveRoiMask();
        }
        Roi().WaitForSaves();
        const Raster stored = Store().GetRaster(Store().ScopedKey(entry), Raster());
        if (erase)
        {
            EXPECT_FALSE(Has(entry));
        }
        else
        {
            ASSERT_TRUE(stored.Valid());
            EXPECT_EQ(stored.GetSize(), glm::ivec3(Edge));
        }
    }
}

// A closed octahedron |x - c.x| + |y - c.y| + |z - c.z| = r: inside has an exact test.
void BuildOctahedron(SB::CollisionMesh& mesh, glm::vec3 c, float r)
{
    std::vector<float> vertices;
    for (glm::vec3 d : {glm::vec3(r, 0, 0), glm::vec3(-r, 0, 0), glm::vec3(0, r, 0), glm::vec3(0, -r, 0),
                        glm::vec3(0, 0, r), glm::vec3(0, 0, -r)})
        for (int i = 0; i < 3; ++i)
            vertices.push_back(c[i] + d[i]);
    std::vector<int32_t> triangles;
    for (int x : {0, 1})
        for (int y : {2, 3})
            for (int z : {4, 5})
                triangles.insert(triangles.end(), {x, y, z});
    ASSERT_TRUE(mesh.Build(vertices, triangles));
}

TEST_F(RoiManagerTest, AClosedMeshFillsExactlyTheVoxelsInsideItAndBecomesARegion)
{
    SetBounds(glm::vec3(-8.0f), glm::vec3(8.0f));
    const glm::vec3 centre(7.8f, 8.2f, 7.9f);
    const float radius = 5.5f;
    SB::CollisionMesh mesh;
    BuildOctahedron(mesh, centre, radius);
    const glm::ivec3 size = Dvr()->GetMaskSize();
    ASSERT_EQ(size, glm::ivec3(Edge));
    Roi().SetMaskID(7);
    const ROIManager::aabbf region(glm::vec3(-6.0f), glm::vec3(6.0f));
    const ROIManager::aabbf volume(glm::vec3(-8.0f), glm::vec3(8.0f));
    Roi().MeshToMask(region, volume, glm::mat4(1.0f), Dvr(), &mesh);
    EXPECT_TRUE(Roi().GetHasRunningTasks());
    // A second request while the first runs is dropped.
    Roi().MeshToMask(region, volume, glm::mat4(1.0f), Dvr(), &mesh);
    Roi().WaitForSaves();
    EXPECT_FALSE(Roi().GetHasRunningTasks());

    std::vector<uint16_t> expected;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                const float l1 = std::abs(x - centre.x) + std::abs(y - centre.y) + std::abs(z - centre.z);
                expected.push_back(l1 < radius ? 7 : 0);
            }
    EXPECT_EQ(MaskVoxels(*Dvr()->GetMaskRaster()), expected);
    // The completion applied the region box and stored it as region 1, locked.
    EXPECT_EQ(Roi().GetMin(), region.first);
    EXPECT_EQ(Roi().GetMax(), region.second);
    EXPECT_TRUE(Roi().GetLocked());
    EXPECT_EQ(Roi().GetROICount(), 1);
    EXPECT_TRUE(Has("roiMeta::1"));
}

// The fill casts its rays along x from every voxel centre (integer coordinates here). These
// closed meshes put vertices and edges exactly on such rays, where the triangles around them
// all report the hit; the voxels must still come out inside exactly where the shape is. No
// voxel centre lies on a surface, so the expected mask is exact.
TEST_F(RoiManagerTest, RaysThroughSharedEdgesAndVerticesFillExactlyTheInside)
{
    SetBounds(glm::vec3(-8.0f), glm::vec3(8.0f));
    struct Shape
    {
        const char* name;
        std::vector<float> vertices;
        std::vector<int32_t> triangles;
        std::function<bool(glm::vec3)> inside;
    };
    const auto octahedron = [](glm::vec3 c, float r)
    {
        Shape shape{"", {}, {}, [c, r](glm::vec3 p)
                    { return std::abs(p.x - c.x) + std::abs(p.y - c.y) + std::abs(p.z - c.z) < r; }};
        for (glm::vec3 d : {glm::vec3(r, 0, 0), glm::vec3(-r, 0, 0), glm::vec3(0, r, 0), glm::vec3(0, -r, 0),
                            glm::vec3(0, 0, r), glm::vec3(0, 0, -r)})
            for (int i = 0; i < 3; ++i)
                shape.vertices.push_back(c[i] + d[i]);
        for (int x : {0, 1})
            for (int y : {2, 3})
                for (int z : {4, 5})
                    shape.triangles.insert(shape.triangles.end(), {x, y, z});
        return shape;
    };
    // A cube turned by 45 degrees about z: a diamond |x - c.x| + |y - c.y| < s between two
    // heights, each square face split along a diagonal.
    const auto turnedCube = [](glm::vec3 c, float s, float low, float high)
    {
        Shape shape{"", {}, {}, [c, s, low, high](glm::vec3 p)
                    { return std::abs(p.x - c.x) + std::abs(p.y - c.y) < s && p.z > low && p.z < high; }};
        for (float z : {low, high})
            for (glm::vec2 d : {glm::vec2(s, 0), glm::vec2(0, s), glm::vec2(-s, 0), glm::vec2(0, -s)})
                shape.vertices.insert(shape.vertices.end(), {c.x + d.x, c.y + d.y, z});
        shape.triangles = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7};
        for (int i = 0; i < 4; ++i)
        {
            const int next = (i + 1) % 4;
            shape.triangles.insert(shape.triangles.end(), {i, next, 4 + next, i, 4 + next, 4 + i});
        }
        return shape;
    };
    std::vector<Shape> shapes;
    // Rays along y = z = 8 enter and leave through the two x tips, where four faces meet;
    // the rays of the planes y = 8 and z = 8 pass through edges.
    shapes.push_back(octahedron(glm::vec3(8.0f), 2.5f));
    shapes.back().name = "octahedron through its tips";
    // The rays along y = 5 and along z = 5 (and 11) only touch a tip from outside.
    shapes.push_back(octahedron(glm::vec3(7.5f, 8.0f, 8.0f), 3.0f));
    shapes.back().name = "octahedron touched at its tips";
    // The rays along y = 8 pass through the two side edges that run along z.
    shapes.push_back(turnedCube(glm::vec3(8.0f, 8.0f, 0.0f), 4.5f, 3.5f, 12.5f));
    shapes.back().name = "turned cube through its side edges";

    const glm::ivec3 size = Dvr()->GetMaskSize();
    ASSERT_EQ(size, glm::ivec3(Edge));
    Roi().SetMaskID(5);
    const ROIManager::aabbf volume(glm::vec3(-8.0f), glm::vec3(8.0f));
    for (Shape& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        SB::CollisionMesh mesh;
        ASSERT_TRUE(mesh.Build(shape.vertices, shape.triangles));
        Roi().MeshToMask(volume, volume, glm::mat4(1.0f), Dvr(), &mesh);
        Roi().WaitForSaves();
        std::vector<uint16_t> expected;
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                    expected.push_back(shape.inside(glm::vec3(x, y, z)) ? 5 : 0);
        EXPECT_EQ(MaskVoxels(*Dvr()->GetMaskRaster()), expected);
    }
}

TEST_F(RoiManagerTest, ThresholdingKeepsTheVoxelsInsideTheActiveRendersRange)
{
    ProjectIO::DBAccessor store = Store();
    ASSERT_TRUE(store.SetValue(store.ScopedKey("activeRenderer"), std::string("MIP")));
    Raster image = Raster::ConstructEmpty(Raster::R8, glm::ivec3(256, 1, 1));
    for (int x = 0; x < 256; ++x)
        image.GetData()[x] = uint8_t(x);
    const auto masked = [&](const std::string& threshold)
    {
        ProjectIO::DBAccessor db = Store();
        db.SetValue(db.ScopedKey("renders::MIP::u_threshold"), threshold);
        Raster mask = Raster::ConstructEmpty(Raster::R8, glm::ivec3(256, 1, 1));
        std::memset(mask.GetData(), 1, 256);
        Raster out = ROIManager::ThresholdMask(mask, image, db);
        EXPECT_EQ(out.GetData(), mask.GetData()) << "the same data";
        int kept = 0, first = -1;
        for (int x = 0; x < 256; ++x)
            if (out.GetData()[x] != 0)
            {
                ++kept;
                first = first < 0 ? x : first;
            }
        return std::make_pair(kept, first);
    };
    // e^-0.6931472 = 0.5 and e^0 = 1: 127.5 to 255.
    EXPECT_EQ(masked("-0.6931472 0"), std::make_pair(128, 128));
    // No usable range: unchanged, and nothing is thrown.
    for (const char* broken : {"0.5", "abc def", "1e99 1e99", ""})
        EXPECT_EQ(masked(broken), std::make_pair(256, 0)) << broken;
    store.Delete("renders::MIP::u_threshold");
    EXPECT_EQ(masked("").first, 256);
}

TEST_F(RoiManagerTest, TheBoxIsSharedAndAPeersUnlockDeselects)
{
    SetBounds(glm::vec3(-8.0f), glm::vec3(8.0f));
    using Block = StateSync::WorldState::StateBlock;
    Roi().SetRoiBB(glm::vec3(-2.0f), glm::vec3(3.0f));
    Roi().SetPerformRoi(true);
    Roi().Update(nullptr, m_volume);
    EXPECT_FALSE(Roi().GetPerformRoi());
    EXPECT_EQ(World().GetBlockValue<glm::vec3>(Block::ROI), glm::vec3(-2.0f));
    EXPECT_EQ(World().GetBlockValue<glm::vec3>(Block::ROI + 12), glm::vec3(3.0f));
    EXPECT_EQ(World().GetBlockValue<uint8_t>(Block::ROI_LOCKED), 0);
    // Storing the box publishes it locked.
    Roi().SaveRoiMeta(false);
    EXPECT_EQ(World().GetBlockValue<uint8_t>(Block::ROI_LOCKED), 1);
    Roi().SelectRoiByID(1);
    Roi().Update(nullptr, m_volume);

    // A peer's box arrives unlocked: the region is deselected before the box is applied.
    World().SetBlockValue(Block::ROI, glm::vec3(-1.0f));
    World().SetBlockValue(Block::ROI + 12, glm::vec3(1.0f));
    World().SetBlockValue(Block::ROI_LOCKED, uint8_t(0));
    World().SetIsUpdated(true);
    Roi().Update(nullptr, m_volume);
    EXPECT_EQ(Roi().GetSelectedRoiID(), 0);
    EXPECT_FALSE(Roi().GetLocked());
    EXPECT_EQ(Roi().GetMin(), glm::vec3(-1.0f));
    EXPECT_TRUE(Roi().GetShowRoi());
    EXPECT_TRUE(Roi().GetIsRoiDrawn());
    // Deselecting asked to publish the box: that frame sends instead of receiving.
    Roi().Update(nullptr, m_volume);
    // The same box with the locked flag only locks.
    World().SetBlockValue(Block::ROI_LOCKED, uint8_t(1));
    Roi().Update(nullptr, m_volume);
    EXPECT_TRUE(Roi().GetLocked());
    // An all-zero box hides it.
    World().SetBlockValue(Block::ROI, glm::vec3(0.0f));
    World().SetBlockValue(Block::ROI + 12, glm::vec3(0.0f));
    Roi().Update(nullptr, m_volume);
    EXPECT_FALSE(Roi().GetShowRoi());
    EXPECT_FALSE(Roi().GetIsRoiDrawn());
    World().SetIsUpdated(false);

    // In a session the box goes out as three items instead.
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    client->SetState(MultiplayerClient::STATE_CONNECTED);
    client->TakePendingUpdate();
    Roi().ResetROI();
    const std::string sent = client->TakePendingUpdate();
    client->SetState(MultiplayerClient::STATE_NOT_CONNECTED);
    ASSERT_EQ(sent.size(), 4u + 24u + 5u + 5u);
    uint32_t type = 0;
    std::memcpy(&type, sent.data(), 4);
    EXPECT_EQ(type, 215u);
    std::memcpy(&type, sent.data() + 28, 4);
    EXPECT_EQ(type, 230u);
    std::memcpy(&type, sent.data() + 33, 4);
    EXPECT_EQ(type, 241u);
}

} // namespace

namespace
{

class RoiPictureTest : public VoxelProjectPictureTest
{
protected:
    // Pixels whose colour leans to red (the unlocked box) or to green (the locked box).
    static std::pair<int, int> Tinted(const std::vector<uint8_t>& rgba)
    {
        int red = 0, green = 0;
        for (size_t i = 0; i < rgba.size(); i += 4)
        {
            const int r = rgba[i], g = rgba[i + 1], b = rgba[i + 2];
            red += r > 40 && r > 2 * g && r > 2 * b ? 1 : 0;
            green += g > 40 && g > 2 * r && g > 2 * b ? 1 : 0;
        }
        return {red, green};
    }
};

TEST_F(RoiPictureTest, TheBoxIsDrawnInItsUnlockedAndLockedColours)
{
    // A dark volume, so that only the box is tinted.
    VoxelProject* project = OpenPlaced(Make("dark", Raster::R8, 1, [](int, int, int, int, int) { return 0u; }));
    // The Core owns it as its main project, which the region manager works for.
    m_projects.back().release();
    m_core->SetProject(project);
    ConfigManager::m_variables.SetBoolVariable("roiShowDimensions", true);
    ROIManager& roi = *project->GetROIManager();
    roi.SetRoiBB(glm::vec3(-6.0f), glm::vec3(6.0f));
    const auto [red, green] = Tinted(Picture(*project));
    // A thin box in a small picture: a few dozen pixels.
    EXPECT_GT(red, 10) << "the wire box and its handles";
    EXPECT_EQ(green, 0);

    roi.SaveRoiMeta(false);
    roi.SelectRoiByID(roi.GetSelectedRoiID());
    ASSERT_TRUE(roi.GetLocked());
    const auto [redLocked, greenLocked] = Tinted(Picture(*project));
    EXPECT_GT(greenLocked, 10) << "the locked box is green";
    EXPECT_LT(redLocked, red / 4);
}

} // namespace

// A region's mask is saved at its own size, 4 x 4 x 4 voxels included; the zero grid the
// renderer holds before its first mask pass allocates a larger mask never replaces the stored
// one.
TEST_F(RoiManagerTest, ASmallMaskIsSavedAndTheUnallocatedGridNever)
{
    Roi().SetSelectedRoiID(7);
    const std::string entry = "roiMask::7";
    Dvr()->SetMaskEnabled(true);
    Dvr()->SetMaskSize(glm::ivec3(4));
    Dvr()->ResetMask(false);
    reinterpret_cast<uint16_t*>(Dvr()->GetMaskRaster()->GetData())[5] = 3;
    Dvr()->ResetMask(true);
    // Each save leaves the 4 x 4 x 4 mask with its painted voxel in the store.
    const auto expectStoredSmallMask = [&](const char* when)
    {
        Roi().SaveRoiMask();
        Roi().WaitForSaves();
        const Raster stored = Store().GetRaster(Store().ScopedKey(entry), Raster());
        ASSERT_TRUE(stored.Valid()) << when;
        EXPECT_EQ(stored.GetSize(), glm::ivec3(4)) << when;
        EXPECT_EQ(reinterpret_cast<const uint16_t*>(stored.GetData())[5], 3) << when;
    };
    expectStoredSmallMask("painted");
    // A larger region whose mask the renderer has not allocated yet: the stored mask stays.
    Dvr()->SetMaskSize(glm::ivec3(Edge));
    expectStoredSmallMask("not yet allocated");
}
