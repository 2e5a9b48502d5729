// MouseLight tiled octrees opened as projects in place: tile locations, tiles read in
// parallel (missing, corrupt and wrongly sized ones counted missing), the skeleton transform,
// descriptions refused, and the metadata archive kept when its store folder is gone.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>
#include <json/writer.h>

#include "blocktesting.h"
#include "metastoretesting.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/projectimplmouselight.h"
#include "projectfileio/projectio.h"

using namespace ProjectIO;
namespace fs = std::filesystem;

namespace
{

// The three sides differ, so a tile read with its axes swapped would not match.
const glm::ivec3 TileSize(6, 5, 4);

// A tile whose voxels tell its path: (x + 2 y + 3 z + 40 p) as 16-bit values.
Raster MakeTile(int p, glm::ivec3 size = TileSize)
{
    // Within a tile the sum of the position terms reaches at most 5 + 8 + 9 = 22, below the step
    // of 40, so no value occurs in two tiles. Path 2 at (1, 1, 1) holds 1 + 2 + 3 + 80 = 86. Path
    // 8 reaches 342, which would not fit in 8 bits.
    Raster tile = Raster::ConstructEmpty(Raster::R16, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            auto* row = reinterpret_cast<uint16_t*>(tile.GetScanLinePtr(y, z));
            for (int x = 0; x < size.x; ++x)
                row[x] = static_cast<uint16_t>(x + 2 * y + 3 * z + 40 * p);
        }
    return tile;
}

// Writes small octree datasets below the test's parent folder and returns the path of the
// description, which is what a test opens.
class ProjectMouselightTest : public LvTest::ProjectFolderTest
{
protected:
    // A dataset of height 1: the root and its eight children, except path 3 (no file), path 5
    // (not a raster file) and path 7 (a tile of another size).
    fs::path MakeDataset(const std::string& levels = "1")
    {
        const fs::path folder = Parent() / "octree";
        fs::create_directories(folder);
        for (int p = 0; p <= 8; ++p)
        {
            // The root tile lies in the dataset folder itself; child p lies in the sub-folder
            // named p.
            const fs::path tileFolder = p == 0 ? folder : folder / std::to_string(p);
            fs::create_directories(tileFolder);
            // The folder of path 3 already exists at this point, so only its tile file is missing.
            if (p == 3)
                continue;
            if (p == 5)
                LvTest::WriteWholeFile(tileFolder / "default.tif.raw", "not a raster file");
            else
                EXPECT_TRUE(MakeTile(p, p == 7 ? glm::ivec3(3, 3, 3) : TileSize)
                                .Export((tileFolder / "default.tif.raw").string()));
        }
        const fs::path description = folder / "transform.json";
        // The levels text is inserted without quotes, so it must be a valid JSON number. Tile size
        // and voxel type are not given here.
        LvTest::WriteWholeFile(description, "{\"voxelsize_used_um\": [0.5, 0.25, 2], \"origin_um\": [10, 20, 30], "
                                            "\"swc_offset_um\": [1, 2, 3], \"swc\": \"tracing.swc\", \"levels\": " +
                                                levels + ", \"block_filename\": \"default.tif.raw\"}");
        return description;
    }
};

} // namespace

TEST_F(ProjectMouselightTest, TileLocations)
{
    // The mapping needs no tiles on disk. The children of index n are 8n + 1 to 8n + 8, so 16 = 8
    // * 1 + 8 is child 8 of tile 1, and 73 = 8 * 9 + 1 is the first child of tile 9, itself the
    // first child of tile 1.
    auto implementation = ProjectImplBrickCache::Create<ProjectImplMouselight>();
    implementation->Open(Parent(), "x");
    implementation->SetGeometry(TileSize, Raster::R16, 3, "t.raw", glm::vec3(1), glm::vec3(0), glm::vec3(0));
    // The expected paths start from the resolved absolute folder, since TilePath returns locations
    // in that form.
    const fs::path base = SB::FileSystem::GetAbsolutePath(Parent(), SB::Location::WorkingDir);
    EXPECT_EQ(implementation->TilePath(0), base / "t.raw");
    EXPECT_EQ(implementation->TilePath(8), base / "8" / "t.raw");
    EXPECT_EQ(implementation->TilePath(9), base / "1" / "1" / "t.raw");
    EXPECT_EQ(implementation->TilePath(16), base / "1" / "8" / "t.raw");
    EXPECT_EQ(implementation->TilePath(73), base / "1" / "1" / "1" / "t.raw");
}

TEST_F(ProjectMouselightTest, SkeletonTransform)
{
    auto implementation = ProjectImplBrickCache::Create<ProjectImplMouselight>();
    implementation->SetGeometry(glm::ivec3(100, 100, 50), Raster::R8, 2, "t.raw", glm::vec3(0.5f, 0.5f, 1.0f),
                                glm::vec3(10.0f), glm::vec3(0.0f));
    // With height 2 the finest level is 4 tiles wide: 100 * 4 * 0.5 = 200 in x and y, and 50 * 4 *
    // 1 = 200 in z. Half of that plus the origin of 10 gives 110, so the transform moves the
    // centre of the volume to zero. It applies no scale.
    EXPECT_EQ(implementation->GetSWCTransform(), glm::translate(glm::mat4(1.0f), glm::vec3(-110.0f)));
}

TEST_F(ProjectMouselightTest, TilesAreReadInParallelAndBadOnesCountMissing)
{
    Project project = OpenProject(MakeDataset());
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    // The description names neither the block size nor the voxel type, so both have to come from a
    // tile file.
    EXPECT_EQ(project.GetBlockSize(), TileSize);
    EXPECT_EQ(project.GetDataType(), UINT16);
    EXPECT_EQ(project.GetChannelCount(), SingleChannel);
    EXPECT_EQ(project.GetFrameCount(), 1);
    EXPECT_EQ(project.GetTreeK(), 8);
    EXPECT_EQ(project.GetPyramidHeight(), 1);
    EXPECT_EQ(project.GetVoxelSize(), glm::vec3(0.5f, 0.25f, 2.0f));

    // Only starts the reads; the returned blocks are ignored. Wait must come before the checks,
    // because a tile is known to be missing only after its read has failed.
    for (int p = 0; p <= 8; ++p)
        project.GetBlock(0, p, true);
    project.Wait();
    for (int p = 0; p <= 8; ++p)
    {
        // No file, a file that is not a raster, and a tile of 3 x 3 x 3 voxels are treated alike:
        // the block no longer exists and comes back invalid.
        const bool bad = p == 3 || p == 5 || p == 7;
        EXPECT_EQ(project.DoesBlockExist(0, p), !bad) << p;
        const Raster brick = project.GetBlock(0, p, true);
        EXPECT_EQ(brick.Valid(), !bad) << p;
        if (!bad)
        {
            EXPECT_TRUE(LvTest::SameBytes(brick, MakeTile(p))) << p;
        }
    }
    // A missing tile is not asked for again.
    std::atomic<int> asked{0};
    project.GetBlock(0, 3, true, [&] { return ++asked, true; });
    project.Wait();
    EXPECT_EQ(asked.load(), 0);
}

TEST_F(ProjectMouselightTest, RefusedDescriptions)
{
    // Level 40 alone would have 8^40 = 2^120 tiles, more than a 64-bit index can number.
    const fs::path description = MakeDataset("40");
    // Far more levels than an index can hold: refused, nothing allocated for them, and the
    // answer is an empty project that keeps nothing of the description.
    Project refused = OpenMouselight(description);
    EXPECT_EQ(refused.GetStatus(), PS_INVALID);
    EXPECT_NE(m_log.Text().find("more than a project can index"), std::string::npos);
    EXPECT_EQ(refused.GetProjectName(), "");
    // Compared with a default project, so that nothing of the refused description shows through.
    EXPECT_EQ(refused.GetPyramidHeight(), Project().GetPyramidHeight());

    LvTest::WriteWholeFile(description, "{ not json");
    EXPECT_EQ(OpenMouselight(description).GetStatus(), PS_INVALID);
    EXPECT_NE(m_log.Text().find("Error parsing json file"), std::string::npos);

    EXPECT_EQ(OpenMouselight(Parent() / "nothing.json").GetStatus(), PS_INVALID);
    EXPECT_NE(m_log.Text().find("Missing file:"), std::string::npos);

    // Tile names that leave the dataset's folder, each naming a good tile there.
    ASSERT_TRUE(MakeTile(0).Export((Parent() / "outside.raw").string()));
    // Three ways out of the folder: a direct step up, a path that first enters the existing
    // sub-folder 1 and then climbs, and an absolute path.
    for (const std::string& name : {std::string("../outside.raw"), std::string("1/../../outside.raw"),
                                    (Parent() / "outside.raw").string()})
    {
        // Without this, the message from the previous name would satisfy the check for the next
        // one.
        m_log.Clear();
        // Written through the JSON library so that backslashes in an absolute path are escaped.
        Json::Value root;
        root["levels"] = 1;
        root["block_filename"] = name;
        LvTest::WriteWholeFile(description, Json::writeString(Json::StreamWriterBuilder(), root));
        EXPECT_EQ(OpenMouselight(description).GetStatus(), PS_INVALID) << name;
        EXPECT_NE(m_log.Text().find("leaves the dataset's folder"), std::string::npos) << name << ": " << m_log.Text();
    }
    // A tile in a sub-folder is inside it.
    fs::create_directories(description.parent_path() / "tiles");
    ASSERT_TRUE(MakeTile(0).Export((description.parent_path() / "tiles" / "root.raw").string()));
    // Voxel size, origin and offset are left out and the child tiles do not exist, yet the dataset
    // opens: the root tile is enough.
    LvTest::WriteWholeFile(description, "{\"levels\": 1, \"block_filename\": \"tiles/root.raw\"}");
    EXPECT_EQ(OpenMouselight(description).GetStatus(), PS_VALID);
}

TEST_F(ProjectMouselightTest, ClosingWithoutAStoreFolderKeepsTheArchive)
{
    const fs::path description = MakeDataset();
    {
        // The inner scope matters: closing the project is what writes the archive beside the
        // description, so it must end before the archive is looked for.
        Project project = OpenProject(description);
        project.SetCitation("kept");
    }
    const fs::path archive = description.parent_path() / "transform.lvm";
    ASSERT_TRUE(fs::exists(archive));
    const auto size = fs::file_size(archive);
    {
        Project project = OpenProject(description);
        EXPECT_EQ(project.GetCitation(), "kept");
        // Removes the store while the project is still open, so that closing finds nothing to
        // pack. The earlier archive must then stay instead of being replaced by an empty one.
        fs::remove_all(project.GetDBAccessor().GetPath());
    }
    EXPECT_EQ(fs::file_size(archive), size);
    // The store folder is gone, so the citation can only come back from the archive.
    Project project = OpenProject(description);
    EXPECT_EQ(project.GetCitation(), "kept");
}
