#pragma once
// ProjectIO::ProjectImplImaris serves an Imaris ".ims" file as a project in place: the
// project's tree of bricks is laid over the file's own resolution pyramid and each brick is
// read from the file through the HDF5 reader when asked for (ProjectImplBrickCache: reads run
// one after another on the read queue). The root brick is the file's coarsest level; a node
// of depth d is a box of the file's level h - d. A thin stack whose coarsest slab fits a
// brick is served as a quadtree (tree order 4): every brick keeps the whole depth.
//
// The metadata store lies in the path-hashed folder of the LocalAppData location
// (GetMetadataFolder), so that files of one name in two folders keep their stores apart; it is
// packed into "<name>.lvm" beside the ".ims" file when the project closes.
//
// A file the reader cannot open (not HDF5, no size) leaves the project PS_INVALID, with the
// reason logged; an opened file gives PS_VALID.
//
// Thread safety: as ProjectImplBrickCache. Open and CreateIndex run before the project is
// shared.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "foundation/swcmanager/swcgraph.h"
#include "projectfileio/projectimplbrickcache.h"

class DataProvider;

namespace ProjectIO
{

class ProjectImplImaris : public ProjectImplBrickCache
{
public:
    ProjectImplImaris();
    ~ProjectImplImaris() override;

    // Names the project (folder made absolute; "<name>.ims", "<name>.lvm", the metadata
    // folder), opens the file with OpenHDF5 and takes its spot sets. A file that cannot be
    // opened is logged and leaves the project invalid.
    void Open(const std::filesystem::path& folder, const std::string& projectName);

    // --- ProjectImplInterface -------------------------------------------------------------------

    // Does not switch experiments: stores the file's voxel size under "voxelSize" and its unit
    // under "voxelUnit" while the stored voxel size is (0, 0, 0), so that a size the user set
    // later survives reopening.
    void SetExperiment(const std::string& name) override;
    // PS_VALID once a file is open and its geometry built, else PS_INVALID.
    ProjectStatus GetStatus() override;
    int GetFrameCount() override;
    Channels GetChannelCount() override;
    DataType GetDataType() override;
    // The ".ims" path.
    std::filesystem::path GetPathToLvgFile() override { return m_volumePath; }
    glm::mat4 GetSWCTransform() override;
    // The file's voxel size.
    glm::vec3 GetVoxelSize() override;
    // Builds the brick geometry from the file's levels, sizes the cache and renews the budget.
    void CreateIndex() override;
    // Tree order 8: 2^h * block size * s; tree order 4: x and y so, z = block z * s.z.
    glm::vec3 GetProjectDimensions(glm::vec3 voxelSize) override;

    // The spot sets taken at Open, relative to the volume's minimum corner.
    std::vector<std::vector<glm::vec3>> GetCounts();
    // The file's filaments.
    SWCP::Graph GetSWCGraph();
    // The reader's unit text (Latin-1 micro sign for micrometres).
    std::string GetUnits();
    // The project's voxel grid at the finest level.
    glm::ivec3 GetProjectVoxelDimensions() const { return m_projectDimensions; }

protected:
    bool ServesBricks() override;
    Raster ReadBrick(int t, int p, MemoryReservation& reservation) override;
    uint64_t BrickDataSize() override;

private:
    std::filesystem::path m_volumePath;
    std::map<int, glm::ivec4> m_nodes; // path -> (x, y, z, depth); read-only once built
    std::unique_ptr<DataProvider> m_provider;
    std::vector<std::vector<glm::vec3>> m_spots;
    glm::ivec3 m_projectDimensions = glm::ivec3(0);
    bool m_indexed = false;
};

} // namespace ProjectIO
