/*
 * Serves an Imaris file as a tree of bricks laid over the file's own resolution levels. Open names
 * the paths, claims the metadata folder and opens the file; CreateIndex then chooses between
 * octree and quadtree, sizes the cache and fills the table from tree path to box position. A brick
 * request that reaches ReadBrick looks its path up there and turns the entry into a level and a
 * voxel offset for the provider. One flag, set as the last step of CreateIndex, decides both the
 * reported status and whether bricks are served.
 */
#include "projectfileio/projectimplimaris.h"

#include <exception>

#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/hdf5reader.h"
#include "foundation/voxels/readerfactory.h"
#include "projectfileio/blocksfile.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace ProjectIO
{

namespace
{

// A quadtree brick keeps the whole depth; it must stay a sensible size.
constexpr uint64_t MaxQuadtreeBrickBytes = uint64_t(1) << 28;
// CreateIndex refuses more levels than this, so an octree has at most (8^8 - 1) / 7 = 2396745
// entries per time point.
constexpr int MaxLevels = 8;

} // namespace

ProjectImplImaris::ProjectImplImaris() : ProjectImplBrickCache(false, 80), m_provider(std::make_unique<DataProvider>())
{
}

ProjectImplImaris::~ProjectImplImaris()
{
    // Reads use this object's reader: they finish before anything of it goes.
    CloseCache();
}

void ProjectImplImaris::Open(const std::filesystem::path& folder, const std::string& projectName)
{
    const std::filesystem::path absolute = SB::FileSystem::GetAbsolutePath(folder, SB::Location::WorkingDir);
    m_projectName = projectName;
    m_projectFolder = absolute;
    m_volumePath = absolute / (projectName + ".ims");
    m_metadataArchivePath = absolute / (projectName + ".lvm");
    ClaimMetadataFolder(m_volumePath, projectName);
    // Held open by another process: read-only here, so that this close cannot replace the
    // other's metadata with the archive's older copy and these changes.
    m_fileHold.Take(m_volumePath);

    const std::string path = m_volumePath.string();
    // A file that fails to open does not throw out of Open; the paths and the metadata folder are
    // already set by then.
    try
    {
        *m_provider = OpenHDF5(path);
    }
    catch (const std::exception& error)
    {
        Print(LOG_ERROR, "%s cannot be opened as an Imaris file: %s", path.c_str(), error.what());
        *m_provider = DataProvider();
    }
    if (HDF5Reader* reader = m_provider->GetNativeHDF5Reader())
    {
        m_spots = reader->GetCounts();
        // A project shows four channels: the others are named rather than dropped unseen.
        const std::vector<std::string> names = reader->GetChannelNames();
        std::string left;
        // Six channels named a to f give "e, f"; with four or fewer the text stays empty and
        // nothing is logged.
        for (size_t c = 4; c < names.size(); ++c)
            left += (left.empty() ? "" : ", ") + names[c];
        if (!left.empty())
            Print(LOG_WARNING, "%s holds %zu channels; opened in place it shows the first four, not %s.", path.c_str(),
                  names.size(), left.c_str());
    }
}

// Needs the metadata store opened beforehand; otherwise it returns without storing anything.
void ProjectImplImaris::SetExperiment(const std::string&)
{
    if (!m_dbAccessor.IsOpen() || !m_provider->Valid())
        return;
    // Zero is also the default for a missing key, so an absent size and a stored zero are treated
    // alike.
    const glm::vec3 stored = m_dbAccessor.GetValue("voxelSize", glm::vec3(0.0f));
    if (stored != glm::vec3(0.0f))
        return;
    m_dbAccessor.SetValue("voxelSize", GetVoxelSize());
    m_dbAccessor.SetValue("voxelUnit", GetUnits());
}

ProjectStatus ProjectImplImaris::GetStatus()
{
    return m_indexed ? PS_VALID : PS_INVALID;
}

bool ProjectImplImaris::ServesBricks()
{
    return m_indexed;
}

int ProjectImplImaris::GetFrameCount()
{
    return m_provider->GetFrameCount();
}

Channels ProjectImplImaris::GetChannelCount()
{
    return m_provider->GetChannelsCount();
}

DataType ProjectImplImaris::GetDataType()
{
    return m_provider->GetDataType();
}

glm::mat4 ProjectImplImaris::GetSWCTransform()
{
    return glm::mat4(1.0f);
}

glm::vec3 ProjectImplImaris::GetVoxelSize()
{
    // The provider's const form reaches the reader's own voxel size.
    const DataProvider& provider = *m_provider;
    return provider.GetVoxelDimensions();
}

std::vector<std::vector<glm::vec3>> ProjectImplImaris::GetCounts()
{
    return m_spots;
}

// Asks the reader on each call, unlike the spot sets, which are kept from Open.
SWCP::Graph ProjectImplImaris::GetSWCGraph()
{
    HDF5Reader* reader = m_provider->GetNativeHDF5Reader();
    return reader ? reader->GetSWCGraph() : SWCP::Graph();
}

std::string ProjectImplImaris::GetUnits()
{
    HDF5Reader* reader = m_provider->GetNativeHDF5Reader();
    return reader ? reader->GetUnits() : std::string();
}

void ProjectImplImaris::CreateIndex()
{
    // Cleared first, so that any early return below leaves the project invalid and serving no
    // bricks.
    m_indexed = false;
    const glm::ivec3 s = m_provider->GetSize();
    const int levels = m_provider->GetResolutionLayersCount();
    const std::string path = m_volumePath.string();
    if (!m_provider->Valid() || levels < 1 || levels > MaxLevels || s.x <= 0 || s.y <= 0 || s.z <= 0 ||
        m_provider->GetFrameCount() <= 0 || m_provider->GetChannelsCount() <= 0)
    {
        Print(LOG_ERROR, "%s holds no volume that can be served as a project.", path.c_str());
        return;
    }

    // Halved once per level step, rounding down: 1000 x 1000 x 100 with 3 levels gives 250 x 250 x
    // 25. A thin axis can reach 0, as 3 does after two halvings, hence the raise to 1.
    glm::ivec3 coarsest = s;
    for (int i = 1; i < levels; ++i)
        coarsest /= 2;
    coarsest = glm::max(coarsest, glm::ivec3(1));
    int K = 8;
    glm::ivec3 block = coarsest;
    const uint64_t slab = m_provider->GetBytesPerVoxel() * static_cast<uint64_t>(coarsest.x) *
                          static_cast<uint64_t>(coarsest.y) * static_cast<uint64_t>(s.z);
    // The quadtree needs a full-depth brick below the size limit and a depth squared below the
    // coarsest level's area. In the example 100 * 100 = 10000 is less than 250 * 250 = 62500, so
    // bricks become 250 x 250 x 100. The products are 64-bit because a depth of 50000 squared
    // exceeds an int.
    if (slab < MaxQuadtreeBrickBytes &&
        static_cast<int64_t>(s.z) * s.z < static_cast<int64_t>(coarsest.x) * coarsest.y)
    {
        K = 4;
        block.z = s.z;
    }
    const int height = levels - 1;
    if (!ResizeCache(K, m_provider->GetFrameCount(), height))
        return;

    m_treeK = K;
    m_blockSize = block;
    m_pyramidHeight = height;
    // Doubling per level applies to the axes that the tree splits; a quadtree does not split z, so
    // its depth is put back to the file's.
    m_projectDimensions = (1 << height) * block;
    if (K == 4)
        m_projectDimensions.z = s.z;
    // Emptied so that a second call leaves no paths of the former tree. NodesPerFrame depends on
    // the ResizeCache call above: height 2 gives 21 nodes for a quadtree and 73 for an octree.
    m_nodes.clear();
    FillTable(K, m_nodes, 0, 0, glm::ivec3(0), NodesPerFrame());
    // Replaces the budget made at creation; the project counts as indexed only once table and
    // budget are both in place.
    InitMemoryReservation();
    m_indexed = true;
}

glm::vec3 ProjectImplImaris::GetProjectDimensions(glm::vec3 voxelSize)
{
    // With 250 x 250 x 100 bricks, height 2 and voxels of (0.5, 0.5, 2), a quadtree gives (500,
    // 500, 200).
    const glm::ivec3 extent = (1 << m_pyramidHeight) * m_blockSize;
    glm::vec3 dimensions = glm::vec3(extent) * voxelSize;
    if (m_treeK == 4)
        dimensions.z = static_cast<float>(m_blockSize.z) * voxelSize.z;
    return dimensions;
}

uint64_t ProjectImplImaris::BrickDataSize()
{
    return m_provider->GetDataSizeForBlock(m_blockSize);
}

Raster ProjectImplImaris::ReadBrick(int t, int p, MemoryReservation&)
{
    // Looked up with find, since indexing would insert unknown paths into a table that is meant to
    // stay unchanged after it is built.
    const auto node = m_nodes.find(p);
    if (node == m_nodes.end())
        return Raster();
    // Depth counts down from the root while file levels count up from the finest: at height 2 the
    // root reads level 2 and a leaf level 0.
    const int resolution_level = m_pyramidHeight - node->second.w;
    LVASSERT(resolution_level >= 0 && resolution_level < m_provider->GetResolutionLayersCount(),
             "Wrong resolution layer");
    // The offset is in voxels of the chosen level: node (3, 1, 0) with 250 x 250 x 100 bricks
    // starts at (750, 250, 0).
    const glm::ivec3 offset = glm::ivec3(node->second) * m_blockSize;
    return m_provider->ReadBlockAtResolution(offset, m_blockSize, t, resolution_level);
}

} // namespace ProjectIO
