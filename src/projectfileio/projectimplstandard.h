#pragma once
// ProjectIO::ProjectImplStandard is the native project: a folder holding the blocks file
// "<name>.lvg" (docs/blocks-file.md) and the metadata archive "<name>.lvm", with the metadata
// store unpacked into a folder of the LocalAppData location while the project is open.
//
// Blocks flow two ways. AddBlock hands a raster to the "LZ4 Compression" pool, which
// compresses it and hands the record to the "Project IO" queue, the one thread that appends
// records to the file; AddEmptyBlock hands over a block of zeros without a raster, whose
// record takes the payload encoded once for all of them. GetBlock never waits: it answers a
// block held in memory, or queues a read on the I/O queue (which hands the record to the
// pool to be decoded into the cache) and answers an empty raster; the caller asks again
// later. GetBlockSynchronous reads on the caller's thread. Blocks in memory are paid for by
// the project's MemoryReserver: when a reservation does not fit, the reserver calls
// FreeBlock, which evicts the block with the oldest stamp (the least recently loaded or
// synchronously read one).
//
// Nothing written is lost silently: Wait, Terminate and the close sequence let every block
// already handed to AddBlock reach the file; a write that fails is kept as a sticky error
// (GetWriteError), after which no block index is written, so the file reopens as an
// interrupted conversion instead of a project with holes. Blocks that do not fit the project
// (size, voxel type) and records that do not decode to exactly one block are refused, never
// stored or cached.
//
// Closing (the destructor, run when the last facade lets go): the queues are drained and
// stopped, the block index is appended when the file's index is missing or was overwritten
// by an append, and the metadata store is packed into the archive. A file that was opened as
// an interrupted conversion, whose writes failed, or whose conversion never reached
// FinilizeConversion (still PS_CONVERTING: it failed or was let go early) gets no index and
// reopens as an interrupted conversion.
//
// Thread safety: every block operation may be called from any thread. Locks: the cache lock
// (stamps, cached blocks, record offsets, stamp counter, frame count), then the eviction
// heap's own lock, then the file lock (file position, every read and write of the file); the
// log lock, the task lock and the empty-payload lock are taken alone. No lock is held while
// waiting for the memory budget, and the file is never read or written under the cache lock
// by GetBlock. Worker tasks refer to the implementation without owning it: the close sequence
// finishes them before anything is released. Should the last facade be let go on one of the
// implementation's own workers (a still-wanted callback holding one), the close sequence runs
// on a thread of its own (Create). Open, Init, CreateIndex and the set-up setters run before
// the project is shared.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/memorymanagement/memoryreserver.h"
#include "projectfileio/projectfilehold.h"
#include "projectfileio/availablememory.h"
#include "projectfileio/blockindex.h"
#include "projectfileio/blocksfile.h"
#include "projectfileio/minheap.h"
#include "projectfileio/projectimplinterface.h"
#include "sbframework/sbfilesystem/filehandle.h"

class SerialTaskQueue;
class TaskManager;

namespace ProjectIO
{

class ReserverGate;

class ProjectImplStandard : public ProjectImplInterface
{
public:
    // Status PS_INVALID, block size (0, 0, 0), cache bounds 0 and 80 % of the physical
    // memory; starts the I/O queue's worker and the pool's workers.
    ProjectImplStandard();
    // The close sequence (see above).
    ~ProjectImplStandard() override;

    // A new implementation with its self reference set and its memory budget set up: what
    // ProjectIO::Project() holds. When its last owner lets go on one of its own workers, it is
    // closed on a new thread instead.
    static std::shared_ptr<ProjectImplStandard> Create();

    // Names the project: its name and absolute folder, the blocks file folder / name + ".lvg",
    // the archive folder / name + ".lvm" and the metadata folder (GetMetadataFolder). In mask
    // mode the blocks file is folder / name and nothing else is set. Opens no file.
    void Open(const std::filesystem::path& folder, const std::string& projectName);
    // Keeps the opened blocks file. A project file (not a mask) is also locked for as long as
    // the implementation lives, so that other processes see it as opened
    // (WasProjectFileOpened). A file whose lock another process (or another implementation)
    // holds makes the project read-only: it writes nothing to the blocks file, and its close
    // removes its store instead of packing it, so that two holders never pack their stores
    // over each other's; OpenElsewhere tells who holds it.
    // REQUIRES: called before the project is shared.
    void SetBlocksFile(SB::FileHandle file);
    // Whether SetBlocksFile found the project file held elsewhere; holder is the process that
    // holds it, 0 when it could not be found.
    bool OpenElsewhere(int* holder = nullptr) const override { return m_fileHold.OpenElsewhere(holder); }
    bool IsTerminated() const override { return m_closingFlag.load(); }
    // The counters of rasters handed to AddBlock (each one compressed), of blocks handed to
    // AddEmptyBlock, and of records written (of both).
    void ResetBlockCounters();
    uint64_t GetBlocksAdded() const { return m_blocksAdded.load(); }
    uint64_t GetEmptyBlocksAdded() const { return m_emptyBlocksAdded.load(); }
    uint64_t GetBlocksWritten() const { return m_blocksWritten.load(); }
    // Stores block (t, p) as all zeros, as AddBlock would a zero raster (same checks, the same
    // record in the file) but without a raster: the record's payload is the encoding of a zero
    // block, made once per block size and shared by every empty block, so that an empty block
    // costs neither its voxels' memory nor their compression. The shared payload (LZ4 shrinks
    // zeros some 250-fold) is the project's own, like its index, and is not reserved on the
    // budget. The block is not cached.
    bool AddEmptyBlock(int t, int p);

    // --- ProjectImplInterface -------------------------------------------------------------------

    std::string GetProjectName() override { return m_projectName; }
    // A new budget whose update callback sets its limit to GetCacheSize() and whose purge
    // callback evicts a block; its limit starts at two thirds of the available physical
    // memory. Registers the pool as "LZ4 Compression" and the I/O queue as "Project IO" with
    // the profiler. Reservations taken earlier return to the budget they came from.
    void InitMemoryReservation() override;
    // Writes both headers at the start of the new blocks file (mask magic in mask mode), sizes
    // the block index for an octree of that height and frame count, sets PS_CONVERTING,
    // gives the pool one worker per hardware thread, renews the budget and starts "log.txt"
    // (not in mask mode, whose folder is the project's). Arguments that no index can hold
    // are reported and leave the status as it was; a file held open elsewhere is left as it
    // is.
    void Init(DataType dataType, Channels channels, glm::ivec3 blockSize, int frameCount, int pyramidHeight) override;
    // Lets every block already added reach the file, then stops the pool and the I/O queue
    // for good. Queued reads are dropped. Later AddBlock calls are refused. Idempotent.
    void Terminate() override;
    // Blocks until every block added so far is written, both queues are idle and every read
    // asked for so far has ended (its block cached, or dropped): a GetBlock after Wait finds
    // what an earlier GetBlock with load asked for, unless the budget evicted it meanwhile.
    void Wait() override;
    // Queues the raster for compression and appending; true when it was accepted. Refused
    // (false, reported) when its size or voxel type differ from the project's, when it is
    // invalid, when (t, p) is outside the project (in a conversion t must be below the frame
    // count; an opened project grows by whole frames), when the project cannot take blocks
    // (PS_INVALID, an interrupted file, a file with an embedded archive or full hash, which
    // an append would overwrite, a file held open elsewhere) or after Terminate. With `cache`
    // set the block is also kept in memory.
    bool AddBlock(Raster raster, int t, int p, MemoryReservation reservation, bool cache) override;
    using ProjectImplInterface::GetBlock;
    // Never waits (see above). Serves blocks in PS_VALID and PS_CONVERTING only.
    // stillWanted runs on the I/O thread before the read; false drops the read.
    Raster GetBlock(int t, int p, bool load, std::function<bool()> stillWanted) override;
    // Reads (t, p) on the calling thread; the block pays with `reservation` (topped up from
    // the project's budget when it is short). With `cache` the block is kept in memory and
    // stamped as used. An empty raster when the record cannot be read or decoded.
    Raster GetBlockSynchronous(int t, int p, MemoryReservation reservation, bool cache = true) override;
    // Waits for every block, empties the cache and appends the block index: PS_CONVERTING
    // becomes PS_CONVERSION_DONE. After a failed write no index is written and the status
    // becomes PS_CONVERSION_WAS_INTERRUPTED. In another status it only reports.
    void FinalizeConversion() override;
    // Evicts the block in memory with the smallest stamp, if any (the budget's purge step).
    void FreeBlock() override;
    void UpdateCacheSize() override;
    ProjectStatus GetStatus() override { return m_status.load(); }
    MemoryReserver GetReserver() override;
    int GetFrameCount() override;
    int GetPyramidHeight() override { return m_mainHeader.pyramidHeight; }
    int GetTreeK() override { return 8; }
    glm::ivec3 GetBlockSize() override { return m_mainHeader.blockSize; }
    // The file's 256-byte full hash; 256 zero bytes when the file has none.
    std::string GetProjectHash() override { return m_fullHash; }
    Channels GetChannelCount() override { return m_mainHeader.channels; }
    DataType GetDataType() override { return m_mainHeader.dataType; }
    std::filesystem::path GetPathToLvgFile() override { return m_pathToLvgFile; }
    // (available physical memory + the budget's bytes in use) * 80 / 100, lowered to the upper
    // bound and then raised to the lower bound.
    uint64_t GetCacheSize() override;
    void SetMinCacheSize(uint64_t bytes) override { m_minCacheSize.store(bytes); }
    void SetMaxCacheSize(uint64_t bytes) override { m_maxCacheSize.store(bytes); }
    uint64_t GetMaxCacheSize() override { return m_maxCacheSize.load(); }
    glm::mat4 GetSWCTransform() override;
    // The project-wide "voxelSize", (1, 1, 1) when missing or while the store is closed.
    glm::vec3 GetVoxelSize() override;
    // Reads and checks the headers and the block index of the opened blocks file and sets the
    // status: PS_VALID, PS_CONVERSION_WAS_INTERRUPTED (no index trailer) or PS_INVALID. Every
    // size and position read is checked against the file before it is used.
    void CreateIndex() override;
    // Empty while every block handed to AddBlock has been written (or is still on its way);
    // otherwise what failed first. Once set it stays.
    std::string GetWriteError() override;

    // --- Live acquisition: growing an opened project in place ---------------------------------

    // Gives a project without blocks its block layout with no frames, sizes the index for it
    // and rewrites the main header. False (nothing changed) for an implausible layout.
    bool SetLiveLayout(glm::ivec3 blockSize, int pyramidHeight, Channels channels, DataType dataType);
    // Sets the frame count and rewrites the main header.
    bool SetLiveFrameCount(int frameCount);
    // Makes time point t show the blocks of t - 1 without storing them again: the index grows
    // to t + 1 frames, every entry of t takes the file position of the same path in t - 1
    // (logged), and the frame count becomes t + 1. False when t < 1 or the index cannot grow.
    bool CopyPreviousTimepoint(int t);

    bool m_isMaskMode = false;

private:
    // Writes the main header at its place and returns to the file position it found.
    // REQUIRES: m_fileMutex held.
    void RewriteMainHeaderLocked();
    struct TaskToken;
    using TaskTokenPtr = std::shared_ptr<TaskToken>;

    // A token that counts one queued task until it ends (run or discarded); null after
    // Terminate began.
    TaskTokenPtr StartTask(bool write);
    void TaskEnded(bool write);
    void WaitForTasks(bool writesOnly);

    void ReadBlockTask(int t, int p, uint64_t offset, const std::function<bool()>& stillWanted,
                       const TaskTokenPtr& token);
    void DecompressBlock(BlockRecord record, int t, int p, MemoryReservation reservation,
                         MemoryReservation payloadReservation);
    void CompressBlock(Raster raster, int t, int p, MemoryReservation reservation, TaskTokenPtr token);
    // The checks of AddBlock and AddEmptyBlock: the status takes blocks, the file has no
    // trailing sections and is not held elsewhere (each failure reported).
    bool TakesBlocks(ProjectStatus status);
    // Admits (t, p) into the index, growing an opened project by whole frames, and counts the
    // write as a task; null (reported) when (t, p) is outside the project or it is closing.
    TaskTokenPtr AdmitBlock(int t, int p, ProjectStatus status);
    // Gives the record the payload of an empty block (size, encoding and the shared bytes);
    // false, with the write error set, when none can be made.
    bool EmptyPayload(BlockRecord& record);
    void WriteBlockTask(BlockRecord record, MemoryReservation reservation);

    // Read the record at offset, under the file lock, restoring the file position: its
    // header (checked to be the record of (t, p) in this project's encoding), then its
    // payload. Failures are reported.
    bool ReadRecordHeader(uint64_t offset, int t, int p, BlockRecord& record);
    bool ReadRecordPayload(uint64_t offset, BlockRecord& record);
    // Decodes a record into a raster of the block size and voxel type. Invalid when the
    // payload does not decode to exactly one block. The raster pays with `reservation`.
    Raster DecodeRecord(const BlockRecord& record, MemoryReservation& reservation);
    // Stores a decoded block in the cache unless it is there already; returns the cached one.
    // REQUIRES: the cache lock.
    Raster CacheBlockLocked(int64_t entry, const Raster& raster);
    // Evicts the block with the smallest stamp; false when no block is in memory.
    bool EvictOldest();
    // Reserves on the project's budget, evicting blocks first as far as the request needs.
    // No lock of the implementation may be held.
    MemoryReservation ReserveMakingRoom(uint64_t bytes);
    // Empties the cache and the heap; the released blocks are handed back to be destroyed
    // outside the lock. REQUIRES: the cache lock.
    void ClearCacheLocked(std::vector<Raster>& released);
    // Appends the block index at the end of the file; false when a write failed.
    // REQUIRES: the file lock.
    bool WriteIndexAtEndLocked();
    // The status check of the read operations (reported when it fails).
    bool ServesBlocks();
    void SetWriteError(const std::string& text);
    bool HasWriteError() const { return m_writeFailed.load(); }
    // Opens "log.txt" in the project folder to append to, as it is: a file of that name that
    // is a symbolic link, a pipe or a device is left alone, with a warning, and the project
    // then has no log. REQUIRES: the log lock.
    void OpenLogLocked();
    // Appends the text to the open log, if any. REQUIRES: the log lock.
    void WriteLogLocked(const std::string& text);
    // Removes the copy of an embedded metadata archive this open made, if any.
    void RemoveSessionArchive();
    // Appends a line to "log.txt", prefixed with the time in milliseconds.
    void LogLine(const std::string& text);
    bool LogIsOpen() const { return m_logIsOpen.load(); }
    // The I/O queue and the compression pool, started on first use (stopped at once when the
    // project has terminated).
    SerialTaskQueue& IoQueue();
    TaskManager& Pool();
    // The pool and the queue started so far (null where not); with seal, none starts later.
    std::pair<TaskManager*, SerialTaskQueue*> StartedWorkers(bool seal);
    Raster::DataType RasterType() const;
    // The data size of one block of this project.
    uint64_t BlockDataSize() const;

    std::string m_fullHash;
    bool m_indexRewritten = false; // guarded by m_fileMutex
    FirstHeader m_firstHeader;
    MainHeader m_mainHeader; // frameCount guarded by m_cacheMutex once shared
    std::filesystem::path m_pathToLvgFile;
    // The private folder holding this open's copy of an embedded metadata archive; empty
    // when the blocks file carries none.
    std::filesystem::path m_sessionArchiveFolder;
    SB::FileHandle m_file;
    ProjectFileHold m_fileHold;
    // The I/O thread and the compression workers start with the blocks file (or the first
    // task that needs them): a project that is only made, as the members of a volume project
    // waiting for a file are, starts no thread. Once the project terminated they are never
    // started. Guarded by m_workersMutex; never released before the destructor.
    std::unique_ptr<SerialTaskQueue> m_ioQueue;
    std::unique_ptr<TaskManager> m_pool;
    std::mutex m_workersMutex;
    bool m_workersSealed = false;
    BlockIndex m_index; // guarded by m_cacheMutex
    std::atomic<ProjectStatus> m_status{PS_INVALID};
    int64_t m_stampCounter = 0; // guarded by m_cacheMutex
    MinHeap m_evictionHeap;
    std::mutex m_cacheMutex;
    std::mutex m_fileMutex;
    std::mutex m_logMutex;
    AvailableMemoryGauge m_availableMemory;
    std::atomic<uint64_t> m_minCacheSize{0};
    std::atomic<uint64_t> m_maxCacheSize{0};
    int m_log = -1; // the descriptor of "log.txt"; guarded by m_logMutex
    std::atomic<bool> m_logIsOpen{false};

    mutable std::mutex m_reserverMutex;
    MemoryReserver m_reserver; // the handle is guarded by m_reserverMutex
    std::shared_ptr<ReserverGate> m_gate;

    // Task accounting: queued and running tasks (reads, decodes, compressions, writes) and
    // the writes among them; Terminate stops accepting work and waits for them.
    std::mutex m_taskMutex;
    std::condition_variable m_tasksChanged;
    int64_t m_tasksInFlight = 0;
    int64_t m_writesInFlight = 0;
    bool m_closing = false;
    std::atomic<bool> m_closingFlag{false}; // m_closing, readable without the task lock
    std::mutex m_terminateMutex;
    bool m_terminated = false; // guarded by m_terminateMutex

    std::atomic<bool> m_writeFailed{false};
    std::mutex m_writeErrorMutex;
    std::string m_writeError; // guarded by m_writeErrorMutex
    std::atomic<uint64_t> m_blocksAdded{0};
    std::atomic<uint64_t> m_emptyBlocksAdded{0};
    // The payload every empty block of this block size is written with (timepoint and path
    // unused), made on first use; guarded by m_emptyPayloadMutex.
    BlockRecord m_emptyPayload;
    uint64_t m_emptyPayloadBytes = 0;
    std::mutex m_emptyPayloadMutex;
    std::atomic<uint64_t> m_blocksWritten{0};
};

} // namespace ProjectIO
