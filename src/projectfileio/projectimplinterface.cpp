#include "projectfileio/projectimplinterface.h"

#include <cinttypes>
#include <cstdio>

#include <leveldb/options.h>
#include <xxhash.h>

#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/raster.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"

namespace ProjectIO
{

namespace
{

// Beyond this the block count of one axis no longer fits the integer arithmetic of the
// project's extent.
constexpr int MaxPyramidHeight = 30;

} // namespace

ProjectImplInterface::ProjectImplInterface() = default;

ProjectImplInterface::~ProjectImplInterface() = default;

Raster ProjectImplInterface::GetBlock(int t, int p, bool load)
{
    return GetBlock(t, p, load, [] { return true; });
}

std::string ProjectImplInterface::GetProjectHash()
{
    return std::string();
}

glm::vec3 ProjectImplInterface::GetProjectDimensions(glm::vec3 voxelSize)
{
    const int height = GetPyramidHeight();
    const bool heightValid = height >= 0 && height <= MaxPyramidHeight;
    LVASSERT(heightValid, "The pyramid height %d of the project is out of range.", height);
    if (!heightValid)
        return glm::vec3(0.0f);
    const int64_t blocksPerAxis = int64_t(1) << height;
    const glm::ivec3 blockSize = GetBlockSize();
    return glm::vec3(static_cast<float>(blocksPerAxis * blockSize.x), static_cast<float>(blocksPerAxis * blockSize.y),
                     static_cast<float>(blocksPerAxis * blockSize.z)) *
           voxelSize;
}

bool ProjectImplInterface::DoesBlockExist(int p)
{
    return true;
}

std::string ProjectImplInterface::GetWriteError()
{
    return std::string();
}

std::filesystem::path ProjectImplInterface::GetMetadataFolder(const std::filesystem::path& projectFile,
                                                              const std::string& projectName)
{
    const std::string absolute = std::filesystem::absolute(projectFile).lexically_normal().string();
    char hash[17];
    std::snprintf(hash, sizeof(hash), "%016" PRIx64, static_cast<uint64_t>(XXH64(absolute.data(), absolute.size(), 0)));
    return SB::FileSystem::GetAbsolutePath("." + projectName + "_" + hash + "_meta", SB::Location::LocalAppData);
}

bool ProjectImplInterface::InitDB(const leveldb::Options& options)
{
    std::string error;
    if (!m_dbAccessor.Open(options, error))
    {
        Print(LOG_ERROR, "%s", error.c_str());
        PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
        return false;
    }
    m_dbAccessor.AddDirectory("default");
    return true;
}

std::shared_ptr<ProjectImplInterface> ProjectImplInterface::Lock()
{
    return m_self.lock();
}

void ProjectImplInterface::SetPointer(const std::shared_ptr<ProjectImplInterface>& self)
{
    m_self = self;
}

DBAccessor ProjectImplInterface::GetDBAccessor() const
{
    return m_dbAccessor;
}

} // namespace ProjectIO
