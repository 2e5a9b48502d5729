#pragma once
// ProjectIO::ProjectImplBrickCache is the shared part of the projects that serve a volume in
// place instead of from a blocks file: the project over an Imaris file and the project over a
// MouseLight tiled octree. Each brick (time point, pyramid path) is read from the source on
// demand by a worker, kept in a cache paid for by the project's MemoryReserver, and evicted
// in the order bricks were loaded (a cache hit does not renew a brick's stamp). Nothing is
// ever written: AddBlock refuses, GetBlockSynchronous gives an empty raster.
//
// A kind supplies the geometry, ReadBrick (on a worker) and, where it differs, what a failed
// read means. Reads run either one after another on the "read queue" (a single worker) or
// several at a time on the private pool, as the kind chooses at construction.
//
// Closing (CloseCache, first thing in the kind's destructor): the cache is emptied, both
// workers are stopped (queued reads are dropped, a running read finishes), the budget's
// callbacks are cut off and the metadata store is packed into the ".lvm" archive (or removed
// unpacked, when the project file was held open by another process); a store folder that does
// not exist is not packed, so an archive is never replaced by an empty one.
//
// Thread safety: GetBlock, FreeBlock and the cache-size operations may be called from any
// thread. The cache lock guards stamps, cached rasters and the stamp counter; the eviction
// heap's own lock is taken inside it. No lock is held while a read waits for the budget.
// Workers refer to the implementation without owning it; should the last owner let go on a
// worker (a still-wanted callback holding a facade), the implementation is destroyed on a
// thread of its own (Create).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/memorymanagement/memoryreserver.h"
#include "projectfileio/availablememory.h"
#include "projectfileio/blockindex.h"
#include "projectfileio/minheap.h"
#include "projectfileio/projectfilehold.h"
#include "projectfileio/projectimplinterface.h"

class SerialTaskQueue;
class TaskManager;

namespace ProjectIO
{

class ReserverGate;

class ProjectImplBrickCache : public ProjectImplInterface
{
public:
    ~ProjectImplBrickCache() override;

    // A new implementation of kind T (default-constructed) with its self reference and budget
    // set up, destroyed off its own workers.
    template <typename T>
    static std::shared_ptr<T> Create()
    {
        std::shared_ptr<T> implementation(new T(), &DestroyOffWorkers);
        implementation->SetPointer(implementation);
        implementation->InitMemoryReservation();
        return implementation;
    }

    // --- ProjectImplInterface -------------------------------------------------------------------

    // A new budget whose update callback sets its limit to GetCacheSize() and whose purge
    // callback evicts a brick; its limit starts at two thirds of the available physical memory.
    void InitMemoryReservation() override;
    // Nothing is converted into these projects.
    void Init(DataType, Channels, glm::ivec3, int, int) override {}
    void FinalizeConversion() override {}
    // Stops the read queue and the pool for good; queued reads are dropped.
    void Terminate() override;
    // Blocks until the read queue and the pool are idle.
    void Wait() override;
    bool AddBlock(Raster raster, int t, int p, MemoryReservation reservation, bool cache) override;
    using ProjectImplInterface::GetBlock;
    // The cached brick, else an empty raster; with `load` set and the brick neither cached nor
    // being read, a read is queued. stillWanted runs on the worker first; false withdraws the
    // read, so a later GetBlock queues it again.
    Raster GetBlock(int t, int p, bool load, std::function<bool()> stillWanted) override;
    Raster GetBlockSynchronous(int t, int p, MemoryReservation reservation, bool cache = true) override;
    // Evicts the cached brick with the smallest stamp, if any.
    void FreeBlock() override;
    void UpdateCacheSize() override;
    MemoryReserver GetReserver() override;
    // (available physical memory + the budget's bytes in use) * percentage / 100, lowered to
    // the upper bound (1 TiB at first) and then raised to the lower bound (0 at first).
    uint64_t GetCacheSize() override;
    void SetMinCacheSize(uint64_t bytes) override { m_minCacheSize.store(bytes); }
    void SetMaxCacheSize(uint64_t bytes) override { m_maxCacheSize.store(bytes); }
    uint64_t GetMaxCacheSize() override { return m_maxCacheSize.load(); }
    int GetTreeK() override { return m_treeK; }
    int GetPyramidHeight() override { return m_pyramidHeight; }
    glm::ivec3 GetBlockSize() override { return m_blockSize; }
    std::string GetProjectName() override { return m_projectName; }

    // Whether the kind's project file was found held open by another process (see
    // ProjectFileHold): its store is then discarded at the close; holder is that process.
    bool OpenElsewhere(int* holder = nullptr) const override { return m_fileHold.OpenElsewhere(holder); }
    bool IsTerminated() const override { return m_terminated.load(); }

protected:
    // parallelReads: reads run on the pool, several at a time, instead of on the read queue.
    // cachePercentage: the share of free memory GetCacheSize allows.
    ProjectImplBrickCache(bool parallelReads, uint64_t cachePercentage);

    // Sizes the cache for a K-ary tree of that height and frame count: every entry empty and
    // not in memory. False (reported) when no index can hold it.
    bool ResizeCache(int K, int frameCount, int pyramidHeight);
    // The entries of one time point: (K^(h+1) - 1) / (K - 1) once the cache is sized.
    int NodesPerFrame();
    // Whether bricks may be served now; reports when not.
    virtual bool ServesBricks() = 0;
    // Reads one brick on a worker, paying with `reservation` (which holds twice
    // BrickDataSize()). An invalid raster when it cannot be read.
    virtual Raster ReadBrick(int t, int p, MemoryReservation& reservation) = 0;
    // The data size of one brick.
    virtual uint64_t BrickDataSize() = 0;
    // Called (cache lock held) when ReadBrick gave an invalid raster. True keeps the entry
    // marked as being read, so that it is never asked for again; false lets a later request
    // try again.
    virtual bool KeepBrickMissingLocked(int p);
    // The first step of the kind's destructor (see above).
    void CloseCache();

    // Taken by kinds whose metadata store is packed into an archive that another process
    // may pack too (an Imaris file's); not taken, it packs as always.
    ProjectFileHold m_fileHold;
    std::mutex m_cacheMutex;
    int m_treeK = 8;
    int m_pyramidHeight = 0;
    glm::ivec3 m_blockSize = glm::ivec3(0);

private:
    static void DestroyOffWorkers(ProjectImplBrickCache* doomed);
    void ReadTask(int t, int p, const std::function<bool()>& stillWanted);
    bool EvictOldest();

    const bool m_parallelReads;
    const uint64_t m_cachePercentage;
    std::unique_ptr<SerialTaskQueue> m_readQueue;
    std::unique_ptr<TaskManager> m_pool;
    std::atomic<bool> m_terminated{false};
    BlockIndex m_index; // guarded by m_cacheMutex
    MinHeap m_evictionHeap;
    int64_t m_stampCounter = 0; // guarded by m_cacheMutex
    AvailableMemoryGauge m_availableMemory;
    std::atomic<uint64_t> m_minCacheSize{0};
    std::atomic<uint64_t> m_maxCacheSize{uint64_t(1) << 40};
    mutable std::mutex m_reserverMutex;
    MemoryReserver m_reserver; // the handle is guarded by m_reserverMutex
    std::shared_ptr<ReserverGate> m_gate;
    std::atomic<bool> m_closed{false};
};

} // namespace ProjectIO
