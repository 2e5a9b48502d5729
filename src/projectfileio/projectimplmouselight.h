#pragma once
// ProjectIO::ProjectImplMouselight serves a MouseLight tiled octree as a project in place: a
// folder with a JSON description, the root tile and one sub-folder per child number (1 to 8)
// down the octree, each tile a raster file (Raster::Export) holding one brick. Tiles are read
// on the private pool, several at a time (ProjectImplBrickCache). One time point, tree order 8.
//
// A tile that cannot be read, or whose voxel type or size differ from the root tile's, is a
// missing brick: it is remembered, never read again, and DoesBlockExist answers false for it.
// The metadata store lies in "." + name + "_meta" inside the dataset's folder and is packed
// into "<name>.lvm" there when the project closes (not when the store folder is missing).
//
// Thread safety: as ProjectImplBrickCache. The opener (OpenMouselight) sets the geometry and
// calls Open and CreateIndex before the project is shared.

#include <atomic>
#include <filesystem>
#include <set>
#include <string>

#include <glm/vec3.hpp>

#include "projectfileio/projectimplbrickcache.h"

namespace ProjectIO
{

class ProjectImplMouselight : public ProjectImplBrickCache
{
public:
    // Most levels below the root a dataset may have: the index of a deeper tree would not fit
    // in memory.
    static constexpr int MaxPyramidHeight = 7;

    ProjectImplMouselight();
    ~ProjectImplMouselight() override;

    // Names the project: absolute folder, "<name>.lvm" and the store folder inside the folder.
    void Open(const std::filesystem::path& folder, const std::string& projectName);
    // The geometry the opener takes from the description and the root tile.
    void SetGeometry(glm::ivec3 blockSize, Raster::DataType tileType, int pyramidHeight, const std::string& tileName,
                     glm::vec3 voxelSize, glm::vec3 origin, glm::vec3 skeletonOffset);
    // The tile file of a path: folder / child numbers joined by "/" / tile file name.
    std::filesystem::path TilePath(int p) const;

    // --- ProjectImplInterface -------------------------------------------------------------------

    ProjectStatus GetStatus() override { return m_status.load(); }
    int GetFrameCount() override { return 1; }
    Channels GetChannelCount() override { return m_channels; }
    DataType GetDataType() override { return m_dataType; }
    // Empty: a MouseLight dataset has no blocks file.
    std::filesystem::path GetPathToLvgFile() override { return {}; }
    // A translation by -0.5 * block size * voxel size * 2^h + skeleton offset - origin.
    glm::mat4 GetSWCTransform() override;
    // The stored "voxelSize", (1, 1, 1) when missing.
    glm::vec3 GetVoxelSize() override;
    // Sizes the cache and renews the budget: PS_VALID. A height beyond MaxPyramidHeight is
    // reported and leaves the project PS_INVALID.
    void CreateIndex() override;
    // False for a tile found missing; the time point is not looked at.
    bool DoesBlockExist(int p) override;

protected:
    bool ServesBricks() override;
    Raster ReadBrick(int t, int p, MemoryReservation& reservation) override;
    uint64_t BrickDataSize() override;
    bool KeepBrickMissingLocked(int p) override;

private:
    std::atomic<ProjectStatus> m_status{PS_INVALID};
    Raster::DataType m_tileType = Raster::R8;
    Channels m_channels = SingleChannel;
    DataType m_dataType = UINT8;
    std::string m_tileName;
    glm::vec3 m_voxelSize = glm::vec3(1.0f);
    glm::vec3 m_origin = glm::vec3(0.0f);
    glm::vec3 m_skeletonOffset = glm::vec3(0.0f);
    std::set<int> m_missing; // guarded by m_cacheMutex
};

} // namespace ProjectIO
