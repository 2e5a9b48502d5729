#include "projectfileio/projectimplstandard.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <glm/mat4x4.hpp>
#include <lz4.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/voxels/raster.h"
#include "misc/systeminfo.h"
#include "profiler/profiler.h"
#include "projectfileio/reservergate.h"
#include "sbframework/framestats.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sblog.h"
#include "taskmanager/serialtaskqueue.h"
#include "taskmanager/taskmanager.h"

namespace ProjectIO
{

// Counts one queued task (and the tasks it hands its work on to) until it ends, run or
// discarded.
struct ProjectImplStandard::TaskToken
{
    TaskToken(ProjectImplStandard* owner, bool write) : m_owner(owner), m_write(write) {}
    ~TaskToken() { m_owner->TaskEnded(m_write); }
    TaskToken(const TaskToken&) = delete;
    TaskToken& operator=(const TaskToken&) = delete;

    ProjectImplStandard* m_owner;
    bool m_write;
};

namespace
{

constexpr int TreeK = 8;
// A block must be compressible with LZ4 and its raw record must stay below the record limit;
// headers that describe larger blocks are not trusted.
constexpr uint64_t MaxBlockDataSize = static_cast<uint64_t>(LZ4_MAX_INPUT_SIZE) - 1;
constexpr int MaxBlockEdge = 65535;
constexpr int MaxStandardPyramidHeight = 20;
constexpr uint64_t ArchiveCopyChunk = 1 << 20;

// The implementation whose worker (I/O queue or pool) this thread is; a worker serves one
// implementation all its life.
thread_local const void* t_workerOf = nullptr;

// (8^(h+1) - 1) / 7 in 64 bits.
int64_t NodesPerFrame(int height)
{
    int64_t nodes = 0;
    int64_t level = 1;
    for (int i = 0; i <= height; ++i)
    {
        nodes += level;
        level *= TreeK;
    }
    return nodes;
}

bool HeaderIsPlausible(const MainHeader& header)
{
    const glm::ivec3 b = header.blockSize;
    if (b.x < 0 || b.y < 0 || b.z < 0 || b.x > MaxBlockEdge || b.y > MaxBlockEdge || b.z > MaxBlockEdge)
        return false;
    if (header.frameCount < 0 || header.pyramidHeight < 0 || header.pyramidHeight > MaxStandardPyramidHeight)
        return false;
    if (header.channels < SingleChannel || header.channels > FourChannels || header.dataType < UINT8 ||
        header.dataType > FLOAT)
        return false;
    const Raster::DataType type = DataTypeAndChannelToRasterType(header.dataType, header.channels);
    return Raster::GetPaddedDataSize(type, b) <= MaxBlockDataSize;
}

std::string Decimal(uint64_t value)
{
    return std::to_string(value);
}

// Writes all count bytes to the descriptor; false when a write fails.
bool WriteAll(int fd, const void* data, size_t count)
{
    const char* bytes = static_cast<const char*>(data);
    for (size_t written = 0; written < count;)
    {
        const ssize_t n = ::write(fd, bytes + written, count - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += size_t(n);
    }
    return true;
}

} // namespace

// --- Construction and close ------------------------------------------------------------------------

ProjectImplStandard::ProjectImplStandard()
    : m_fullHash(FULL_HASH_SIZE, '\0'), m_firstHeader{0, 0}, m_maxCacheSize(GetMemoryStatus().totalPhysical * 80 / 100),
      m_reserver(nullptr, nullptr),
      m_gate(std::make_shared<ReserverGate>([this] { ProjectImplStandard::UpdateCacheSize(); },
                                            [this] { ProjectImplStandard::FreeBlock(); }))
{
    m_evictionHeap.SetValues(&m_index.stamps);
}

ProjectImplStandard::~ProjectImplStandard()
{
    const ProjectStatus status = m_status.load();
    const bool active = m_file.Valid() && status != PS_INVALID;
    Terminate();

    std::vector<Raster> released;
    {
        std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
        ClearCacheLocked(released);
    }
    released.clear();

    const std::string lvg = m_pathToLvgFile.string();
    if (active && !m_fileHold.OpenElsewhere())
    {
        std::lock_guard<std::mutex> fileLock(m_fileMutex);
        const bool trailingSections = (m_firstHeader.version & (HAS_EMBEDDED_LVM | HAS_FULL_HASH)) != 0;
        if (status == PS_CONVERSION_WAS_INTERRUPTED)
        {
            // Writing an index for what happens to be in memory would turn a file that can
            // still be inspected into one that claims to be complete.
            Print(LOG_INFO, "%s was never finished; it is left as it is.", lvg.c_str());
        }
        else if (status == PS_CONVERTING)
        {
            // A conversion that did not reach FinilizeConversion (it failed, or its owner let
            // go early) has holes: without an index the file reopens as an interrupted
            // conversion, never as a valid project with missing blocks.
            Print(LOG_WARNING, "The conversion into %s did not finish; no block index is written, so it opens as an "
                  "interrupted conversion.", lvg.c_str());
        }
        else if (HasWriteError())
        {
            Print(LOG_ERROR,
                  "Blocks could not be written to %s; no block index is written, so it opens as an "
                  "interrupted conversion.",
                  lvg.c_str());
        }
        else if (!trailingSections)
        {
            // Appends are refused for files with trailing sections, so their index never
            // needs rewriting.
            bool endsWithIndex = false;
            const uint64_t size = m_file.GetSize();
            if (size >= 4)
            {
                uint32_t magic = 0;
                m_file.Seek(size - 4);
                endsWithIndex = m_file.ReadUInt(magic) && magic == IO_INDEX_TABLE_DONE;
            }
            if (!endsWithIndex || m_indexRewritten)
            {
                const bool written = WriteIndexAtEndLocked();
                LVASSERT(written, "The block index could not be written to %s.", lvg.c_str());
            }
        }
    }

    // The store is packed whenever the project had its blocks file, also when the file did
    // not open as a project: the store is the user's work either way.
    if (m_dbAccessor.IsOpen())
    {
        const bool hadBlocksFile = m_file.Valid();
        CloseStore();
        m_file = SB::FileHandle();
        if (!m_sessionArchiveFolder.empty())
        {
            // The blocks file carries the archive and is never written: what was changed has
            // no place to go, as the next open unpacks the embedded archive again.
            Print(LOG_INFO, "%s carries its metadata archive; what was changed here is not saved.", lvg.c_str());
            SB::FileSystem::Delete(m_dbAccessor.GetPath(), SB::Location::WorkingDir);
        }
        else if (hadBlocksFile || m_fileHold.OpenElsewhere())
            m_fileHold.PackOrDiscard(m_dbAccessor.GetPath(), m_metadataArchivePath);
    }
    RemoveSessionArchive();
    {
        std::lock_guard<std::mutex> logLock(m_logMutex);
        m_logIsOpen.store(false);
        if (m_log >= 0)
            ::close(m_log);
        m_log = -1;
    }
    m_file = SB::FileHandle();
    m_fileHold.Release();

    m_gate->Close();
}

std::shared_ptr<ProjectImplStandard> ProjectImplStandard::Create()
{
    // The last owner may let go on one of the implementation's own workers (a still-wanted
    // callback holding a facade, run on the I/O thread); a worker cannot wait for its own
    // queue, so the close sequence then runs on a thread of its own.
    std::shared_ptr<ProjectImplStandard> implementation(new ProjectImplStandard(),
                                                        [](ProjectImplStandard* doomed)
                                                        {
                                                            if (t_workerOf != doomed)
                                                            {
                                                                delete doomed;
                                                                return;
                                                            }
                                                            std::thread([doomed] { delete doomed; }).detach();
                                                        });
    implementation->SetPointer(implementation);
    implementation->InitMemoryReservation();
    return implementation;
}

void ProjectImplStandard::Open(const std::filesystem::path& folder, const std::string& projectName)
{
    const std::filesystem::path absolute = SB::FileSystem::GetAbsolutePath(folder, SB::Location::WorkingDir);
    m_projectName = projectName;
    m_projectFolder = absolute;
    if (m_isMaskMode)
    {
        m_pathToLvgFile = absolute / projectName;
        return;
    }
    m_pathToLvgFile = absolute / (projectName + ".lvg");
    m_metadataArchivePath = absolute / (projectName + ".lvm");
    ClaimMetadataFolder(m_pathToLvgFile, projectName);
}

void ProjectImplStandard::SetBlocksFile(SB::FileHandle file)
{
    // A project held open elsewhere is read-only here: it writes and packs nothing.
    if (!m_isMaskMode && file.Valid())
        m_fileHold.Take(m_pathToLvgFile);
    m_file = std::move(file);
    // A project with a blocks file reads or writes blocks: its workers start now, while the
    // file opens, not when a frame already waits for the first block.
    if (m_file.Valid())
    {
        IoQueue();
        Pool();
    }
}

void ProjectImplStandard::ResetBlockCounters()
{
    m_blocksAdded.store(0);
    m_emptyBlocksAdded.store(0);
    m_blocksWritten.store(0);
}

// --- Set-up and budget ------------------------------------------------------------------------------

void ProjectImplStandard::InitMemoryReservation()
{
    const MemoryReserver reserver = ReserverGate::MakeReserver(m_gate, GetMemoryStatus().availablePhysical * 2 / 3);
    {
        std::lock_guard<std::mutex> lock(m_reserverMutex);
        m_reserver = reserver;
    }
    std::lock_guard<std::mutex> lock(m_workersMutex);
    if (m_pool != nullptr)
        Profiler::Instance().RegisterThreadPool("LZ4 Compression", m_pool->GetWorkerThreadIds());
    if (m_ioQueue != nullptr)
        Profiler::Instance().RegisterThreadPool("Project IO", m_ioQueue->GetWorkerThreadIds());
}

std::pair<TaskManager*, SerialTaskQueue*> ProjectImplStandard::StartedWorkers(bool seal)
{
    std::lock_guard<std::mutex> lock(m_workersMutex);
    m_workersSealed = m_workersSealed || seal;
    return {m_pool.get(), m_ioQueue.get()};
}

SerialTaskQueue& ProjectImplStandard::IoQueue()
{
    std::lock_guard<std::mutex> lock(m_workersMutex);
    if (m_ioQueue == nullptr)
    {
        m_ioQueue = std::make_unique<SerialTaskQueue>();
        if (m_workersSealed)
            m_ioQueue->Stop();
        else
            Profiler::Instance().RegisterThreadPool("Project IO", m_ioQueue->GetWorkerThreadIds());
    }
    return *m_ioQueue;
}

TaskManager& ProjectImplStandard::Pool()
{
    std::lock_guard<std::mutex> lock(m_workersMutex);
    if (m_pool == nullptr)
    {
        m_pool = m_workersSealed ? std::make_unique<TaskManager>(0u) : std::make_unique<TaskManager>();
        if (m_workersSealed)
            m_pool->Stop();
        else
            Profiler::Instance().RegisterThreadPool("LZ4 Compression", m_pool->GetWorkerThreadIds());
    }
    return *m_pool;
}

void ProjectImplStandard::Init(DataType dataType, Channels channels, glm::ivec3 blockSize, int frameCount,
                               int pyramidHeight)
{
    const std::string lvg = m_pathToLvgFile.string();
    const bool fileOpen = m_file.Valid();
    LVASSERT(fileOpen, "The blocks file %s is not open.", lvg.c_str());
    MainHeader header;
    header.blockSize = blockSize;
    header.frameCount = frameCount;
    header.pyramidHeight = pyramidHeight;
    header.channels = channels;
    header.dataType = dataType;
    const bool plausible = HeaderIsPlausible(header);
    LVASSERT(plausible,
             "A project of %d x %d x %d blocks, %d frames, height %d, %d channels and type %d cannot be made.",
             blockSize.x, blockSize.y, blockSize.z, frameCount, pyramidHeight, static_cast<int>(channels),
             static_cast<int>(dataType));
    // A file another process holds open is that process's to write.
    const bool ours = !m_fileHold.OpenElsewhere();
    LVASSERT(ours, "%s is open in another process; it is read-only here and is not laid out again.", lvg.c_str());
    if (!fileOpen || !plausible || !ours)
        return;

    std::vector<Raster> released;
    {
        std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
        std::lock_guard<std::mutex> fileLock(m_fileMutex);
        if (!m_index.Resize(TreeK, frameCount, pyramidHeight))
            return;
        m_firstHeader.magicInt = m_isMaskMode ? IO_MAGIC_INT_MASK : IO_MAGIC_INT;
        m_firstHeader.version = IO_VERSION;
        m_file.Seek(0);
        WriteFirstHeader(m_file, m_firstHeader);
        WriteMainHeader(m_file, header);
        m_file.Flush();
        m_mainHeader = header;
        ClearCacheLocked(released);
        m_index.indexOffset = 0;
        m_indexRewritten = false;
    }
    m_status.store(PS_CONVERTING);
    Pool().SetWorkerCount(std::max(1u, std::thread::hardware_concurrency()));
    InitMemoryReservation();
    ResetBlockCounters();

    // A mask octree lives in the project's folder; its log would replace the project's own.
    if (m_isMaskMode)
        return;
    std::lock_guard<std::mutex> logLock(m_logMutex);
    OpenLogLocked();
}

void ProjectImplStandard::UpdateCacheSize()
{
    const uint64_t size = GetCacheSize();
    std::lock_guard<std::mutex> lock(m_reserverMutex);
    m_reserver.SetLimit(size);
}

uint64_t ProjectImplStandard::GetCacheSize()
{
    const uint64_t used = GetReserver().GetUsed();
    uint64_t size = (m_availableMemory.Get() + used) * 80 / 100;
    const uint64_t maximum = m_maxCacheSize.load();
    const uint64_t minimum = m_minCacheSize.load();
    if (size > maximum)
        size = maximum;
    if (size < minimum)
        size = minimum;
    return size;
}

MemoryReserver ProjectImplStandard::GetReserver()
{
    std::lock_guard<std::mutex> lock(m_reserverMutex);
    return m_reserver;
}

int ProjectImplStandard::GetFrameCount()
{
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    return m_mainHeader.frameCount;
}

glm::mat4 ProjectImplStandard::GetSWCTransform()
{
    return glm::mat4(1.0f);
}

glm::vec3 ProjectImplStandard::GetVoxelSize()
{
    if (!m_dbAccessor.IsOpen())
        return glm::vec3(1.0f);
    return m_dbAccessor.GetValue("voxelSize", glm::vec3(1.0f));
}

std::string ProjectImplStandard::GetWriteError()
{
    std::lock_guard<std::mutex> lock(m_writeErrorMutex);
    return m_writeError;
}

// --- Tasks ------------------------------------------------------------------------------------------

ProjectImplStandard::TaskTokenPtr ProjectImplStandard::StartTask(bool write)
{
    std::lock_guard<std::mutex> lock(m_taskMutex);
    if (m_closing)
        return nullptr;
    ++m_tasksInFlight;
    if (write)
        ++m_writesInFlight;
    return std::make_shared<TaskToken>(this, write);
}

void ProjectImplStandard::TaskEnded(bool write)
{
    {
        std::lock_guard<std::mutex> lock(m_taskMutex);
        --m_tasksInFlight;
        if (write)
            --m_writesInFlight;
    }
    m_tasksChanged.notify_all();
}

void ProjectImplStandard::WaitForTasks(bool writesOnly)
{
    std::unique_lock<std::mutex> lock(m_taskMutex);
    m_tasksChanged.wait(lock, [&] { return writesOnly ? m_writesInFlight == 0 : m_tasksInFlight == 0; });
}

void ProjectImplStandard::Wait()
{
    const auto [pool, io] = StartedWorkers(false);
    if (pool != nullptr)
        pool->WaitUntilIdle();
    if (io != nullptr)
        io->WaitUntilIdle();
    // A read that ends on the I/O thread after the pool was seen idle hands its decode to
    // the pool; its token lives until that decode has published the block.
    WaitForTasks(false);
}

void ProjectImplStandard::Terminate()
{
    std::lock_guard<std::mutex> terminateLock(m_terminateMutex);
    if (m_terminated)
        return;
    {
        std::lock_guard<std::mutex> lock(m_taskMutex);
        m_closing = true;
        m_closingFlag.store(true);
    }
    // Blocks in memory are released first, so that a read still waiting for the budget can
    // get it and end.
    std::vector<Raster> released;
    {
        std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
        ClearCacheLocked(released);
    }
    released.clear();
    // Queued reads end at once; every block already added is compressed and written.
    WaitForTasks(false);
    const auto [pool, io] = StartedWorkers(true);
    if (pool != nullptr)
        pool->Stop();
    if (io != nullptr)
        io->Stop();
    m_terminated = true;
}

// --- Adding blocks ----------------------------------------------------------------------------------

bool ProjectImplStandard::TakesBlocks(ProjectStatus status)
{
    const std::string lvg = m_pathToLvgFile.string();
    const bool acceptsBlocks = status == PS_CONVERTING || status == PS_CONVERSION_DONE || status == PS_VALID;
    LVASSERT(acceptsBlocks, "Blocks cannot be added to %s in its state (%d).", lvg.c_str(), static_cast<int>(status));
    if (!acceptsBlocks)
        return false;
    const bool trailingSections = (m_firstHeader.version & (HAS_EMBEDDED_LVM | HAS_FULL_HASH)) != 0;
    LVASSERT(!trailingSections,
             "Blocks cannot be appended to %s: it ends with an embedded archive or hash that an "
             "appended block would overwrite.",
             lvg.c_str());
    if (trailingSections)
        return false;
    // The holder's index and frame count would be written over by this process's.
    const bool ours = !m_fileHold.OpenElsewhere();
    LVASSERT(ours, "%s is open in another process; it is read-only here and takes no blocks.", lvg.c_str());
    return ours;
}

ProjectImplStandard::TaskTokenPtr ProjectImplStandard::AdmitBlock(int t, int p, ProjectStatus status)
{
    {
        std::unique_lock<std::mutex> cacheLock(m_cacheMutex);
        const int frames = m_mainHeader.frameCount;
        const bool inside = t >= 0 && p >= 0 && p < m_index.nodesPerFrame && (status != PS_CONVERTING || t < frames);
        LVASSERT(inside, "Out of index.");
        if (!inside)
            return nullptr;
        if (t >= frames)
        {
            // An opened project grows by whole frames (live acquisition).
            std::lock_guard<std::mutex> fileLock(m_fileMutex);
            if (!m_index.Resize(TreeK, t + 1, m_mainHeader.pyramidHeight))
                return nullptr;
        }
    }
    TaskTokenPtr token = StartTask(true);
    LVASSERT(token != nullptr, "%s is closed; block %d of time point %d was not stored.", m_pathToLvgFile.c_str(), p,
             t);
    return token;
}

bool ProjectImplStandard::AddBlock(Raster raster, int t, int p, MemoryReservation reservation, bool cache)
{
    if (LogIsOpen())
        LogLine("Added block. Free ram: " + Decimal(GetMemoryStatus().availablePhysical) + "\n");

    const ProjectStatus status = m_status.load();
    if (!TakesBlocks(status))
        return false;

    const glm::ivec3 rasterSize = raster.GetSize();
    const glm::ivec3 blockSize = m_mainHeader.blockSize;
    const Raster::DataType dt = RasterType();
    bool fits = true;
    const auto check = [&fits](bool condition) { fits = fits && condition; };
    check(rasterSize.x == blockSize.x);
    LVASSERT(rasterSize.x == blockSize.x, "Block size is wrong");
    check(rasterSize.y == blockSize.y);
    LVASSERT(rasterSize.y == blockSize.y, "Block size is wrong");
    check(rasterSize.z == blockSize.z);
    LVASSERT(rasterSize.z == blockSize.z, "Block size is wrong");
    check(dt == raster.GetDataType());
    LVASSERT(dt == raster.GetDataType(), "Raster has wrong data type.");
    check(raster.Valid() || blockSize == glm::ivec3());
    LVASSERT(raster.Valid() || blockSize == glm::ivec3(), "Added block is invalid.");
    if (!fits)
        return false;

    TaskTokenPtr token = AdmitBlock(t, p, status);
    if (!token)
        return false;

    if (cache)
    {
        std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
        const int64_t entry = m_index.CheckedEntry(t, p);
        if (entry >= 0)
        {
            int64_t& stamp = m_index.stamps[static_cast<size_t>(entry)];
            const bool wasCached = IsCacheStamp(stamp);
            m_index.cachedRasters[static_cast<size_t>(entry)] = raster;
            stamp = m_stampCounter++;
            if (!wasCached)
                m_evictionHeap.Push(static_cast<uint64_t>(entry));
        }
    }
    m_blocksAdded.fetch_add(1);
    Pool().AddTask(std::make_unique<TaskManager::Task>(
        [this, raster = std::move(raster), t, p, reservation = std::move(reservation),
         token = std::move(token)](TaskManager::CompletionFunction&) mutable
        { CompressBlock(std::move(raster), t, p, std::move(reservation), std::move(token)); }));
    return true;
}

void ProjectImplStandard::CompressBlock(Raster raster, int t, int p, MemoryReservation reservation, TaskTokenPtr token)
{
    t_workerOf = this;
    const uint64_t n = raster.GetDataSize();
    BlockRecord record;
    record.timepoint = t;
    record.pyramidPath = p;
    if (m_isMaskMode)
    {
        const bool storable = n >= 1 && n <= static_cast<uint64_t>(MAX_BLOCK_RECORD_SIZE);
        if (!storable)
        {
            SetWriteError("A mask block of " + Decimal(n) + " bytes cannot be stored in " + m_pathToLvgFile.string());
            return;
        }
        record.payload.reset(new uint8_t[n]);
        std::memcpy(record.payload.get(), raster.GetData(), n);
        record.size = static_cast<int32_t>(n);
        record.encoding = BLOCK_ENCODING_MASK;
    }
    else
    {
        LVASSERT((raster.GetDataSize() < LZ4_MAX_INPUT_SIZE), "Size of raster is too large to be compressed with LZ4");
        record.payload = EncodeVolumePayload(raster.GetData(), n, record.size);
        if (!record.payload)
        {
            SetWriteError("A block of " + Decimal(n) + " bytes cannot be compressed for " + m_pathToLvgFile.string());
            return;
        }
        record.encoding = BLOCK_ENCODING_VOLUME;
    }
    raster = Raster();
    // The record's buffer is paid for from the caller's reservation as far as it reaches;
    // the rest of that reservation goes back to the budget now.
    MemoryReservation output =
        reservation.SplitOff(std::min<uint64_t>(static_cast<uint64_t>(record.size), reservation.GetSize()));
    reservation = MemoryReservation();
    IoQueue().AddTask(
        [this, record = std::move(record), output = std::move(output), token = std::move(token)]() mutable
        {
            WriteBlockTask(std::move(record), std::move(output));
            token.reset();
        });
}

bool ProjectImplStandard::AddEmptyBlock(int t, int p)
{
    const ProjectStatus status = m_status.load();
    if (!TakesBlocks(status))
        return false;
    TaskTokenPtr token = AdmitBlock(t, p, status);
    if (!token)
        return false;
    m_emptyBlocksAdded.fetch_add(1);
    Pool().AddTask(std::make_unique<TaskManager::Task>(
        [this, t, p, token = std::move(token)](TaskManager::CompletionFunction&) mutable
        {
            t_workerOf = this;
            BlockRecord record;
            record.timepoint = t;
            record.pyramidPath = p;
            if (!EmptyPayload(record))
                return;
            IoQueue().AddTask(
                [this, record = std::move(record), token = std::move(token)]() mutable
                {
                    WriteBlockTask(std::move(record), MemoryReservation());
                    token.reset();
                });
        }));
    return true;
}

bool ProjectImplStandard::EmptyPayload(BlockRecord& record)
{
    const uint64_t n = BlockDataSize();
    {
        std::lock_guard<std::mutex> lock(m_emptyPayloadMutex);
        if (!m_emptyPayload.payload || m_emptyPayloadBytes != n)
        {
            // Every empty block of the project is the same record but for its time point and
            // path: the voxels are encoded once, by the first empty block that needs them.
            m_emptyPayload = BlockRecord();
            m_emptyPayloadBytes = n;
            if (m_isMaskMode)
            {
                if (n >= 1 && n <= static_cast<uint64_t>(MAX_BLOCK_RECORD_SIZE))
                {
                    m_emptyPayload.payload.reset(new uint8_t[n]());
                    m_emptyPayload.size = static_cast<int32_t>(n);
                }
                m_emptyPayload.encoding = BLOCK_ENCODING_MASK;
            }
            else
            {
                m_emptyPayload.payload = EncodeEmptyVolumePayload(n, m_emptyPayload.size);
                m_emptyPayload.encoding = BLOCK_ENCODING_VOLUME;
            }
        }
        record.size = m_emptyPayload.size;
        record.encoding = m_emptyPayload.encoding;
        record.payload = m_emptyPayload.payload;
    }
    if (record.payload)
        return true;
    SetWriteError("An empty block of " + Decimal(n) + " bytes cannot be stored in " + m_pathToLvgFile.string());
    return false;
}

void ProjectImplStandard::WriteBlockTask(BlockRecord record, MemoryReservation reservation)
{
    t_workerOf = this;
    // After a failed write the file gets no index, so nothing more is appended to it.
    if (HasWriteError())
        return;
    const int t = record.timepoint;
    const int p = record.pyramidPath;
    uint64_t position = 0;
    bool result = false;
    {
        std::lock_guard<std::mutex> fileLock(m_fileMutex);
        if (!m_indexRewritten && m_index.indexOffset != 0)
        {
            // The first block appended to a finished file takes the place of its index; the
            // close sequence writes the index again at the end.
            position = m_index.indexOffset;
            m_indexRewritten = true;
        }
        else
        {
            position = m_file.GetSize();
        }
        m_file.Seek(position);
        result = WriteBlockRecord(m_file, record);
    }
    record.payload.reset();
    reservation = MemoryReservation();
    LVASSERT(result, "Failed to append to file");
    if (!result)
    {
        SetWriteError("Failed to append block " + std::to_string(p) + " of time point " + std::to_string(t) + " to " +
                      m_pathToLvgFile.string());
        return;
    }

    {
        std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
        const int64_t entry = m_index.CheckedEntry(t, p);
        if (entry < 0)
            return;
        Print(LOG_INFO, "Offset for block %d set to %llu.", static_cast<int>(entry),
              static_cast<unsigned long long>(position));
        m_index.offsets[static_cast<size_t>(entry)] = position;
        if (m_status.load() != PS_CONVERTING && p == 0 && t >= m_mainHeader.frameCount)
        {
            m_mainHeader.frameCount = t + 1;
            std::lock_guard<std::mutex> fileLock(m_fileMutex);
            RewriteMainHeaderLocked();
        }
    }
    m_blocksWritten.fetch_add(1);
}

void ProjectImplStandard::RewriteMainHeaderLocked()
{
    const uint64_t current = m_file.Tell();
    m_file.Seek(FIRST_HEADER_SIZE);
    WriteMainHeader(m_file, m_mainHeader);
    m_file.Flush();
    m_file.Seek(current);
}

// --- Live acquisition ---------------------------------------------------------------------------------

bool ProjectImplStandard::SetLiveLayout(glm::ivec3 blockSize, int pyramidHeight, Channels channels, DataType dataType)
{
    MainHeader header;
    header.blockSize = blockSize;
    header.frameCount = 0;
    header.pyramidHeight = pyramidHeight;
    header.channels = channels;
    header.dataType = dataType;
    const bool plausible = HeaderIsPlausible(header);
    LVASSERT(plausible, "A live layout of %d x %d x %d blocks and height %d cannot be made.", blockSize.x, blockSize.y,
             blockSize.z, pyramidHeight);
    if (!plausible || !m_file.Valid())
        return false;
    std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
    std::lock_guard<std::mutex> fileLock(m_fileMutex);
    if (!m_index.Resize(TreeK, 1, pyramidHeight))
        return false;
    m_mainHeader = header;
    RewriteMainHeaderLocked();
    return true;
}

bool ProjectImplStandard::SetLiveFrameCount(int frameCount)
{
    if (frameCount < 0 || !m_file.Valid())
        return false;
    std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
    std::lock_guard<std::mutex> fileLock(m_fileMutex);
    m_mainHeader.frameCount = frameCount;
    RewriteMainHeaderLocked();
    return true;
}

bool ProjectImplStandard::CopyPreviousTimepoint(int t)
{
    if (t < 1 || !m_file.Valid())
        return false;
    std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
    std::lock_guard<std::mutex> fileLock(m_fileMutex);
    if (!m_index.Resize(TreeK, t + 1, m_mainHeader.pyramidHeight))
        return false;
    for (int p = 0; p < m_index.nodesPerFrame; ++p)
    {
        const uint64_t offset = m_index.GetOffset(t - 1, p);
        const int64_t entry = m_index.CheckedEntry(t, p);
        if (entry < 0)
            return false;
        Print(LOG_INFO, "Offset for block %d set to %llu.", static_cast<int>(entry),
              static_cast<unsigned long long>(offset));
        m_index.offsets[static_cast<size_t>(entry)] = offset;
    }
    m_mainHeader.frameCount = t + 1;
    RewriteMainHeaderLocked();
    return true;
}

// --- Reading blocks ---------------------------------------------------------------------------------

bool ProjectImplStandard::ServesBlocks()
{
    const ProjectStatus status = m_status.load();
    LVASSERT(status == PS_VALID || status == PS_CONVERTING, "Project is not in correct state for getting block");
    return status == PS_VALID || status == PS_CONVERTING;
}

Raster ProjectImplStandard::GetBlock(int t, int p, bool load, std::function<bool()> stillWanted)
{
    std::unique_lock<std::mutex> cacheLock(m_cacheMutex);
    if (!ServesBlocks())
        return Raster();
    const int64_t entry = m_index.CheckedEntry(t, p);
    if (entry < 0)
        return Raster();
    int64_t& stamp = m_index.stamps[static_cast<size_t>(entry)];
    if (IsCacheStamp(stamp))
        return m_index.cachedRasters[static_cast<size_t>(entry)];
    if (!load || stamp == STAMP_LOADING || !stillWanted)
        return Raster();
    // A block without a record yet (a conversion or an acquisition still writing) is asked
    // for again later; it is not marked, so it can arrive once written.
    const uint64_t offset = m_index.offsets[static_cast<size_t>(entry)];
    if (offset == 0)
        return Raster();
    TaskTokenPtr token = StartTask(false);
    if (!token)
        return Raster();
    stamp = STAMP_LOADING;
    cacheLock.unlock();
    IoQueue().AddTask(
        [this, t, p, offset, stillWanted = std::move(stillWanted), token = std::move(token)]() mutable
        {
            ReadBlockTask(t, p, offset, stillWanted, token);
            token.reset();
        });
    return Raster();
}

void ProjectImplStandard::ReadBlockTask(int t, int p, uint64_t offset, const std::function<bool()>& stillWanted,
                                        const TaskTokenPtr& token)
{
    t_workerOf = this;
    if (m_closingFlag.load())
        return;
    if (!stillWanted())
    {
        std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
        const int64_t entry = m_index.CheckedEntry(t, p);
        if (entry >= 0 && m_index.stamps[static_cast<size_t>(entry)] == STAMP_LOADING)
            m_index.stamps[static_cast<size_t>(entry)] = STAMP_NOT_IN_MEMORY;
        return;
    }

    // A record that cannot be read leaves the entry marked as being read: asking again
    // would only fail again.
    BlockRecord record;
    if (!ReadRecordHeader(offset, t, p, record))
        return;
    // The voxels and twice the payload (the payload itself, and room for decoding) are
    // reserved before anything is read; no lock is held while the budget is awaited.
    MemoryReservation reservation = ReserveMakingRoom(BlockDataSize() + 2 * static_cast<uint64_t>(record.size));
    if (reservation.GetSize() == 0 || m_closingFlag.load())
        return;
    MemoryReservation payloadReservation = reservation.SplitOff(static_cast<uint64_t>(record.size));
    if (!ReadRecordPayload(offset, record))
        return;
    Pool().AddTask(std::make_unique<TaskManager::Task>(
        [this, record = std::move(record), t, p, reservation = std::move(reservation),
         payloadReservation = std::move(payloadReservation), token](TaskManager::CompletionFunction&) mutable
        { DecompressBlock(std::move(record), t, p, std::move(reservation), std::move(payloadReservation)); }));
}

void ProjectImplStandard::DecompressBlock(BlockRecord record, int t, int p, MemoryReservation reservation,
                                          MemoryReservation payloadReservation)
{
    t_workerOf = this;
    if (m_closingFlag.load())
        return;
    const Raster raster = DecodeRecord(record, reservation);
    // Everything but the block's own bytes goes back to the budget before the block is
    // published, so that a cached block holds exactly its voxels.
    record.payload.reset();
    payloadReservation = MemoryReservation();
    reservation = MemoryReservation();
    if (!raster.Valid())
        return;
    std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
    const int64_t entry = m_index.CheckedEntry(t, p);
    // Stored only while the read is still awaited: a synchronous read may have cached the
    // block meanwhile, or dropped the entry.
    if (entry >= 0 && m_index.stamps[static_cast<size_t>(entry)] == STAMP_LOADING)
        CacheBlockLocked(entry, raster);
}

Raster ProjectImplStandard::GetBlockSynchronous(int t, int p, MemoryReservation reservation, bool cache)
{
    if (LogIsOpen())
        LogLine(" GetBlockSynchronous.\n Cache size: " + Decimal(GetReserver().GetLimit()) +
                "Free ram: " + Decimal(GetMemoryStatus().availablePhysical) + "\n");
    int64_t entry = -1;
    uint64_t offset = 0;
    int64_t previousStamp = STAMP_NOT_IN_MEMORY;
    {
        std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
        if (!ServesBlocks())
            return Raster();
        entry = m_index.CheckedEntry(t, p);
        if (entry < 0)
            return Raster();
        int64_t& stamp = m_index.stamps[static_cast<size_t>(entry)];
        if (IsCacheStamp(stamp))
        {
            stamp = m_stampCounter++;
            return m_index.cachedRasters[static_cast<size_t>(entry)];
        }
        previousStamp = stamp;
        stamp = STAMP_LOADING;
        offset = m_index.GetOffset(t, p);
    }

    // The file is read and the block decoded without the cache lock, so that the engine's
    // GetBlock calls never wait for this thread's disk access.
    BlockRecord record;
    Raster raster;
    if (offset != 0 && ReadRecordHeader(offset, t, p, record))
    {
        const uint64_t needed = static_cast<uint64_t>(record.size) + BlockDataSize();
        if (reservation.GetSize() < needed)
        {
            // A short reservation is replaced by one from the project's budget, so that a
            // cached block is always paid for. No lock is held while the budget is awaited.
            MemoryReservation own = ReserveMakingRoom(needed);
            if (own.GetSize() != 0)
                reservation = std::move(own);
        }
        MemoryReservation payloadReservation =
            reservation.SplitOff(std::min<uint64_t>(static_cast<uint64_t>(record.size), reservation.GetSize()));
        if (ReadRecordPayload(offset, record))
            raster = DecodeRecord(record, reservation);
    }
    const bool decoded = raster.Valid();

    std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
    int64_t& stamp = m_index.stamps[static_cast<size_t>(entry)];
    if (IsCacheStamp(stamp))
    {
        // Cached meanwhile by a read of another thread: that block is the one kept.
        stamp = m_stampCounter++;
        return m_index.cachedRasters[static_cast<size_t>(entry)];
    }
    if (!decoded)
    {
        // Nothing was learnt that a later read could not learn again: the entry goes back to
        // what it was (a block not written yet can still arrive).
        if (stamp == STAMP_LOADING)
            stamp = previousStamp;
        return Raster();
    }
    if (cache)
        return CacheBlockLocked(entry, raster);
    stamp = STAMP_NOT_IN_MEMORY;
    return raster;
}

bool ProjectImplStandard::ReadRecordHeader(uint64_t offset, int t, int p, BlockRecord& record)
{
    bool status = false;
    {
        std::lock_guard<std::mutex> fileLock(m_fileMutex);
        const uint64_t current = m_file.Tell();
        m_file.Seek(offset);
        // The payload and its end marker must be in the file before the budget is asked
        // for them.
        status = ReadBlockRecordHeader(m_file, record) && m_file.BytesLeft() >= static_cast<uint64_t>(record.size) + 4;
        m_file.Seek(current);
    }
    LVASSERT(status, "Failed to read block %lld", static_cast<long long>(offset));
    if (!status)
        return false;
    LVASSERT(record.pyramidPath == p, "Block path %d is not valid", p);
    // A time point a live acquisition skipped shares the records of the one before it, so a
    // record of an earlier time point is a valid answer; a later one never is.
    const bool timepointFits = record.timepoint >= 0 && record.timepoint <= t;
    LVASSERT(timepointFits, "Time point %d is not valid", t);
    const int32_t encoding = m_isMaskMode ? BLOCK_ENCODING_MASK : BLOCK_ENCODING_VOLUME;
    LVASSERT(record.encoding == encoding, "Block %lld has encoding %d, not %d", static_cast<long long>(offset),
             record.encoding, encoding);
    return record.pyramidPath == p && timepointFits && record.encoding == encoding;
}

bool ProjectImplStandard::ReadRecordPayload(uint64_t offset, BlockRecord& record)
{
    bool status = false;
    {
        std::lock_guard<std::mutex> fileLock(m_fileMutex);
        const uint64_t current = m_file.Tell();
        m_file.Seek(offset + 20);
        status = ReadBlockRecordPayload(m_file, record);
        m_file.Seek(current);
    }
    LVASSERT(status, "Failed to read block %lld", static_cast<long long>(offset));
    return status;
}

Raster ProjectImplStandard::DecodeRecord(const BlockRecord& record, MemoryReservation& reservation)
{
    const uint64_t expected = BlockDataSize();
    if (expected == 0)
        return Raster();
    std::shared_ptr<uint8_t[]> buffer(new uint8_t[expected]);
    bool decoded = false;
    if (m_isMaskMode)
    {
        decoded = record.encoding == BLOCK_ENCODING_MASK && static_cast<uint64_t>(record.size) == expected;
        if (decoded)
            std::memcpy(buffer.get(), record.payload.get(), expected);
    }
    else
    {
        decoded = record.encoding == BLOCK_ENCODING_VOLUME &&
                  DecodeVolumePayload(record.payload.get(), static_cast<uint64_t>(record.size), buffer.get(), expected);
    }
    LVASSERT(decoded, "Error while decompressing");
    if (!decoded)
        return Raster();
    Raster raster = Raster::ConstructFromData(RasterType(), m_mainHeader.blockSize, std::move(buffer));
    if (reservation.GetSize() >= raster.GetDataSize())
        raster.AssignMemoryReservation(reservation);
    LVASSERT(raster.Valid() || GetBlockSize() == glm::ivec3(), "Got invalid raster block");
    return raster;
}

Raster ProjectImplStandard::CacheBlockLocked(int64_t entry, const Raster& raster)
{
    int64_t& stamp = m_index.stamps[static_cast<size_t>(entry)];
    Raster& cached = m_index.cachedRasters[static_cast<size_t>(entry)];
    if (!IsCacheStamp(stamp))
    {
        cached = raster;
        m_evictionHeap.Push(static_cast<uint64_t>(entry));
    }
    stamp = m_stampCounter++;
    return cached;
}

void ProjectImplStandard::ClearCacheLocked(std::vector<Raster>& released)
{
    for (size_t i = 0; i < m_index.stamps.size(); ++i)
    {
        if (IsCacheStamp(m_index.stamps[i]))
            m_index.stamps[i] = STAMP_NOT_IN_MEMORY;
        if (i < m_index.cachedRasters.size() && m_index.cachedRasters[i].GetData())
            released.push_back(std::move(m_index.cachedRasters[i]));
        if (i < m_index.cachedRasters.size())
            m_index.cachedRasters[i] = Raster();
    }
    m_evictionHeap.Clear();
}

void ProjectImplStandard::FreeBlock()
{
    EvictOldest();
}

MemoryReservation ProjectImplStandard::ReserveMakingRoom(uint64_t bytes)
{
    MemoryReserver reserver = GetReserver();
    // The budget frees one block per polling round while a request waits; evicting what the
    // request needs beforehand spares the reading thread those rounds. Other threads may
    // take the room meanwhile, and then the budget waits as usual.
    while (bytes < reserver.GetLimit() && reserver.GetUsed() + bytes >= reserver.GetLimit() && EvictOldest())
    {
    }
    return reserver.Reserve(bytes);
}

bool ProjectImplStandard::EvictOldest()
{
    Raster evicted;
    bool freed = false;
    {
        std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
        freed = m_index.TakeOldestCached(m_evictionHeap, evicted);
    }
    // The block's bytes go back to the budget here, outside the cache lock.
    evicted = Raster();
    if (freed && LogIsOpen())
        LogLine(" A block was deleted. MemoryInUse: " + Decimal(GetReserver().GetUsed()) + "\n");
    return freed;
}

// --- Finishing --------------------------------------------------------------------------------------

void ProjectImplStandard::FinalizeConversion()
{
    const ProjectStatus status = m_status.load();
    LVASSERT(status == PS_CONVERTING, "Project is not in conversion state, but 'FinalizeConversion' was called.");
    if (!m_file.Valid() || status != PS_CONVERTING)
        return;
    Wait();
    const std::string lvg = m_pathToLvgFile.string();
    bool written = false;
    if (!HasWriteError())
    {
        std::vector<Raster> released;
        {
            std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
            std::lock_guard<std::mutex> fileLock(m_fileMutex);
            ClearCacheLocked(released);
            written = WriteIndexAtEndLocked();
        }
        if (!written)
            SetWriteError("The block index could not be written to " + lvg);
    }
    if (!written)
    {
        const std::string error = GetWriteError();
        LVASSERT(written, "The conversion into %s did not finish: %s", lvg.c_str(), error.c_str());
        m_status.store(PS_CONVERSION_WAS_INTERRUPTED);
        return;
    }
    m_status.store(PS_CONVERSION_DONE);
}

bool ProjectImplStandard::WriteIndexAtEndLocked()
{
    const uint64_t position = m_file.GetSize();
    m_index.indexOffset = position;
    m_file.Seek(position);
    WriteBlockIndex(m_file, m_index);
    m_file.Flush();
    const uint64_t expectedEnd = position + 24 + 8 * static_cast<uint64_t>(m_index.offsets.size());
    m_indexRewritten = false;
    return m_file.Tell() == expectedEnd && m_file.GetSize() == expectedEnd;
}

// --- Opening ----------------------------------------------------------------------------------------

void ProjectImplStandard::CreateIndex()
{
    m_status.store(PS_INVALID);
    std::vector<Raster> released;
    std::lock_guard<std::mutex> cacheLock(m_cacheMutex);
    std::lock_guard<std::mutex> fileLock(m_fileMutex);
    const std::string lvg = m_pathToLvgFile.string();

    m_firstHeader = FirstHeader{0, 0};
    if (m_file.Valid())
    {
        m_file.Seek(0);
        ReadFirstHeader(m_file, m_firstHeader);
    }
    if (m_isMaskMode)
    {
        if (m_firstHeader.magicInt != IO_MAGIC_INT_MASK)
        {
            Print(LOG_ERROR, "Mask file did not have mask magic int.");
            PrintFunc("File:%s\nline:%d\n", __FILE_NAME__, __LINE__);
            return;
        }
    }
    else
    {
        LVASSERT((!m_isMaskMode && m_firstHeader.magicInt == IO_MAGIC_INT), "Not a Corvantis project file.");
        if (m_firstHeader.magicInt != IO_MAGIC_INT)
            return;
    }
    LVASSERT((m_firstHeader.version & IO_VERSION_MASK) <= IO_VERSION,
             "The file was created by a newer version of Lumivox.");
    if ((m_firstHeader.version & IO_VERSION_MASK) > IO_VERSION)
        return;

    MainHeader header;
    const bool headerRead = ReadMainHeader(m_file, header) && HeaderIsPlausible(header);
    LVASSERT(headerRead, "Specified file is corrupted.");
    if (!headerRead)
        return;
    m_mainHeader = header;

    BlocksFileTail tail;
    if (!FindBlockIndex(m_file, m_firstHeader.version, tail))
    {
        if (tail.ending == BlocksFileTail::NO_INDEX)
        {
            m_status.store(PS_CONVERSION_WAS_INTERRUPTED);
            const uint32_t magicInt = 0;
            LVASSERT(magicInt == IO_INDEX_TABLE_DONE, "Lvg file is broken.");
        }
        else
        {
            LVASSERT(tail.ending != BlocksFileTail::DAMAGED, "Specified file is corrupted.");
        }
        return;
    }

    if (tail.hasHash)
    {
        std::string hash(FULL_HASH_SIZE, '\0');
        m_file.Seek(tail.hashOffset);
        if (m_file.Read(hash.data(), FULL_HASH_SIZE))
            m_fullHash = hash;
    }
    if (tail.hasArchive && !m_isMaskMode)
    {
        // The embedded archive becomes the project's archive for this session: it is copied
        // into a folder of this open's own in the temporary folder (private, under a name no
        // one can foresee, so that nobody else's file is ever written or read in its place),
        // and a stale metadata folder is dropped so that the open sequence unpacks it. The
        // copy goes when the project closes.
        RemoveSessionArchive();
        const std::string name = m_dbAccessor.GetPath().filename().string();
        const std::filesystem::path base = SB::FileSystem::GetAbsolutePath(name, SB::Location::Temp).parent_path();
        std::error_code error;
        std::filesystem::create_directories(base, error);
        std::string folder = (base / (name + "-XXXXXX")).string();
        const bool made = ::mkdtemp(folder.data()) != nullptr;
        const std::filesystem::path copy = std::filesystem::path(folder) / (name + ".lvm");
        const int fd = made ? ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
        if (made)
            m_sessionArchiveFolder = folder;
        bool copied = fd >= 0;
        std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(ArchiveCopyChunk, tail.archiveSize) + 1));
        m_file.Seek(tail.archiveOffset);
        for (uint64_t left = tail.archiveSize; copied && left > 0;)
        {
            const uint64_t count = std::min<uint64_t>(left, chunk.size());
            copied = m_file.Read(chunk.data(), count) && WriteAll(fd, chunk.data(), size_t(count));
            left -= count;
        }
        if (fd >= 0 && ::close(fd) != 0)
            copied = false;
        LVASSERT(copied, "The metadata archive embedded in %s could not be copied.", lvg.c_str());
        m_metadataArchivePath = copy;
        if (SB::FileSystem::IsDirectory(m_dbAccessor.GetPath(), SB::Location::WorkingDir))
            SB::FileSystem::Delete(m_dbAccessor.GetPath(), SB::Location::WorkingDir);
    }

    BlockIndex index;
    const uint64_t offset = tail.indexOffset;
    m_file.Seek(offset);
    const bool tableRead = ReadBlockIndex(m_file, index) && m_file.Tell() == tail.indexEnd;
    LVASSERT(tableRead && index.index_magicword == IO_INDEX_TABLE_DONE && index.indexOffset == offset,
             "The file is invalid. Conversion process was interrupted.");
    if (!tableRead || index.index_magicword != IO_INDEX_TABLE_DONE || index.indexOffset != offset)
        return;
    // Every writer sizes the table for the tree of the header's height; another shape would
    // map entries to the wrong blocks.
    const bool shaped = index.nodesPerFrame == NodesPerFrame(header.pyramidHeight) && index.capacity > 0;
    LVASSERT(shaped, "Specified file is corrupted.");
    if (!shaped)
        return;

    BlockRecord record;
    const uint64_t first = index.GetOffset(0, 0);
    bool result = first != 0;
    if (result)
    {
        m_file.Seek(first);
        result = ReadBlockRecordHeader(m_file, record) && ReadBlockRecordPayload(m_file, record);
    }
    LVASSERT(result, "Specified file is corrupted.");
    if (!result)
        return;

    ClearCacheLocked(released);
    m_index = std::move(index);
    m_evictionHeap.Clear();
    m_indexRewritten = false;
    m_status.store(PS_VALID);
}

// --- Small helpers ----------------------------------------------------------------------------------

void ProjectImplStandard::SetWriteError(const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(m_writeErrorMutex);
        if (m_writeError.empty())
            m_writeError = text;
    }
    m_writeFailed.store(true);
    Print(LOG_ERROR, "%s", text.c_str());
}

void ProjectImplStandard::OpenLogLocked()
{
    if (m_log >= 0)
        ::close(m_log);
    m_log = -1;
    m_logIsOpen.store(false);
    // Appended to, never emptied, and never through a link: the log's name is known to
    // anyone who may write into the folder, and a link planted there would have the log cut
    // short, or written into, whatever file it names. Not blocking, so that a pipe of that name
    // without a reader is refused rather than waited on.
    const std::filesystem::path path = m_projectFolder / "log.txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat status
    {
    };
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
    {
        m_log = fd;
        m_logIsOpen.store(true);
        WriteLogLocked("Starting log.\n" + Decimal(GetTimeMilliseconds()) + "\n");
        return;
    }
    const int reason = errno;
    if (fd >= 0)
        ::close(fd);
    if (fd >= 0 || reason == ELOOP || reason == ENXIO)
        Print(LOG_WARNING,
              "%s is no plain file (a symbolic link, a pipe or a device); the project's log is not written "
              "there.",
              path.string().c_str());
}

void ProjectImplStandard::WriteLogLocked(const std::string& text)
{
    // The log is a record for whoever looks; a full disk only shortens it.
    if (m_log >= 0)
        WriteAll(m_log, text.data(), text.size());
}

void ProjectImplStandard::RemoveSessionArchive()
{
    std::error_code error;
    if (!m_sessionArchiveFolder.empty())
        std::filesystem::remove_all(m_sessionArchiveFolder, error);
    m_sessionArchiveFolder.clear();
}

void ProjectImplStandard::LogLine(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    WriteLogLocked(Decimal(GetTimeMilliseconds()) + text);
}

Raster::DataType ProjectImplStandard::RasterType() const
{
    return DataTypeAndChannelToRasterType(m_mainHeader.dataType, m_mainHeader.channels);
}

uint64_t ProjectImplStandard::BlockDataSize() const
{
    return Raster::GetPaddedDataSize(RasterType(), m_mainHeader.blockSize);
}

} // namespace ProjectIO
