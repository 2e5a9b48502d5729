/*
 * Holds what the project kinds share: default answers for optional operations, the choice and
 * claim of a metadata folder, the opening of the store and the signal that a project has closed.
 * ClaimMetadataFolder derives a folder from the project file's path, locks it and hands it to the
 * accessor, which InitDB later opens. The lock is held until the destructor, which runs after the
 * kind's own destructor and releases the folder before it wakes those waiting on the closed
 * future.
 */
#include "projectfileio/projectimplinterface.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <system_error>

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

// Processes (or implementations) working on one project file at once; each further one
// beyond these uses the shared metadata folder unclaimed.
constexpr int MetadataFolderSlots = 64;

// Beyond this the block count of one axis no longer fits the integer arithmetic of the
// project's extent.
constexpr int MaxInterfacePyramidHeight = 30;

} // namespace

ProjectImplInterface::ProjectImplInterface() = default;

ProjectImplInterface::~ProjectImplInterface()
{
    // The kind has packed and removed its folder by now; the next opener may claim it.
    m_metadataFolderLock.UnlockAndRemove();
    // Set after the unlock, so that a waiter which reopens the project finds the folder free. The
    // future's shared state outlives this object.
    m_closing.set_value();
}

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
    const bool heightValid = height >= 0 && height <= MaxInterfacePyramidHeight;
    LVASSERT(heightValid, "The pyramid height %d of the project is out of range.", height);
    // Tested apart from the assertion, so that the shift below is not reached with a bad height.
    if (!heightValid)
        return glm::vec3(0.0f);
    // 64-bit because height 30 with blocks of 64 gives 68719476736 voxels per axis, far beyond an
    // int.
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

bool ProjectImplInterface::OpenElsewhere(int* holder) const
{
    if (holder)
        *holder = 0;
    return false;
}

bool ProjectImplInterface::IsTerminated() const
{
    return false;
}

std::filesystem::path ProjectImplInterface::GetMetadataFolder(const std::filesystem::path& projectFile,
                                                              const std::string& projectName)
{
    // Made absolute and normalised before hashing, so that "dir/../vol.ims" and "vol.ims" lead to
    // one folder.
    const std::string absolute = std::filesystem::absolute(projectFile).lexically_normal().string();
    // Sixteen digits, zero-padded, and the terminator.
    char hash[17];
    std::snprintf(hash, sizeof(hash), "%016" PRIx64, static_cast<uint64_t>(XXH64(absolute.data(), absolute.size(), 0)));
    return SB::FileSystem::GetAbsolutePath("." + projectName + "_" + hash + "_meta", SB::Location::LocalAppData);
}

void ProjectImplInterface::ClaimMetadataFolder(const std::filesystem::path& projectFile,
                                               const std::string& projectName)
{
    // An earlier claim is let go first, otherwise a second call would find its own lock in the
    // way.
    m_metadataFolderLock.UnlockAndRemove();
    const std::filesystem::path shared = GetMetadataFolder(projectFile, projectName);
    // Taking the error code keeps a failure from throwing; if the parent is missing, the lock
    // attempts below fail and the shared folder is used.
    std::error_code error;
    std::filesystem::create_directories(shared.parent_path(), error);
    // Slot 1 is the shared folder itself and slot 2 appends "-2" to its name. The lock file sits
    // beside the folder, not in it, so removing the folder leaves the claim intact.
    for (int slot = 1; slot <= MetadataFolderSlots; ++slot)
    {
        std::filesystem::path folder = shared;
        if (slot > 1)
            folder += "-" + std::to_string(slot);
        std::filesystem::path lockFile = folder;
        lockFile += ".lock";
        if (m_metadataFolderLock.Lock(lockFile, 0))
        {
            if (slot > 1)
                Print(LOG_INFO, "%s is open elsewhere; its metadata store is kept in %s.",
                      projectFile.string().c_str(), folder.string().c_str());
            m_dbAccessor.SetPath(folder);
            return;
        }
        if (!std::filesystem::exists(lockFile, error))
            break; // not held by anyone: lock files cannot be made here
    }
    Print(LOG_WARNING, "The metadata folder %s could not be claimed; another process may use it at the same time.",
          shared.string().c_str());
    // Reached when lock files cannot be made or all 64 slots are taken.
    m_dbAccessor.SetPath(shared);
}

// Relies on the accessor's path being set already, as ClaimMetadataFolder does.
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
    // Kept as a weak reference, because a strong one would make the implementation own itself and
    // never be destroyed.
    m_self = self;
}

DBAccessor ProjectImplInterface::GetDBAccessor() const
{
    return m_dbAccessor;
}

} // namespace ProjectIO
