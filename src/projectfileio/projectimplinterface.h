#pragma once
// ProjectIO::ProjectImplInterface is the abstract implementation of one kind of project
// behind the facade ProjectIO::Project: the native blocks-file project, a project over an
// Imaris file and a project over a MouseLight tiled octree. Its first operations are the
// metadata operations of its base ProjectMeta, which every kind inherits; then come the
// block, cache and geometry operations below, which each kind supplies (a few have a shared
// form here). The interface also owns the name, folder and metadata archive of the project
// and opens the project's metadata store (InitDB).
//
// A kind that overrides the four-argument GetBlock brings the three-argument form into scope
// with `using ProjectImplInterface::GetBlock;`.
//
// Thread safety: an implementation guards its own state; facades on several threads may call
// it at once. SetPointer is called once, before the implementation is handed out.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "platform/filelock.h"
#include "projectfileio/projectiotypes.h"
#include "projectfileio/projectmeta.h"
#include "projectfileio/projectstatus.h"

class MemoryReservation;
class MemoryReserver;
class Raster;

namespace leveldb
{
struct Options;
}

namespace ProjectIO
{

class ProjectImplInterface : public ProjectMeta
{
public:
    ProjectImplInterface();

    // --- Operations of the project kinds, in this order -------------------------------------

    // Releases the interface's fields; a kind closes its files first.
    ~ProjectImplInterface() override;
    // Sets up the project's RAM budget for its blocks.
    virtual void InitMemoryReservation() = 0;
    // Makes the project a new one being converted, of that voxel type, block size, frame
    // count and pyramid height.
    virtual void Init(DataType dataType, Channels channels, glm::ivec3 blockSize, int frameCount,
                      int pyramidHeight) = 0;
    // Stops the project's workers for good: queued work is dropped.
    virtual void Terminate() = 0;
    // Blocks until the project's workers have nothing left to do.
    virtual void Wait() = 0;
    // Stores one block of time point t at pyramid path p.
    virtual bool AddBlock(Raster raster, int t, int p, MemoryReservation reservation, bool cache) = 0;
    // The four-argument GetBlock with a still-wanted callback that always answers true.
    virtual Raster GetBlock(int t, int p, bool load);
    // Never waits: the block when it is in memory, otherwise an empty raster, and with `load`
    // set a read is queued; stillWanted is asked on the reading thread before the read.
    virtual Raster GetBlock(int t, int p, bool load, std::function<bool()> stillWanted) = 0;
    // Reads the block on the calling thread, under the caller's reservation.
    virtual Raster GetBlockSynchronous(int t, int p, MemoryReservation reservation, bool cache = true) = 0;
    // Ends a conversion: the block index is written.
    virtual void FinalizeConversion() = 0;
    // Evicts the block in memory with the smallest stamp, if any.
    virtual void FreeBlock() = 0;
    // Sets the budget's limit to GetCacheSize().
    virtual void UpdateCacheSize() = 0;
    virtual ProjectStatus GetStatus() = 0;
    // A copy sharing the project's budget.
    virtual MemoryReserver GetReserver() = 0;
    virtual int GetFrameCount() = 0;
    virtual int GetPyramidHeight() = 0;
    // The children per tree node (8, or 4 for a flat volume).
    virtual int GetTreeK() = 0;
    // (0, 0, 0) until the project has a geometry.
    virtual glm::ivec3 GetBlockSize() = 0;
    // The empty text here.
    virtual std::string GetProjectHash();
    virtual Channels GetChannelCount() = 0;
    virtual DataType GetDataType() = 0;
    virtual std::filesystem::path GetPathToLvgFile() = 0;
    // The cache budget in bytes, within the lower and upper bounds (the lower bound wins).
    virtual uint64_t GetCacheSize() = 0;
    virtual void SetMinCacheSize(uint64_t bytes) = 0;
    virtual void SetMaxCacheSize(uint64_t bytes) = 0;
    virtual uint64_t GetMaxCacheSize() = 0;
    virtual glm::mat4 GetSWCTransform() = 0;
    // The physical size of one voxel of the finest level.
    virtual glm::vec3 GetVoxelSize() = 0;
    // Reads the project's headers and block index and sets the status.
    virtual void CreateIndex() = 0;
    // Here: 2^GetPyramidHeight() * GetBlockSize() * voxelSize per axis, the power and the block
    // size multiplied as integers before the float voxel size. A pyramid height outside 0 to
    // 30 is reported and gives (0, 0, 0).
    virtual glm::vec3 GetProjectDimensions(glm::vec3 voxelSize);
    // Here: true.
    virtual bool DoesBlockExist(int p);
    // Why blocks handed to AddBlock did not all reach the project's file; empty while they
    // did (here: always empty). Once set it stays set.
    virtual std::string GetWriteError();
    // Whether the project file was found held open by another process when this project
    // opened it: the project is then read-only here, so that the holder's work is not
    // overwritten; holder is that process, 0 when it could not be found. Here: false.
    virtual bool OpenElsewhere(int* holder) const;
    // Whether Terminate has run: the project is closed for every facade that shares it.
    // Here: false.
    virtual bool IsTerminated() const;

    // --- Shared operations ---------------------------------------------------------------------

    // Opens the metadata store in the accessor's folder with the options. On failure LevelDB's
    // message is logged as an error and the result is false; on success the experiment
    // "default" is registered (the current experiment is not changed).
    bool InitDB(const leveldb::Options& options);
    // A strong reference made from the self reference; empty once the implementation is being
    // destroyed.
    std::shared_ptr<ProjectImplInterface> Lock();
    // Stores the self reference. REQUIRES: called once, before the implementation is shared.
    void SetPointer(const std::shared_ptr<ProjectImplInterface>& self);
    // A copy of the project's accessor, sharing its store and current experiment.
    DBAccessor GetDBAccessor() const;
    // Becomes ready once the implementation has closed: its store packed into the archive and
    // its locks let go. Whoever opens the same project after the last facade went waits for
    // it, so that the open reads what the close wrote. Any thread may wait on it.
    std::shared_future<void> GetClosed() const { return m_closed; }
    // The ".lvm" archive the metadata store is packed into when the project closes.
    const std::filesystem::path& GetMetadataArchivePath() const { return m_metadataArchivePath; }
    // The folder of the LocalAppData location in which the metadata store of the project
    // file lies while it is open: "." + name + "_" + 16 hexadecimal digits of a hash of the
    // file's absolute path + "_meta", so that projects of one name in different folders keep
    // their stores apart.
    static std::filesystem::path GetMetadataFolder(const std::filesystem::path& projectFile,
                                                   const std::string& projectName);

protected:
    // Makes the metadata folder of the project file the accessor's, claimed for this
    // implementation: the shared folder (GetMetadataFolder) when no other process or
    // implementation works in it, else the first free numbered sibling ("_meta-2", ...).
    // Unpacking the archive into a folder another process has open, or removing it when
    // closing, would pull that process's store out from under it; each claim holds a lock
    // file beside its folder until the implementation is destroyed. When no lock file can be
    // made the shared folder is used unclaimed.
    void ClaimMetadataFolder(const std::filesystem::path& projectFile, const std::string& projectName);

    std::string m_projectName;
    std::filesystem::path m_projectFolder;
    std::filesystem::path m_metadataArchivePath;
    std::weak_ptr<ProjectImplInterface> m_self;
    SB::Platform::FileLock m_metadataFolderLock;

private:
    std::promise<void> m_closing;
    std::shared_future<void> m_closed = m_closing.get_future().share();
};

} // namespace ProjectIO
