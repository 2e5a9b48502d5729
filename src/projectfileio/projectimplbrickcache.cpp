/*
 * Serves bricks from memory and reads missing ones in the background within a memory budget.
 * GetBlock answers from the index, or stamps the entry as loading and queues ReadTask, which
 * reserves memory, reads the brick and files it under a growing stamp used for eviction. One mutex
 * guards index, stamps and heap; a second guards the reserver, whose gate is given UpdateCacheSize
 * and FreeBlock as callbacks. CloseCache runs its work once: it drops the rasters, stops the
 * workers, closes the gate and then deals with the metadata store.
 */
#include "projectfileio/projectimplbrickcache.h"

#include <thread>

#include "misc/systeminfo.h"
#include "profiler/profiler.h"
#include "projectfileio/reservergate.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "taskmanager/serialtaskqueue.h"
#include "taskmanager/taskmanager.h"

namespace ProjectIO
{

namespace
{

// The implementation whose worker this thread is while a read runs on it.
thread_local const void* t_brickWorkerOf = nullptr;

} // namespace

ProjectImplBrickCache::ProjectImplBrickCache(bool parallelReads, uint64_t cachePercentage)
    : m_parallelReads(parallelReads), m_cachePercentage(cachePercentage),
      m_readQueue(std::make_unique<SerialTaskQueue>()), m_pool(std::make_unique<TaskManager>()),
      m_reserver(nullptr, nullptr),
      m_gate(std::make_shared<ReserverGate>([this] { ProjectImplBrickCache::UpdateCacheSize(); },
                                            [this] { ProjectImplBrickCache::FreeBlock(); }))
{
    m_evictionHeap.SetValues(&m_index.stamps);
    // hardware_concurrency may return 0 when the count is unknown, so at least one worker is
    // requested.
    if (m_parallelReads)
        m_pool->SetWorkerCount(std::max(1u, std::thread::hardware_concurrency()));
}

ProjectImplBrickCache::~ProjectImplBrickCache()
{
    CloseCache();
}

void ProjectImplBrickCache::DestroyOffWorkers(ProjectImplBrickCache* doomed)
{
    // A worker cannot stop and join its own queue.
    if (t_brickWorkerOf != doomed)
    {
        delete doomed;
        return;
    }
    std::thread([doomed] { delete doomed; }).detach();
}

void ProjectImplBrickCache::CloseCache()
{
    // The exchange lets the first caller through alone, so an explicit close followed by the
    // destructor does not pack the store twice.
    if (m_closed.exchange(true))
        return;
    // Rasters are swapped out under the lock but freed after it. The table gets its old length
    // back, so entry numbers held by running tasks still index it.
    std::vector<Raster> released;
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        released.swap(m_index.cachedRasters);
        m_index.cachedRasters.resize(released.size());
        for (int64_t& stamp : m_index.stamps)
            stamp = IsCacheStamp(stamp) ? STAMP_NOT_IN_MEMORY : stamp;
        m_evictionHeap.Clear();
    }
    released.clear();
    // The workers stop before the gate closes, because a running read reserves memory through the
    // reserver.
    Terminate();
    m_gate->Close();

    if (!m_dbAccessor.IsOpen())
        return;
    CloseStore();
    // A store that is not there would pack into an empty archive over the user's metadata.
    const std::filesystem::path store = m_dbAccessor.GetPath();
    if (!m_metadataArchivePath.empty() && SB::FileSystem::IsDirectory(store, SB::Location::WorkingDir))
        m_fileHold.PackOrDiscard(store, m_metadataArchivePath);
}

void ProjectImplBrickCache::InitMemoryReservation()
{
    // Starts the limit at two thirds of the free physical memory: 12 GB free gives 8 GB.
    const MemoryReserver reserver = ReserverGate::MakeReserver(m_gate, GetMemoryStatus().availablePhysical * 2 / 3);
    std::lock_guard<std::mutex> lock(m_reserverMutex);
    m_reserver = reserver;
}

void ProjectImplBrickCache::Terminate()
{
    m_terminated.store(true);
    m_pool->Stop();
    m_readQueue->Stop();
}

void ProjectImplBrickCache::Wait()
{
    m_pool->WaitUntilIdle();
    m_readQueue->WaitUntilIdle();
}

bool ProjectImplBrickCache::AddBlock(Raster, int, int, MemoryReservation, bool)
{
    return false;
}

Raster ProjectImplBrickCache::GetBlockSynchronous(int, int, MemoryReservation, bool)
{
    return Raster();
}

bool ProjectImplBrickCache::ResizeCache(int K, int frameCount, int pyramidHeight)
{
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    if (!m_index.Resize(K, frameCount, pyramidHeight))
        return false;
    m_index.cachedRasters.assign(m_index.cachedRasters.size(), Raster());
    m_index.stamps.assign(m_index.stamps.size(), STAMP_NOT_IN_MEMORY);
    m_evictionHeap.Clear();
    return true;
}

Raster ProjectImplBrickCache::GetBlock(int t, int p, bool load, std::function<bool()> stillWanted)
{
    std::unique_lock<std::mutex> lock(m_cacheMutex);
    if (!ServesBricks())
        return Raster();
    if (p < 0 || t < 0 || p >= m_index.nodesPerFrame)
        return Raster();
    const int64_t entry = m_index.CheckedEntry(t, p);
    if (entry < 0)
        return Raster();
    int64_t& stamp = m_index.stamps[static_cast<size_t>(entry)];
    // A hit leaves the stamp unchanged, so eviction follows the order of loading, not of last use.
    if (IsCacheStamp(stamp))
        return m_index.cachedRasters[static_cast<size_t>(entry)];
    if (!load || stamp == STAMP_LOADING || m_closed.load())
        return Raster();
    // Marks the entry before the lock is released, so a second request for the same brick returns
    // empty instead of queuing another read. From here ReadTask must replace the mark or withdraw
    // it, or the brick is not requested again.
    stamp = STAMP_LOADING;
    lock.unlock();
    if (!stillWanted)
        stillWanted = [] { return true; };
    if (m_parallelReads)
        m_pool->AddTask(std::make_unique<TaskManager::Task>(
            [this, t, p, stillWanted](TaskManager::CompletionFunction&) { ReadTask(t, p, stillWanted); }));
    else
        m_readQueue->AddTask([this, t, p, stillWanted] { ReadTask(t, p, stillWanted); });
    return Raster();
}

void ProjectImplBrickCache::ReadTask(int t, int p, const std::function<bool()>& stillWanted)
{
    t_brickWorkerOf = this;
    const int64_t entry = [&]
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        return m_index.CheckedEntry(t, p);
    }();
    if (entry < 0)
        return;
    const auto withdraw = [&]
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        if (m_index.stamps[static_cast<size_t>(entry)] == STAMP_LOADING)
            m_index.stamps[static_cast<size_t>(entry)] = STAMP_NOT_IN_MEMORY;
    };
    if (m_closed.load() || !stillWanted())
    {
        withdraw();
        return;
    }

    // Twice a brick: the brick itself and the reader's own buffers while it reads.
    MemoryReservation reservation = GetReserver().Reserve(2 * BrickDataSize());
    // Without memory the request is withdrawn, not retried here; a later GetBlock can queue it
    // again.
    if (reservation.GetSize() == 0 || m_closed.load())
    {
        withdraw();
        return;
    }
    Raster raster = ReadBrick(t, p, reservation);
    if (raster.Valid() && reservation.GetSize() >= raster.GetDataSize())
        raster.AssignMemoryReservation(reservation);

    std::lock_guard<std::mutex> lock(m_cacheMutex);
    int64_t& stamp = m_index.stamps[static_cast<size_t>(entry)];
    if (!raster.Valid())
    {
        // When the hook returns true the loading stamp stays, and GetBlock then stops asking for
        // this brick.
        if (!KeepBrickMissingLocked(p))
            stamp = STAMP_NOT_IN_MEMORY;
        return;
    }
    if (m_closed.load())
        return;
    // The stamp is set before the push because the heap takes its values from the stamp table.
    stamp = m_stampCounter++;
    m_index.cachedRasters[static_cast<size_t>(entry)] = std::move(raster);
    m_evictionHeap.Push(static_cast<uint64_t>(entry));
}

// By default a failed read may be requested again. An override runs with the cache mutex held and
// must not lock it.
bool ProjectImplBrickCache::KeepBrickMissingLocked(int)
{
    return false;
}

void ProjectImplBrickCache::FreeBlock()
{
    EvictOldest();
}

bool ProjectImplBrickCache::EvictOldest()
{
    Raster evicted;
    bool freed = false;
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        freed = m_index.TakeOldestCached(m_evictionHeap, evicted);
    }
    // The brick's bytes return to the budget here, outside the cache lock.
    evicted = Raster();
    return freed;
}

void ProjectImplBrickCache::UpdateCacheSize()
{
    // Computed before locking, since GetCacheSize takes the same non-recursive mutex through
    // GetReserver.
    const uint64_t size = GetCacheSize();
    std::lock_guard<std::mutex> lock(m_reserverMutex);
    m_reserver.SetLimit(size);
}

MemoryReserver ProjectImplBrickCache::GetReserver()
{
    std::lock_guard<std::mutex> lock(m_reserverMutex);
    return m_reserver;
}

uint64_t ProjectImplBrickCache::GetCacheSize()
{
    const uint64_t used = GetReserver().GetUsed();
    // Memory already used by the cache is added back, or the limit would shrink as the cache
    // fills. With 10 GB available, 2 GB used and 50 percent, the size is 6 GB; a maximum of 4 GB
    // cuts it to 4.
    uint64_t size = (m_availableMemory.Get() + used) * m_cachePercentage / 100;
    size = std::min(size, m_maxCacheSize.load());
    // The minimum is applied last, so it wins when it exceeds the maximum.
    return std::max(size, m_minCacheSize.load());
}

int ProjectImplBrickCache::NodesPerFrame()
{
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    return m_index.nodesPerFrame;
}

} // namespace ProjectIO
