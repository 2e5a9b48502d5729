#pragma once
// The shared state of a ConversionDriver and the steps its two sources (the block-wise
// conversion and the plane-wise and fragment paths) share: failure recording, budgeted
// reservations, progress, the overhang map and the node task that halves eight children into
// their parent. Internal to the conversion; not for other callers.
//
// Thread safety: the control thread (the caller of an operation, or the asynchronous worker)
// writes the geometry fields before it queues tasks and reads them after the pool is idle;
// tasks read them meanwhile. Progress, the failure flag and the majority flag are atomic; the
// error text and the overhang map have locks of their own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <glm/vec3.hpp>

#include "foundation/memorymanagement/memoryreservation.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "projectfileio/project.h"
#include "taskmanager/taskmanager.h"

class MemoryReserver;

struct ConversionDriver::State
{
    // What one node task does; the block-wise conversion, AddTimepoint and the fragments
    // differ in these points.
    struct NodeJob
    {
        int path = 0;
        int frame = 0;
        uint64_t blockBytes = 0;      // B
        uint64_t mainReservation = 0; // bytes of the task's main reservation
        bool checkChildRange = true;  // assert that the children are inside the tree
        bool useOverhang = true;      // read the children's overhang, record the node's
        bool majority = false;        // down-sampling rule
        bool keep = false;            // keep the block in the project's cache
        bool countWork = true;        // advance the work counter
        bool knowsEmptyBlocks = true; // nodes beyond the source are zeros (BeyondSource)
    };

    explicit State(bool majority);
    // Joins the asynchronous worker (waiting for its run to end), then stops the pool.
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // --- Outcome -----------------------------------------------------------------------------

    // Starts an operation: no failure recorded.
    void ClearFailure();
    // Records the first failure of the operation (later ones are only logged).
    void Fail(const std::string& message);
    bool Failed() const { return m_failed.load(); }
    // The recorded failure; empty while there is none.
    std::string Error() const;
    // Runs a step, turning an exception it throws into a failure named by `what`.
    void Guarded(const std::string& what, const std::function<void()>& step);
    // Fails when the project reports a failed write; returns whether nothing has failed.
    bool CheckWrites(ProjectIO::Project& output);
    // Fails, with the reason, when the output cannot be written at all: it was closed, or
    // another process holds it open (it is read-only here). Returns whether it can.
    bool CheckOutputWritable(ProjectIO::Project& output);

    // --- Progress and memory -----------------------------------------------------------------

    void AddWork(int units);
    void SetPercentage(float value) { m_percentage.store(value); }
    // A reservation of `bytes` on the budget; an empty one (and a failure) when the budget
    // cannot grant it.
    MemoryReservation Reserve(const MemoryReserver& reserver, uint64_t bytes, const char* purpose);
    uint64_t LeafReservation(uint64_t blockBytes) const;
    // The main reservation of a node task over blocks of that size: the block built, one child
    // read at a time and the record the block is compressed into; blocks of an odd edge are
    // built from all eight children side by side, eight blocks more.
    uint64_t NodeReservation(uint64_t blockBytes, glm::ivec3 blockSize) const;
    // The largest reservation one task of the operation takes (a node task with the top-up
    // of a child read, a leaf, or a plane read).
    uint64_t LargestTask(uint64_t blockBytes, uint64_t planeBytes) const;
    // Raises the project's lower bound of the cache budget to `floor`, and further to what
    // one task needs beside the bytes the control thread holds, so that every reservation
    // can be granted. Under a RAM limit the budget stays at the limit and the floor is not
    // raised: when one task beside the held bytes would not fit, the operation fails (false).
    bool RaiseCacheFloor(ProjectIO::Project& output, uint64_t floor, uint64_t heldBytes, uint64_t blockBytes,
                         uint64_t planeBytes);
    // The largest block (in voxels) Start chooses: the set maximum, lowered under a RAM limit
    // so that a node task takes at most half of it.
    uint64_t EffectiveMaxBlockSize() const;
    uint64_t MinimalNeededRAM() const;
    uint64_t FreeRAM() const;

    // --- Pool ----------------------------------------------------------------------------------

    // One worker per hardware thread, registered with the profiler as "ConversionDriver".
    void ConfigurePool();
    void Queue(std::function<void()> work);
    // Waits until the pool is idle, then for the project's pending writes; false on failure.
    bool WaitForPoolAndProject(ProjectIO::Project& output);
    // Without a RAM limit: counts a block queued to be read or cut and, after one per worker,
    // waits for them and for the project to have written them. The project's compression
    // takes what it is handed without waiting, and a budget as large as free memory would
    // let a whole level of blocks wait there (the finest level of a plane, four times its
    // voxels in blocks four planes deep).
    void PaceBlocks(ProjectIO::Project output);

    // --- Overhang ------------------------------------------------------------------------------

    void SetOverhang(int path, glm::ivec3 overhang);
    // The entry of a path, inserting (0, 0, 0) when it has none.
    glm::ivec3 TakeOverhang(int path);

    // --- Tasks ---------------------------------------------------------------------------------

    // Whether the node's block lies wholly beyond the source: its first voxel is outside the
    // source on some axis (with the geometry of the running operation). Such a block is
    // known to be zeros without reading, halving or compressing anything.
    bool BeyondSource(int path) const;
    // Adds block (frame, path) as an empty block and counts `work` units.
    void AddEmptyBlock(ProjectIO::Project output, int frame, int path, int work);
    // Reads the leaf at `offset` from the source and adds it as block (frame, path); a leaf
    // beyond the source is added empty without asking the source.
    void LeafTask(DataProvider input, ProjectIO::Project output, int path, glm::ivec3 offset, int frame,
                  int sourceFrame, bool keep);
    // Reads the node's children back from the project one at a time, halves each into its
    // part of the node's block and adds the block; children beyond the source are not read,
    // and a node beyond the source is added empty.
    void NodeTask(ProjectIO::Project output, const NodeJob& job);
    // Queues the node tasks of a frame, deepest level first, passing a level barrier before
    // every inner level but the deepest and before the root.
    void BuildInnerNodes(ProjectIO::Project output, int frame, bool addTimepoint);

    // The raster type of the source's voxels.
    Raster::DataType SourceRasterType() const;
    // Bytes of one block of m_blockSize: rows rounded to 4 voxels, times bytes per voxel.
    uint64_t BlockBytes() const;

    DataProvider m_input;
    ProjectIO::Project m_output;
    std::unique_ptr<TaskManager> m_pool;
    glm::ivec3 m_blockSize = glm::ivec3(0);
    glm::ivec3 m_inputSize = glm::ivec3(0);
    glm::ivec3 m_rootExtent = glm::ivec3(0);
    int32_t m_pyramidHeight = 0;
    int32_t m_nodesPerFrame = 0;
    std::shared_ptr<std::thread> m_worker;
    std::atomic<int32_t> m_totalWork{0};
    std::atomic<int32_t> m_doneWork{0};
    std::atomic<float> m_percentage{0.0f};
    std::atomic<int64_t> m_startTime{0};
    std::map<int32_t, glm::ivec3> m_overhang; // guarded by m_overhangMutex
    std::atomic<bool> m_majority{false};
    int64_t m_blocksQueued = 0; // the control thread's count for PaceBlocks

    // The source's bytes per voxel for the running operation.
    uint64_t m_bytesPerVoxel = 0;
    std::atomic<uint64_t> m_maxBlockSize{ConversionDriver::DefaultMaxBlockSize};
    // The RAM the conversion may use (SetRAMLimit); 0: no limit, the budget follows the
    // machine's free memory.
    std::atomic<uint64_t> m_ramLimit{0};
    std::function<uint64_t()> m_freeRamSource; // guarded by m_freeRamMutex
    mutable std::mutex m_freeRamMutex;

private:
    std::mutex m_overhangMutex;
    std::atomic<bool> m_failed{false};
    mutable std::mutex m_errorMutex;
    std::string m_error; // guarded by m_errorMutex
};

namespace ConversionDetail
{
// base^exp by repeated squaring; a negative exponent is reported and gives 1.
int64_t ipow(int64_t base, int exp);
// (8^(h+1) - 1) / 7, the node count of one frame of height h.
int64_t NodesPerFrame(int pyramidHeight);
// The level of a pyramid path (0 for the root) and its block position on that level.
glm::ivec3 NodeGridPosition(int64_t path, int& level);
} // namespace ConversionDetail
