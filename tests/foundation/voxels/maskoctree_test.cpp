// The mask octree: painting across the blocks of a converted project in mask-octree mode,
// saving into the ".lvk" file (checked after every append by an independent reader, Python
// struct), folding into the parents, reopening, recovering from an append cut short and
// refusing a file that belongs to another project.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/voxelgrid.h"
#include "octreetesthelpers.h"
#include "sbframework/sbgl/gl.h"

namespace
{

using OctreeTest::DrawnVolumeTest;
constexpr int Block = 16;
constexpr size_t BlockVoxels = size_t(Block) * Block * Block;
constexpr uint64_t PayloadBytes = BlockVoxels * 2;

std::vector<uint16_t> ReadGrid(const VoxelGrid& grid)
{
    if (grid.GetSize() != glm::ivec3(Block))
        return {};
    return OctreeTest::ReadMaskTexels(grid);
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class MaskOctreeTest : public DrawnVolumeTest
{
protected:
    void SetUp() override
    {
        DrawnVolumeTest::SetUp();
        if (IsSkipped())
            return;
        // Paint every voxel under the brush, whatever the render shows.
        ConfigManager::m_variables.SetBoolVariable("maskBlank", true);
        ConfigManager::m_variables.SetBoolVariable("demoMode", false);
    }

    // The independent reader's records ("entry t node offset" lines); fails the test when the
    // file does not follow the layout.
    std::vector<std::string> CheckFile()
    {
        const std::filesystem::path out = m_root.Path() / "lvkcheck.txt";
        const std::string command = std::string("/usr/bin/python3 ") + LUMIVOX_LVK_CHECK + " '" +
                                    m_driver->GetMaskOctreePath().string() + "' " + std::to_string(PayloadBytes) +
                                    " > '" + out.string() + "'";
        const int status = std::system(command.c_str());
        const std::string text = ReadText(out);
        EXPECT_EQ(status, 0) << text;
        std::vector<std::string> records;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line != "ok")
                records.push_back(line);
        return records;
    }

    void Reopen()
    {
        m_driver.reset();
        m_driver = std::make_unique<OctreeDriver>();
        m_driver->Init(ProjectIO::OpenProject(Parent() / "octree"), &m_transformation, m_schemes.get(),
                       m_renderer.get(), nullptr, false);
    }

    // The mask the brush leaves in a leaf: voxel centres within the radius (local
    // coordinates, one unit per voxel).
    std::vector<uint16_t> LeafModel(const OctreeDriver::NodeBox& box) const
    {
        std::vector<uint16_t> v(BlockVoxels, 0);
        for (int z = 0; z < Block; ++z)
            for (int y = 0; y < Block; ++y)
                for (int x = 0; x < Block; ++x)
                {
                    const glm::vec3 p = box.min + glm::vec3(x, y, z) + 0.5f - centre;
                    if (glm::dot(p, p) <= radius * radius)
                        v[(size_t(z) * Block + y) * Block + x] = 3;
                }
        return v;
    }

    // Paints the ball with id 3 in mask-octree mode over one frame; the model of each drawn leaf.
    std::map<int, std::vector<uint16_t>> PaintBall()
    {
        m_renderer->SetMaskOctreeMode(true);
        m_driver->OnDrawFinish();
        m_renderer->SetCurrentMaskID(3);
        m_renderer->PaintMask(centre, radius, false, 0);
        DrawOnce();
        m_driver->OnDrawFinish();
        std::map<int, std::vector<uint16_t>> leaves;
        for (const OctreeDriver::DrawListEntry& entry : m_driver->GetDrawList())
            leaves[entry.node] = LeafModel(entry.box);
        return leaves;
    }

    // The root folded from its eight leaves: the maximum of each 2 x 2 x 2 group of child voxels.
    static std::vector<uint16_t> RootModel(std::map<int, std::vector<uint16_t>>& leaves)
    {
        std::vector<uint16_t> root(BlockVoxels, 0);
        for (int z = 0; z < Block; ++z)
            for (int y = 0; y < Block; ++y)
                for (int x = 0; x < Block; ++x)
                {
                    const int half = Block / 2;
                    const int child = 1 + (x >= half) + 2 * (y >= half) + 4 * (z >= half);
                    const std::vector<uint16_t>& c = leaves[child];
                    uint16_t value = 0;
                    for (int k = 0; k < 8; ++k)
                    {
                        const int cx = (x % half) * 2 + (k & 1), cy = (y % half) * 2 + (k >> 1 & 1),
                                  cz = (z % half) * 2 + (k >> 2 & 1);
                        value = std::max(value, c[(size_t(cz) * Block + cy) * Block + cx]);
                    }
                    root[(size_t(z) * Block + y) * Block + x] = value;
                }
        return root;
    }

    const glm::vec3 centre = glm::vec3(1.3f, -0.7f, 2.1f);
    const float radius = 9.29f;
};

TEST_F(MaskOctreeTest, PaintedBlocksAreSavedFoldedIntoParentsAndReadBack)
{
    Open(MakeVolume(Raster::R8, [](int x, int y, int z, int, int) { return uint32_t(x + y + z); }), Block, "octree");
    ASSERT_EQ(m_driver->GetDrawList().size(), 8u);
    EXPECT_FALSE(std::filesystem::exists(m_driver->GetMaskOctreePath()));

    // Each leaf holds the brush's part in it.
    std::map<int, std::vector<uint16_t>> leaves = PaintBall();
    for (const OctreeDriver::DrawListEntry& entry : m_driver->GetDrawList())
    {
        EXPECT_EQ(ReadGrid(m_driver->GetMaskOctreeVoxelGrid(entry.node)), leaves[entry.node]) << "node " << entry.node;
    }
    EXPECT_EQ(m_driver->GetUpdatedMaskIDs().size(), 8u);

    // Save one block at a time; the file follows the layout after every append.
    m_driver->SaveUpdatedMaskBlocks();
    EXPECT_TRUE(m_driver->GetUpdatedMaskIDs().empty());
    size_t saved = 0;
    for (int node = m_driver->GetNextMaskBlockToSave(false); node >= 0; node = m_driver->GetNextMaskBlockToSave(false))
    {
        EXPECT_EQ(m_driver->GetNextMaskBlockToSave(false), -1) << "one save at a time";
        EXPECT_TRUE(m_driver->WriteMaskBlock(node));
        m_driver->SetIsSavingMaskBlock(false);
        EXPECT_EQ(CheckFile().size(), ++saved);
    }
    EXPECT_EQ(saved, 8u);

    // Folding: the root is the maximum of its children's 2 x 2 x 2 voxels.
    std::unordered_set<int> fold = m_driver->GetBlockIDsForDownSample();
    m_driver->DownSampleMaskBlocks(fold, false);
    EXPECT_TRUE(fold.empty());
    const std::vector<uint16_t> root = RootModel(leaves);
    const std::vector<std::string> records = CheckFile();
    ASSERT_EQ(records.size(), 9u);
    EXPECT_EQ(records.front().substr(0, 4), "0 0 ") << "the root's entry";

    // Close and reopen: the masks come back from the file.
    Reopen();
    EXPECT_FALSE(m_driver->IsMaskFileRefused());
    EXPECT_EQ(ReadGrid(m_driver->GetMaskBlockFromFile(0)), root);
    for (const auto& [node, model] : leaves)
        EXPECT_EQ(ReadGrid(m_driver->GetMaskBlockFromFile(node)), model) << "node " << node;
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

// The region manager writes the blocks handed out while the whole tree is kept on its own task,
// one at a time while frames go on, and on closing saves the rest and folds them into the root.
TEST_F(MaskOctreeTest, TheRegionManagerSavesBlocksOnItsTaskAndTheRestOnClosing)
{
    Open(MakeVolume(Raster::R8, [](int x, int y, int z, int, int) { return uint32_t(x + y + z); }), Block, "octree");
    ASSERT_EQ(m_driver->GetDrawList().size(), 8u);
    std::map<int, std::vector<uint16_t>> leaves = PaintBall();
    m_driver->SaveUpdatedMaskBlocks();

    auto manager = std::make_unique<ROIManager>();
    manager->SetOctreeDriver(m_driver.get(), false);
    m_driver->SetROIManager(manager.get());
    m_driver->SetResolutionMode(2);
    for (size_t saved = 1; saved <= 3; ++saved)
    {
        // The frame goes on drawing while the task writes.
        m_driver->Update(0.0f);
        DrawOnce();
        manager->WaitForSaves();
        EXPECT_FALSE(m_driver->GetIsSavingMaskBlock()) << "the task clears the flag";
        EXPECT_EQ(CheckFile().size(), saved) << "one block per frame";
    }
    manager.reset();
    m_driver->SetROIManager(&m_roi);
    EXPECT_EQ(m_driver->GetNextMaskBlockToSave(true), -1) << "closing saved the rest";
    ASSERT_EQ(CheckFile().size(), 9u);

    Reopen();
    EXPECT_EQ(ReadGrid(m_driver->GetMaskBlockFromFile(0)), RootModel(leaves));
    for (const auto& [node, model] : leaves)
        EXPECT_EQ(ReadGrid(m_driver->GetMaskBlockFromFile(node)), model) << "node " << node;
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

TEST_F(MaskOctreeTest, ProbesRelabelAndDeleteAcrossBlocksAndNothingIsPaintedWithoutAStroke)
{
    Open(MakeVolume(Raster::R8, [](int x, int y, int z, int, int) { return uint32_t(x + y + z); }), Block, "octree");
    ASSERT_EQ(m_driver->GetDrawList().size(), 8u);
    m_renderer->SetMaskOctreeMode(true);
    auto frame = [&]
    {
        DrawOnce();
        m_driver->OnDrawFinish();
    };
    m_driver->OnDrawFinish();
    // Two balls, each inside one leaf: id 3 in the lowest octant, id 7 in the highest.
    const glm::vec3 a(-8.2f, -7.9f, -8.1f), b(7.8f, 8.1f, 8.3f);
    m_renderer->SetCurrentMaskID(3);
    m_renderer->PaintMask(a, 4.9f, false, 0);
    frame();
    m_renderer->SetCurrentMaskID(7);
    m_renderer->PaintMask(b, 4.9f, false, 0);
    frame();
    auto ball = [&](glm::vec3 c, uint16_t id, std::map<int, std::vector<uint16_t>>& model)
    {
        for (const OctreeDriver::DrawListEntry& entry : m_driver->GetDrawList())
        {
            std::vector<uint16_t>& v = model[entry.node];
            v.resize(BlockVoxels, 0);
            for (int z = 0; z < Block; ++z)
                for (int y = 0; y < Block; ++y)
                    for (int x = 0; x < Block; ++x)
                    {
                        const glm::vec3 p = entry.box.min + glm::vec3(x, y, z) + 0.5f - c;
                        if (glm::dot(p, p) <= 4.9f * 4.9f)
                            v[(size_t(z) * Block + y) * Block + x] = id;
                    }
        }
    };
    auto expectModel = [&](std::map<int, std::vector<uint16_t>>& model, const char* step)
    {
        for (auto& [node, v] : model)
        {
            const std::vector<uint16_t> got = ReadGrid(m_driver->GetMaskOctreeVoxelGrid(node));
            EXPECT_EQ(got.empty() ? std::vector<uint16_t>(BlockVoxels, 0) : got, v) << step << ", node " << node;
        }
    };
    std::map<int, std::vector<uint16_t>> model;
    ball(a, 3, model);
    ball(b, 7, model);
    expectModel(model, "two balls");

    // No stroke: further frames paint nothing.
    m_renderer->SetCurrentMaskID(5);
    frame();
    frame();
    expectModel(model, "frames without a stroke");

    // Plain probe, then a target probe: 3 becomes 7 in every block.
    m_renderer->ProbeMask(a, 2.0f, 0);
    frame();
    EXPECT_EQ(m_renderer->GetProbeSourceID(), 3);
    m_renderer->ProbeMask(b, 2.0f, 1);
    frame();
    EXPECT_TRUE(m_renderer->IsApplyToAllBlocks());
    frame();
    EXPECT_FALSE(m_renderer->IsApplyToAllBlocks());
    model.clear();
    ball(a, 7, model);
    ball(b, 7, model);
    expectModel(model, "relabel 3 into 7");

    // Delete probe: 7 goes from every block.
    m_renderer->ProbeMask(b, 2.0f, 2);
    frame();
    frame();
    model.clear();
    ball(a, 0, model);
    expectModel(model, "delete 7");
}

TEST_F(MaskOctreeTest, AnAppendCutShortIsRecoveredAndAForeignFileIsLeftAlone)
{
    Open(MakeVolume(Raster::R8, [](int, int, int, int, int) { return 9u; }), Block, "octree");
    for (int node : {3, 5, 7})
        m_driver->AppendMaskBlock(node);
    ASSERT_EQ(CheckFile().size(), 3u);
    const std::filesystem::path path = m_driver->GetMaskOctreePath();
    const uint64_t lastRecord = m_driver->GetMaskIndex().offsets[7];
    EXPECT_EQ(m_driver->GetOctreeBlockOffsetByID(7), lastRecord + 20);
    EXPECT_EQ(m_driver->GetOctreeBlockOffsetByID(2), 0u) << "no record, no position";
    EXPECT_EQ(m_recorder->CountAssertions("Mask block meta data is corrupted."), 1u);
    EXPECT_FALSE(m_driver->WriteMaskBlock(2)) << "a node without a block writes nothing";

    // The file is cut in the middle of the last record: the index is rebuilt from the whole
    // records, and the next append leaves a valid file again.
    std::filesystem::resize_file(path, lastRecord + 100);
    m_recorder->Clear();
    Reopen();
    EXPECT_EQ(m_recorder->CountAssertions("Lvk file is broken."), 1u);
    EXPECT_FALSE(m_driver->IsMaskFileRefused());
    EXPECT_NE(m_driver->GetMaskIndex().offsets[3], 0u);
    EXPECT_NE(m_driver->GetMaskIndex().offsets[5], 0u);
    EXPECT_EQ(m_driver->GetMaskIndex().offsets[7], 0u);
    m_driver->AppendMaskBlock(1);
    std::vector<std::string> records = CheckFile();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].substr(0, 4), "1 0 ");

    // A file whose headers describe other blocks is neither read nor written.
    std::string bytes = ReadBytes(path);
    bytes[8] = 99;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    Reopen();
    EXPECT_TRUE(m_driver->IsMaskFileRefused());
    m_driver->AppendMaskBlock(4);
    EXPECT_EQ(ReadBytes(path), bytes);
}

TEST_F(MaskOctreeTest, DemoModeAppendsNothing)
{
    Open(MakeVolume(Raster::R8, [](int, int, int, int, int) { return 9u; }), Block, "octree");
    ConfigManager::m_variables.SetBoolVariable("demoMode", true);
    m_driver->AppendMaskBlock(2);
    EXPECT_FALSE(std::filesystem::exists(m_driver->GetMaskOctreePath()));
    ConfigManager::m_variables.SetBoolVariable("demoMode", false);
}

} // namespace

namespace
{

// In mask-octree mode every data block is drawn beside its mask block, so the cache counts
// pairs: a 27-block cache of 1 KiB data blocks holds 13 blocks with their 1 KiB masks. Nodes
// with a stored mask count it from their upload; the resident bytes never pass the capacity,
// a node that is not resident holds no mask block, and clearing the mask nodes starts the
// count afresh.
TEST_F(MaskOctreeTest, MaskBlocksShareTheCacheWithTheirDataBlocks)
{
    Open(MakeVolume(Raster::R16, [](int x, int y, int z, int, int) { return uint32_t(x + y + z); }), 8, "octree");
    ASSERT_EQ(m_driver->GetNodeCount(), 73);
    m_renderer->SetMaskOctreeMode(true);
    for (int node = 1; node < m_driver->GetNodeCount(); ++node)
        m_driver->AppendMaskBlock(node);

    // No free video memory beyond the smallest cache.
    ConfigManager::m_variables.SetIntVariable("videoMemoryBudgetMB", 0);
    Reopen();
    m_driver->SetUseFakeHeadPosition(true);
    m_driver->SetFakeHeadPosition(m_eye);
    const uint64_t blockBytes = 8 * 8 * 8 * 2;
    ASSERT_EQ(m_driver->GetCacheCapacity(), 27 * blockBytes);
    EXPECT_EQ(m_driver->GetMaxCachedBlockCount(), 13);
    for (int frame = 0; frame < 12; ++frame)
    {
        m_driver->Update(0.0f);
        DrawOnce();
        m_driver->OnDrawFinish();
        const uint64_t held = uint64_t(m_driver->GetCachedBlockCount()) * blockBytes +
                              uint64_t(m_driver->GetMaskBlockCount()) * blockBytes;
        EXPECT_LE(held, m_driver->GetCacheCapacity()) << "frame " << frame;
        // The root's mask is not counted: at most one mask per other resident block.
        EXPECT_LE(m_driver->GetMaskBlockCount(), std::max<int64_t>(m_driver->GetCachedBlockCount() - 1, 0));
    }
    EXPECT_GT(m_driver->GetMaskBlockCount(), 0);
    EXPECT_GT(m_driver->GetCachedBlockCount(), 1) << "blocks load within the pair budget";
    for (int node = 1; node < m_driver->GetNodeCount(); ++node)
        if (!m_driver->IsResident(node))
        {
            EXPECT_FALSE(m_driver->GetMaskOctreeVoxelGrid(node).IsValid()) << node;
        }
    m_driver->ClearMaskNodes();
    EXPECT_EQ(m_driver->GetMaskBlockCount(), 0);

    // Outside mask-octree mode the cache holds data blocks only.
    m_renderer->SetMaskOctreeMode(false);
    EXPECT_EQ(m_driver->GetMaxCachedBlockCount(), 27);
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

} // namespace

namespace
{

// The analysis passes read each block's own mask in mask-octree mode: the count gives the
// painted ball's shown voxels, and the cull clears the ball's voxels that the render hides,
// block by block, and queues the blocks it wrote for saving.
TEST_F(MaskOctreeTest, CountAndCullUseEachBlocksOwnMask)
{
    const ConversionTest::Volume volume =
        MakeVolume(Raster::R8, [](int x, int y, int z, int, int) { return uint32_t(x + 2 * y + 3 * z); });
    Open(volume, Block, "octree");
    ASSERT_EQ(m_driver->GetDrawList().size(), 8u);
    std::map<int, std::vector<uint16_t>> leaves = PaintBall();
    // The painting's own queue is dropped: what is queued later is the cull's.
    m_driver->SaveUpdatedMaskBlocks();
    while (m_driver->GetNextMaskBlockToSave(true) >= 0)
    {
    }
    m_driver->SetIsSavingMaskBlock(false);
    m_driver->ClearBlockIDsForDownSample();

    // The ball's voxels of one leaf whose value passes the test, counted or cleared.
    const auto visit = [&](const OctreeDriver::NodeBox& box, std::vector<uint16_t>& model, auto&& onVoxel)
    {
        const glm::ivec3 origin = glm::ivec3(box.min) + glm::ivec3(Edge / 2);
        for (int z = 0; z < Block; ++z)
            for (int y = 0; y < Block; ++y)
                for (int x = 0; x < Block; ++x)
                {
                    uint16_t& id = model[(size_t(z) * Block + y) * Block + x];
                    const float f = float(volume.At(origin.x + x, origin.y + y, origin.z + z, 0, 0)) / 255.0f;
                    onVoxel(id, f);
                }
    };

    const glm::vec2 t = Threshold();
    double expected = 0.0;
    for (const OctreeDriver::DrawListEntry& entry : m_driver->GetDrawList())
        visit(entry.box, leaves[entry.node],
              [&](uint16_t& id, float f) { expected += id == 3 && f >= t.x && f <= t.y ? 1.0 : 0.0; });
    ASSERT_GT(expected, 100.0);
    m_driver->SetCountVolume(true);
    DrawOnce();
    m_driver->OnDrawFinish();
    EXPECT_FALSE(m_driver->GetCountVolume());
    EXPECT_NEAR(m_driver->GetMaskedVolumeByID(3), expected, 1e-3);
    EXPECT_EQ(m_driver->GetMaskedTags(), std::vector<uint16_t>{3});

    // The render shows values from about 0.3 up: the cull keeps only those of the ball.
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    render->FindVec2Parameter("Threshold")->value.x = std::log(std::exp(-4.0f) * 0.7f + 0.3f);
    const glm::vec2 native = glm::clamp(render->GetNativeThreshold(0, false), 0.0f, 1.0f);
    ASSERT_GT(native.x, 0.1f);
    size_t culled = 0;
    for (const OctreeDriver::DrawListEntry& entry : m_driver->GetDrawList())
        visit(entry.box, leaves[entry.node],
              [&](uint16_t& id, float f)
              {
                  if (id == 3 && (f < native.x || f > native.y))
                      id = 0, ++culled;
              });
    ASSERT_GT(culled, 100u);
    m_driver->SetMaskID(3);
    m_driver->SetCullMask(true);
    DrawOnce();
    m_driver->OnDrawFinish();
    EXPECT_FALSE(m_driver->GetCullMask());
    for (const OctreeDriver::DrawListEntry& entry : m_driver->GetDrawList())
    {
        EXPECT_EQ(ReadGrid(m_driver->GetMaskOctreeVoxelGrid(entry.node)), leaves[entry.node]) << "node " << entry.node;
    }
    // Every block the cull wrote waits to be saved and folded into the root.
    size_t queued = 0;
    while (m_driver->GetNextMaskBlockToSave(true) >= 0)
        ++queued;
    EXPECT_EQ(queued, 8u);
    EXPECT_EQ(m_driver->GetBlockIDsForDownSample().size(), 8u);
    EXPECT_EQ(m_recorder->AssertionCount(), 0u);
}

} // namespace
