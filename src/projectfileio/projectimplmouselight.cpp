/*
 * Maps a node number of the octree to a tile file and loads that file as a brick. Open and
 * SetGeometry only fill in fields, so they come before CreateIndex, which sizes the cache from the
 * height and then sets the status ServesBricks tests. Paths handed to KeepBrickMissingLocked
 * collect in m_missing, which DoesBlockExist consults under the same mutex.
 */
#include "projectfileio/projectimplmouselight.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace ProjectIO
{

ProjectImplMouselight::ProjectImplMouselight() : ProjectImplBrickCache(true, 70) {}

ProjectImplMouselight::~ProjectImplMouselight()
{
    // Reads use this object's geometry: they finish before any of it goes.
    CloseCache();
}

void ProjectImplMouselight::Open(const std::filesystem::path& folder, const std::string& projectName)
{
    const std::filesystem::path absolute = SB::FileSystem::GetAbsolutePath(folder, SB::Location::WorkingDir);
    m_projectName = projectName;
    m_projectFolder = absolute;
    m_metadataArchivePath = absolute / (projectName + ".lvm");
    m_dbAccessor.SetPath(absolute / ("." + projectName + "_meta"));
}

void ProjectImplMouselight::SetGeometry(glm::ivec3 blockSize, Raster::DataType tileType, int pyramidHeight,
                                        const std::string& tileName, glm::vec3 voxelSize, glm::vec3 origin,
                                        glm::vec3 skeletonOffset)
{
    m_blockSize = blockSize;
    m_tileType = tileType;
    // Both halves derive from tileType, so the reported type and channel count agree with what
    // ReadBrick demands of each tile.
    RasterTypeToDataTypeAndChannel(tileType, m_dataType, m_channels);
    m_pyramidHeight = pyramidHeight;
    m_tileName = tileName;
    m_voxelSize = voxelSize;
    m_origin = origin;
    m_skeletonOffset = skeletonOffset;
}

std::filesystem::path ProjectImplMouselight::TilePath(int p) const
{
    std::vector<int> chain;
    // Climbs from the node to the root, so child numbers come out deepest first and are joined in
    // reverse. Path 10 gives 2, then node 1 gives 1: the tile lies in "1/2". Path 0 gives no
    // folders, hence the root tile.
    for (int64_t node = p; node > 0 && chain.size() < 64; node = (node - 1) / 8)
        chain.push_back(static_cast<int>((node - 1) % 8) + 1);
    std::filesystem::path path = m_projectFolder;
    for (auto child = chain.rbegin(); child != chain.rend(); ++child)
        path /= std::to_string(*child);
    return path / m_tileName;
}

glm::mat4 ProjectImplMouselight::GetSWCTransform()
{
    // ldexp: the level count comes from the description, and a shift by it could overflow.
    const glm::vec3 half = -0.5f * glm::vec3(m_blockSize) * m_voxelSize * std::ldexp(1.0f, m_pyramidHeight);
    // half is already negative: 100 voxels of size 0.5 at height 2 give -0.5 * 100 * 0.5 * 4 =
    // -100.
    return glm::translate(glm::mat4(1.0f), half + m_skeletonOffset - m_origin);
}

glm::vec3 ProjectImplMouselight::GetVoxelSize()
{
    // Answers from the metadata store; m_voxelSize only feeds GetSWCTransform.
    if (!m_dbAccessor.IsOpen())
        return glm::vec3(1.0f);
    return m_dbAccessor.GetValue("voxelSize", glm::vec3(1.0f));
}

void ProjectImplMouselight::CreateIndex()
{
    // Set first, so that each early return below leaves the project refusing bricks.
    m_status.store(PS_INVALID);
    const std::string folder = m_projectFolder.string();
    if (m_pyramidHeight < 0 || m_pyramidHeight > MaxPyramidHeight)
    {
        Print(LOG_ERROR, "%s: %d levels are more than a project can index (at most %d).", folder.c_str(),
              m_pyramidHeight, MaxPyramidHeight);
        return;
    }
    if (!ResizeCache(8, 1, m_pyramidHeight))
        return;
    InitMemoryReservation();
    // Comes last: ServesBricks accepts requests from here on, and they need the sized cache and
    // the budget.
    m_status.store(PS_VALID);
}

bool ProjectImplMouselight::DoesBlockExist(int p)
{
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // A path not tried yet also counts as existing.
    return m_missing.count(p) == 0;
}

bool ProjectImplMouselight::ServesBricks()
{
    const ProjectStatus status = m_status.load();
    LVASSERT(status == PS_VALID || status == PS_CONVERTING, "Project is not in correct state for getting block");
    return status == PS_VALID || status == PS_CONVERTING;
}

uint64_t ProjectImplMouselight::BrickDataSize()
{
    // Rows are padded to a multiple of 4 voxels: a width of 101 counts as 104. Widening before
    // multiplying keeps large bricks from overflowing int.
    return static_cast<uint64_t>((m_blockSize.x + 3) & ~3) * static_cast<uint64_t>(m_blockSize.y) *
           static_cast<uint64_t>(m_blockSize.z) * Raster::GetBytesPerVoxel(m_tileType);
}

Raster ProjectImplMouselight::ReadBrick(int, int p, MemoryReservation&)
{
    Raster tile;
    const std::filesystem::path path = TilePath(p);
    if (!tile.Import(path.string()))
        return Raster();
    // A tile unlike the root tile would be drawn as a brick it is not.
    if (tile.GetDataType() != m_tileType || tile.GetSize() != m_blockSize)
    {
        const std::string text = path.string();
        Print(LOG_WARNING, "The tile %s differs from the root tile in voxel type or size; it is left out.",
              text.c_str());
        return Raster();
    }
    return tile;
}

bool ProjectImplMouselight::KeepBrickMissingLocked(int p)
{
    // The caller already holds m_cacheMutex; locking it again here would deadlock.
    m_missing.insert(p);
    return true;
}

} // namespace ProjectIO
