// The conversion driver: its handle, progress and memory queries, the block-wise conversion of
// a whole source (Start) or of one more frame (AddTimepoint), and the tasks that read leaves
// and halve eight children into their parent.

#include "foundation/voxels/conversiondriver.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

#include <glm/common.hpp>
#include <glm/vector_relational.hpp>

#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/conversiondriverstate.h"
#include "misc/systeminfo.h"
#include "profiler/profiler.h"
#include "foundation/voxels/sourcevoxelsize.h"
#include "projectfileio/projectio.h"
#include "projectfileio/projectiotypes.h"
#include "sbframework/framestats.h"
#include "sbframework/sbassert.h"
#include "sbframework/sblog.h"

namespace
{

// A project's block index holds fewer entries than this (ProjectIO::BlockIndex).
constexpr int64_t MaxProjectEntries = int64_t(1) << 30;

// The result is a worker count in ConfigurePool and a divisor in PaceBlocks, so it must not be 0,
// which the standard library may return when the count is unknown.
unsigned HardwareThreads()
{
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

std::string Vector(glm::ivec3 v)
{
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

} // namespace

// --- Shared helpers -------------------------------------------------------------------------------

int64_t ConversionDetail::ipow(int64_t base, int exp)
{
    // Squares the base once per bit of the exponent and multiplies it in where the bit is set.
    // ipow(8, 3): result 8, base 64, then result 512. An exponent of 0 gives 1.
    LVASSERT(exp >= 0, "Exponent of ipow must be > 0");
    int64_t result = 1;
    while (exp > 0)
    {
        if (exp & 1)
            result *= base;
        base *= base;
        exp >>= 1;
    }
    return result;
}

// Sums the levels 1 + 8 + 64 + ... as a geometric series. Height 0 gives 1 node, height 2 gives
// (512 - 1) / 7 = 73.
int64_t ConversionDetail::NodesPerFrame(int pyramidHeight)
{
    return (ipow(8, pyramidHeight + 1) - 1) / 7;
}

// Nodes are numbered level by level: the root is 0 and the children of p are 8p + 1 to 8p + 8.
// Path 10 passes first = 1 and stops at first = 9, so it is on level 2 with index 1. The position
// is counted in nodes of that level, not in voxels.
glm::ivec3 ConversionDetail::NodeGridPosition(int64_t path, int& level)
{
    // The index within the level, in octal, spells the children taken from the root.
    level = 0;
    int64_t first = 0;
    for (int64_t count = 1; path >= first + count; count *= 8)
    {
        first += count;
        ++level;
    }
    glm::ivec3 position(0);
    // The highest octal digit is the step nearest the root, so it comes first and is doubled once
    // for each level below it. Index 1 on level 2 has the digits 0 and 1, giving 2 * GetMask(0) +
    // GetMask(1).
    for (int digit = level - 1; digit >= 0; --digit)
        position = 2 * position + Raster::GetMask(static_cast<int>(((path - first) >> (3 * digit)) & 7));
    return position;
}

// --- State ----------------------------------------------------------------------------------------

ConversionDriver::State::State(bool majority) : m_pool(std::make_unique<TaskManager>()), m_majority(majority) {}

// The order matters: the worker thread runs Start, which queues into the pool and uses this state,
// so it is joined before anything is torn down. The pool goes last.
ConversionDriver::State::~State()
{
    if (m_worker && m_worker->joinable())
        m_worker->join();
    {
        std::lock_guard<std::mutex> lock(m_overhangMutex);
        m_overhang.clear();
    }
    m_worker.reset();
    m_pool.reset();
}

// Text and flag change under the same lock that Fail takes, so a failure is never left with only
// one of the two set.
void ConversionDriver::State::ClearFailure()
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    m_error.clear();
    m_failed.store(false);
}

// Called from several pool threads at once. The first message is kept, as later ones are often
// only its consequences; those still reach the log. The log is written outside the lock.
void ConversionDriver::State::Fail(const std::string& message)
{
    {
        std::lock_guard<std::mutex> lock(m_errorMutex);
        if (m_error.empty())
            m_error = message;
        m_failed.store(true);
    }
    Print(LOG_ERROR, "Conversion failed: %s", message.c_str());
}

std::string ConversionDriver::State::Error() const
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_error;
}

// Pool tasks and the worker thread run their steps through here, so that an exception becomes a
// recorded failure. One that left the function of a std::thread would end the process.
void ConversionDriver::State::Guarded(const std::string& what, const std::function<void()>& step)
{
    try
    {
        step();
    }
    catch (const std::exception& exception)
    {
        Fail(what + ": " + exception.what());
    }
    catch (...)
    {
        Fail(what + ": an unknown exception");
    }
}

// Returns false for any failure recorded so far, not just for a write error, so callers can use it
// as their single test for going on.
bool ConversionDriver::State::CheckWrites(ProjectIO::Project& output)
{
    const std::string writeError = output.GetWriteError();
    if (!writeError.empty())
        Fail("Writing the project failed: " + writeError);
    return !Failed();
}

bool ConversionDriver::State::CheckOutputWritable(ProjectIO::Project& output)
{
    if (output.IsClosed())
        Fail("The project to convert into is closed.");
    else if (output.IsReadOnly())
        Fail(ProjectIO::ReadOnlyReason(output) + ": nothing is written to it.");
    else
        return true;
    return false;
}

// fetch_add returns the value before the addition, hence the second units. Finished tasks reach at
// most 98 percent; 100 is stored by the operations themselves once nothing is running, since
// pollers take it as the end.
void ConversionDriver::State::AddWork(int units)
{
    const int32_t done = m_doneWork.fetch_add(units) + units;
    const int32_t total = m_totalWork.load();
    if (total > 0)
        m_percentage.store(static_cast<float>(done) * 98.0f / static_cast<float>(total));
}

// A grant smaller than the request counts as a refusal: it is recorded as a failure and an empty
// reservation is returned. Callers therefore test Failed() right after the call instead of looking
// at the reservation.
MemoryReservation ConversionDriver::State::Reserve(const MemoryReserver& reserver, uint64_t bytes, const char* purpose)
{
    MemoryReservation reservation = reserver.Reserve(bytes);
    if (reservation.GetSize() < bytes)
    {
        Fail("Not enough memory: the " + std::string(purpose) + " needs " + std::to_string(bytes) +
             " bytes, which the project's budget of " + std::to_string(reserver.GetLimit()) + " bytes cannot grant.");
        return MemoryReservation();
    }
    return reservation;
}

// Budget for one leaf. A block of 2,550,000 bytes takes 5,100,000 bytes with majority set and 2 *
// 2,560,000 + 32 = 5,120,032 without.
uint64_t ConversionDriver::State::LeafReservation(uint64_t blockBytes) const
{
    return m_majority.load() ? 2 * blockBytes : 2 * (blockBytes + blockBytes / 255) + 32;
}

// With an odd edge NodeTask lays all eight children side by side in one raster, which alone is
// eight blocks, so the factor rises from 3 to 10. For blocks of 1000 bytes with majority set that
// is 3008 against 10008 bytes. Keep this in step with what NodeTask allocates.
uint64_t ConversionDriver::State::NodeReservation(uint64_t blockBytes, glm::ivec3 blockSize) const
{
    const bool even = glm::all(glm::equal(blockSize % 2, glm::ivec3(0)));
    const uint64_t blocks = (even ? 3 : 10) * blockBytes;
    return m_majority.load() ? blocks + 8 : blocks + blockBytes / 255 + 32;
}

uint64_t ConversionDriver::State::LargestTask(uint64_t blockBytes, uint64_t planeBytes) const
{
    // A node task may top up a synchronous child read from the budget while it holds its
    // main reservation: the child's bytes and its compressed record.
    const uint64_t topUp = 2 * blockBytes + blockBytes / 255 + 64;
    // The budget has to let the most demanding single task through, or the conversion could not
    // advance even with one task at a time. A planeBytes of 0 drops the plane term.
    return std::max({LeafReservation(blockBytes), NodeReservation(blockBytes, m_blockSize) + topUp, 2 * planeBytes});
}

// Prepares the project's budget before any block is queued. Without a RAM limit it only raises the
// lower bound; with one, the limit becomes both bounds and floor is not used. Returns false, with
// the failure recorded and the budget untouched, when the limit is too small. With nothing held
// and a largest task of 5000 bytes, need is 5001: a limit of 5000 is refused and 5001 accepted.
bool ConversionDriver::State::RaiseCacheFloor(ProjectIO::Project& output, uint64_t floor, uint64_t heldBytes,
                                              uint64_t blockBytes, uint64_t planeBytes)
{
    // The budget grants a request while the bytes in use stay strictly below its limit.
    const uint64_t need = heldBytes + LargestTask(blockBytes, planeBytes) + 1;
    const uint64_t limit = m_ramLimit.load();
    if (limit == 0)
    {
        output.SetMinCacheSize(std::max(floor, need));
        return true;
    }
    if (need > limit)
    {
        constexpr double MiB = 1024.0 * 1024.0;
        char text[256];
        std::snprintf(text, sizeof(text),
                      "The RAM limit of %.1f MiB is below the %.1f MiB that one step of this conversion needs "
                      "(blocks of %.1f MiB%s).",
                      static_cast<double>(limit) / MiB, static_cast<double>(need) / MiB,
                      static_cast<double>(blockBytes) / MiB,
                      planeBytes > 0 ? (", planes of " + std::to_string(planeBytes >> 20) + " MiB").c_str() : "");
        Fail(text);
        return false;
    }
    output.SetMaxCacheSize(limit);
    output.SetMinCacheSize(limit);
    return true;
}

// The result is in voxels, not bytes. A limit of 480 MiB with 2 bytes per voxel gives 503,316,480
// / 96 = 5,242,880 voxels, unless the configured maximum is smaller. It is never below 1 when a
// limit is set.
uint64_t ConversionDriver::State::EffectiveMaxBlockSize() const
{
    const uint64_t maxBlock = m_maxBlockSize.load();
    const uint64_t limit = m_ramLimit.load();
    // Stays 0 until an operation has taken the value from its source, and it is used as a divisor
    // below.
    const uint64_t bytesPerVoxel = std::max<uint64_t>(m_bytesPerVoxel, 1);
    if (limit == 0)
        return maxBlock;
    // The divisor keeps the blocks a limit has always given, so that a limit lays a source out
    // as before; it was made for a node task of about twenty blocks. A node task now holds
    // about five (its block, a child read, a top-up), which leaves the room for the axes that
    // rounding up to a multiple of four enlarges: a source of one plane gets blocks four deep.
    return std::max<uint64_t>(1, std::min(maxBlock, limit / (2 * 24 * bytesPerVoxel)));
}

// An estimate from the source's size and the configured block maximum; the RAM limit plays no
// part. A source of 1000 voxels per axis and 1 byte each, with a maximum of 2,000,000 voxels, is
// halved three times to 125 per axis, which gives 24 * 1,953,125 = 46,875,000 bytes. A source that
// fits one block has no children to halve and counts three blocks.
uint64_t ConversionDriver::State::MinimalNeededRAM() const
{
    if (!m_input.Valid())
        return 0;
    const glm::ivec3 size = m_input.GetSize();
    uint64_t x = static_cast<uint64_t>(std::max(size.x, 0));
    uint64_t y = static_cast<uint64_t>(std::max(size.y, 0));
    uint64_t z = static_cast<uint64_t>(std::max(size.z, 0));
    const uint64_t maxBlock = m_maxBlockSize.load();
    int halvings = 0;
    while (x * y * z > maxBlock)
    {
        ++halvings;
        x /= 2;
        y /= 2;
        z /= 2;
    }
    const uint64_t bytes = x * y * z * m_input.GetBytesPerVoxel();
    return halvings > 0 ? 24 * bytes : 3 * bytes;
}

uint64_t ConversionDriver::State::FreeRAM() const
{
    // The callback is copied under the lock and called after it is released, so a slow callback
    // does not block SetFreeRAMSource, and one that calls it does not deadlock.
    std::function<uint64_t()> source;
    {
        std::lock_guard<std::mutex> lock(m_freeRamMutex);
        source = m_freeRamSource;
    }
    return source ? source() : GetMemoryStatus().availablePhysical;
}

void ConversionDriver::State::ConfigurePool()
{
    m_pool->SetWorkerCount(HardwareThreads());
    Profiler::Instance().RegisterThreadPool("ConversionDriver", m_pool->GetWorkerThreadIds());
}

// The task's completion callback is ignored: work counts as done when it returns. Whatever it
// captures must stay valid until the pool is idle.
void ConversionDriver::State::Queue(std::function<void()> work)
{
    m_pool->AddTask(
        std::make_unique<TaskManager::Task>([work = std::move(work)](TaskManager::CompletionFunction&) { work(); }));
}

// Without a limit nothing else stops Process from queueing a whole frame, so every
// HardwareThreads()-th call drains the pool and the project: with 8 threads at calls 8, 16, 24.
// The result of the wait is dropped because a failure stays in the state, where Process and the
// tasks test it.
void ConversionDriver::State::PaceBlocks(ProjectIO::Project output)
{
    // Under a RAM limit the budget itself holds the blocks back.
    if (m_ramLimit.load() == 0 && ++m_blocksQueued % static_cast<int64_t>(HardwareThreads()) == 0)
        WaitForPoolAndProject(output);
}

// The pool is drained first because its tasks are what hands blocks to the project; waiting for
// the project first would miss the blocks added afterwards. Once this returns true, the blocks
// queued before can be read back as children.
bool ConversionDriver::State::WaitForPoolAndProject(ProjectIO::Project& output)
{
    m_pool->WaitUntilIdle();
    output.Wait();
    return CheckWrites(output);
}

// The overhang is the number of voxels per axis by which a node's block reaches past the source,
// counted at the node's own resolution. The lock is needed because tasks record entries in
// parallel.
void ConversionDriver::State::SetOverhang(int path, glm::ivec3 overhang)
{
    std::lock_guard<std::mutex> lock(m_overhangMutex);
    m_overhang[path] = overhang;
}

// The entry stays in the map after the call. A path without an entry gets a zero one, which means
// no padding.
glm::ivec3 ConversionDriver::State::TakeOverhang(int path)
{
    std::lock_guard<std::mutex> lock(m_overhangMutex);
    return m_overhang.emplace(path, glm::ivec3(0)).first->second;
}

Raster::DataType ConversionDriver::State::SourceRasterType() const
{
    return ProjectIO::DataTypeAndChannelToRasterType(m_input.GetDataType(), m_input.GetChannelsCount());
}

// Rows are counted at a width rounded up to a multiple of four: a block of 5 x 4 x 4 voxels of 2
// bytes counts 8 * 4 * 4 * 2 = 256 bytes. This matters for AddTimepoint, whose block size comes
// from the project and not from ComputeBlockSize.
uint64_t ConversionDriver::State::BlockBytes() const
{
    const uint64_t width = (static_cast<uint64_t>(m_blockSize.x) + 3) & ~uint64_t(3);
    return width * static_cast<uint64_t>(m_blockSize.y) * static_cast<uint64_t>(m_blockSize.z) * m_bytesPerVoxel;
}

// Reads one block of the source and stores it as a leaf. offset is the block's first voxel in the
// source. With blocks of 64 and a source of 100 voxels on an axis, the leaf at offset 64 records
// an overhang of 64 + 64 - 100 = 28, which its parent's NodeTask uses. After a failure the tasks
// still queued return at once, so the pool drains quickly.
void ConversionDriver::State::LeafTask(DataProvider input, ProjectIO::Project output, int path, glm::ivec3 offset,
                                       int frame, int sourceFrame, bool keep)
{
    if (Failed())
        return;
    // Recorded for every leaf, so that an earlier operation's entry never outlives its source.
    SetOverhang(path, glm::max(glm::ivec3(0), m_blockSize + offset - m_inputSize));
    if (BeyondSource(path))
    {
        AddEmptyBlock(output, frame, path, 1);
        return;
    }
    // Reserved before the read, so the block's memory is within the budget before the source
    // allocates it.
    MemoryReservation reservation = Reserve(output.GetReserver(), LeafReservation(BlockBytes()), "block read");
    if (Failed())
        return;
    Raster raster = input.ReadBlock(offset, m_blockSize, sourceFrame);
    // The source must return the full block size even where the block crosses its edge, since the
    // project's blocks all have one size.
    if (!raster.Valid() || raster.GetSize() != m_blockSize || raster.GetDataType() != SourceRasterType())
    {
        Fail("The source gave no usable block at " + Vector(offset) + " of frame " + std::to_string(sourceFrame) + ".");
        return;
    }
    raster.AssignMemoryReservation(reservation);
    if (!output.AddBlock(raster, frame, path, reservation, keep))
    {
        Fail("The project refused block " + std::to_string(path) + " of frame " + std::to_string(frame) + ".");
        return;
    }
    AddWork(1);
}

// Builds an inner node from its eight children, which are read back from the project and not
// passed in memory. They must have been written before this runs; BuildInnerNodes sees to that
// with its barriers.
void ConversionDriver::State::NodeTask(ProjectIO::Project output, const NodeJob& job)
{
    if (Failed())
        return;
    const int firstChild = 8 * job.path + 1;
    if (job.checkChildRange)
    {
        for (int child = firstChild; child < firstChild + 8; ++child)
        {
            LVASSERT(child < m_nodesPerFrame, "Leaf %d out of bounds", child);
            if (child >= m_nodesPerFrame)
            {
                Fail("Block " + std::to_string(child) + " is outside the pyramid.");
                return;
            }
        }
    }
    // The overhang counts the children's voxels; the down-sampling limit counts the result's.
    // A result voxel averages when both of its samples on an axis hold data, so the padding
    // takes ceil(edge / 2) result positions. The node's own overhang counts a half-filled
    // voxel as data, which the next level expects (edge / 2).
    glm::ivec3 edge(0);
    // The largest overhang of the children counts on each axis. With blocks of 64 and a source of
    // 101 voxels the children give 27: this node passes 13 on, as 51 of its 64 voxels hold data,
    // while pass becomes 14 so that the half-filled voxel is treated as padding too.
    if (job.useOverhang)
    {
        for (int i = 0; i < 8; ++i)
            edge = glm::max(edge, TakeOverhang(firstChild + i));
        SetOverhang(job.path, edge / 2);
    }
    // Tested only after the node's overhang is recorded, because the parent needs that entry even
    // when this block is empty.
    if (job.knowsEmptyBlocks && BeyondSource(job.path))
    {
        AddEmptyBlock(output, job.frame, job.path, job.countWork ? 8 : 0);
        return;
    }

    MemoryReservation main = Reserve(output.GetReserver(), job.mainReservation, "halving of eight blocks");
    if (Failed())
        return;
    const glm::ivec3 childSize = output.GetBlockSize();
    const glm::ivec3 half = childSize / 2;
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(output.GetDataType(), output.GetChannelCount());
    // Each child is halved into its own octant of the block: with even block edges a result
    // voxel's eight samples all lie in one child, so this gives the bytes that halving the
    // eight children placed side by side gives, without holding them all. The padding limit
    // of the whole (its last `pass` result positions on each axis) falls on the upper
    // children; a lower child's limit lies half a block further out. Odd edges (a project
    // another program laid out) pair samples across children: those children are placed side
    // by side and halved together.
    const bool octants = glm::all(glm::equal(childSize % 2, glm::ivec3(0)));
    const glm::ivec3 pass = (edge + 1) / 2;
    // With even edges this is already the result block. Otherwise it is the side-by-side raster
    // with twice the edge, halved after the loop.
    Raster block = Raster::ConstructEmpty(type, octants ? childSize : 2 * childSize);
    if (!block.Valid())
    {
        LVASSERT(false, "Attempting to create block at path %d, but result was invalid!", job.path);
        Fail("Block " + std::to_string(job.path) + " of frame " + std::to_string(job.frame) +
             " could not be built from its children.");
        return;
    }
    block.AssignMemoryReservation(main);
    for (int i = 0; i < 8; ++i)
    {
        const int child = firstChild + i;
        // A child beyond the source is zeros, and so is its part of the block.
        if (job.knowsEmptyBlocks && BeyondSource(child))
            continue;
        const glm::ivec3 upper = Raster::GetMask(i);
        // One child at a time: the reservation for its bytes is drawn from the node's main one and
        // ends with each pass of the loop, so eight children never add up.
        MemoryReservation temporary = main.MakeAReservation(2 * job.blockBytes + 8);
        Raster r = output.GetBlockSynchronous(job.frame, child, temporary, false);
        LVASSERT(r.Valid(), "Block %d is not ready. Out of order processing", child);
        // The assertion above may be compiled out, so a missing child or one of another layout
        // also has to stop the node here.
        if (!r.Valid() || r.GetSize() != childSize || r.GetDataType() != type)
        {
            Fail("Block " + std::to_string(child) + " of frame " + std::to_string(job.frame) +
                 " could not be read back from the project.");
            return;
        }
        if (!octants)
        {
            block.Place(r, upper * childSize);
            continue;
        }
        // Trace for one axis with half = 32: a pass of 14 gives 14 for an upper child and 14 - 32
        // = -18 for a lower one, so no position of the lower octant is limited. A pass of 40
        // covers the whole upper octant and gives 8 for the lower one, together the last 40
        // positions of the block.
        r.DownSample2XInto(block, upper * half, pass - (1 - upper) * half, job.majority);
    }
    if (!octants)
    {
        // The halved raster is a new object that replaces the large one, so the reservation has to
        // be assigned again.
        block = block.DownSample2X(pass, job.majority);
        block.AssignMemoryReservation(main);
    }

    if (!output.AddBlock(block, job.frame, job.path, main, job.keep))
    {
        Fail("The project refused block " + std::to_string(job.path) + " of frame " + std::to_string(job.frame) + ".");
        return;
    }
    if (job.countWork)
        AddWork(8);
}

// Compares the node's first voxel, in source coordinates, with the source's size. A node above the
// leaves spans 2^(height - level) blocks per axis: at height 2 with blocks of 64, position 1 on
// level 1 starts at voxel 128 and is beyond a source of 100, while position 1 on level 2 starts at
// 64 and is not. One axis is enough; a node that is only partly outside does not count.
bool ConversionDriver::State::BeyondSource(int path) const
{
    int level = 0;
    const glm::ivec3 position = ConversionDetail::NodeGridPosition(path, level);
    const glm::ivec3 offset =
        position * m_blockSize * static_cast<int>(ConversionDetail::ipow(2, m_pyramidHeight - level));
    return glm::any(glm::greaterThanEqual(offset, m_inputSize));
}

// Needs neither a raster nor a reservation, so the empty part of the pyramid costs no budget. The
// work units are still added, or the percentage would lag for sources that fill little of their
// extent.
void ConversionDriver::State::AddEmptyBlock(ProjectIO::Project output, int frame, int path, int work)
{
    if (!output.AddEmptyBlock(frame, path))
    {
        Fail("The project refused block " + std::to_string(path) + " of frame " + std::to_string(frame) + ".");
        return;
    }
    if (work > 0)
        AddWork(work);
}

// Queues the inner nodes from the highest path down to the root. The frame's leaves must already
// be written. The root may still be running on return, so callers wait before finishing the
// project. Leaves of a next frame may overlap with it: overhangs depend on the path and not on the
// frame, so they rewrite the same values.
void ConversionDriver::State::BuildInnerNodes(ProjectIO::Project output, int frame, bool addTimepoint)
{
    const int h = m_pyramidHeight;
    if (h == 0)
        return;
    // At height 2 there are 73 nodes, so the inner ones are 0 to 8 and the deepest inner level
    // starts at path 1. Paths 8 to 1 are queued together and path 0 waits for them.
    const int lastInner = (m_nodesPerFrame - 1) / 8 - 1;
    const int deepestInnerFirst = static_cast<int>((ConversionDetail::ipow(8, h - 1) - 1) / 7);
    const auto isFirstOfLevel = [](int path)
    {
        for (int64_t first = 0, count = 1; first <= path; first += count, count *= 8)
        {
            if (first == path)
                return true;
        }
        return false;
    };

    NodeJob job;
    job.frame = frame;
    job.blockBytes = BlockBytes();
    job.mainReservation = NodeReservation(job.blockBytes, m_blockSize);
    // An added time point is built without majority, whatever the handle was set to.
    job.majority = addTimepoint ? false : m_majority.load();
    job.keep = addTimepoint;
    for (int path = lastInner; path >= 0; --path)
    {
        if (Failed())
            return;
        // path is the last node of its level when path + 1 starts the next one. Its children then
        // lie on the level queued just before, which has to be complete. The deepest inner level
        // needs no barrier, as the caller has already waited for the leaves.
        const bool highestOfItsLevel = isFirstOfLevel(path + 1);
        if ((highestOfItsLevel && path < deepestInnerFirst) || path == 0)
        {
            if (!WaitForPoolAndProject(output))
                return;
            Print(LOG_INFO, "Passing level barrier with path of %d.", path);
        }
        job.path = path;
        // job is captured by value because the loop goes on changing its path while earlier tasks
        // wait in the pool.
        Queue([this, output, job]
              { Guarded("Building block " + std::to_string(job.path), [&] { NodeTask(output, job); }); });
    }
}

// --- Handle ---------------------------------------------------------------------------------------

ConversionDriver::ConversionDriver(bool majority) : m_state(std::make_shared<State>(majority)) {}

// Copies share one state: source, project, progress and a running conversion are the same for
// every copy.
ConversionDriver::ConversionDriver(const ConversionDriver& other) : m_state(other.m_state) {}

ConversionDriver::ConversionDriver(const ConversionDriver& other, bool majority) : m_state(other.m_state)
{
    // Changes the shared state, so the setting also applies to other and to every further handle
    // on it.
    m_state->m_majority.store(majority);
}

ConversionDriver& ConversionDriver::operator=(const ConversionDriver& other)
{
    m_state = other.m_state;
    return *this;
}

ConversionDriver::~ConversionDriver() = default;

void ConversionDriver::SetInput(DataProvider input)
{
    m_state->m_input = std::move(input);
}

void ConversionDriver::SetOutput(ProjectIO::Project output)
{
    m_state->m_output = std::move(output);
}

ProjectIO::Project ConversionDriver::GetOutput() const
{
    return m_state->m_output;
}

float ConversionDriver::GetPercentage() const
{
    return m_state->m_percentage.load();
}

// Milliseconds to seconds, counted from the start time that StartAsynchronous and AddTimepoint
// store. The value keeps growing after the operation has ended.
float ConversionDriver::GetElapsedTime() const
{
    const int64_t elapsed = static_cast<int64_t>(GetTimeMilliseconds()) - m_state->m_startTime.load();
    return static_cast<float>(elapsed) * 0.001f;
}

float ConversionDriver::GetRemainingTime() const
{
    const float elapsed = GetElapsedTime();
    const float percentage = m_state->m_percentage.load();
    // Assumes steady progress: 10 s at 50 percent leave about 10 s. The small addend prevents a
    // division by zero at 0 percent, where the estimate is huge, and max catches the slightly
    // negative value it causes at 100 percent.
    return std::max(0.0f, elapsed / (percentage * 0.01f + 0.000001f) - elapsed);
}

std::string ConversionDriver::GetError() const
{
    return m_state->Error();
}

uint64_t ConversionDriver::GetMinimalNeededRAM() const
{
    return m_state->MinimalNeededRAM();
}

uint64_t ConversionDriver::GetMaxBlockSize() const
{
    return m_state->m_maxBlockSize.load();
}

// Takes effect with the next Start; AddTimepoint keeps the project's block size. 0 restores the
// default.
void ConversionDriver::SetMaxBlockSize(uint64_t voxels)
{
    m_state->m_maxBlockSize.store(voxels == 0 ? DefaultMaxBlockSize : voxels);
}

uint64_t ConversionDriver::GetFreeRAM() const
{
    return m_state->FreeRAM();
}

void ConversionDriver::SetFreeRAMSource(std::function<uint64_t()> source)
{
    std::lock_guard<std::mutex> lock(m_state->m_freeRamMutex);
    m_state->m_freeRamSource = std::move(source);
}

// Reports the project's current cache size, which can differ from the value given to SetRAMLimit.
// 0 means no source is set or the project is closed.
uint64_t ConversionDriver::GetRAMLimit() const
{
    if (!m_state->m_input.Valid() || m_state->m_output.IsClosed())
        return 0;
    return m_state->m_output.GetCacheSize();
}

// Does nothing until a valid source and an open project are set, so call it after SetInput and
// SetOutput. 0 lifts the driver's limit but leaves the project's upper bound as it is.
void ConversionDriver::SetRAMLimit(uint64_t bytes)
{
    if (!m_state->m_input.Valid() || m_state->m_output.IsClosed())
        return;
    m_state->m_ramLimit.store(bytes);
    m_state->m_output.SetMinCacheSize(bytes);
    if (bytes != 0)
        m_state->m_output.SetMaxCacheSize(bytes);
}

// Halves the source until one block fits the limit; the number of halvings is the pyramid height.
// 1000 x 600 x 1 with a limit of 200,000 voxels becomes 500 x 300 x 1 at height 1 and is returned
// as 500 x 300 x 4, so the final rounding can exceed the limit. An empty source gives a size of 0
// and height 0.
glm::ivec3 ConversionDriver::ComputeBlockSize(glm::ivec3 inputSize, uint64_t maxBlockVoxels, int& pyramidHeight)
{
    pyramidHeight = 0;
    if (glm::any(glm::lessThanEqual(inputSize, glm::ivec3(0))))
        return glm::ivec3(0);
    const uint64_t limit = std::max<uint64_t>(maxBlockVoxels, 1);
    glm::ivec3 size = inputSize;
    while (static_cast<uint64_t>(size.x) * static_cast<uint64_t>(size.y) * static_cast<uint64_t>(size.z) > limit)
    {
        ++pyramidHeight;
        // Rounds up, so that 2^height blocks per axis always cover the source: 5 becomes 3, and 2
        // * 3 >= 5. An axis of 1 stays 1, and as the limit is at least 1 the loop ends.
        size = size / 2 + size % 2;
    }
    return (size + 3) & ~3;
}

// --- Operations -----------------------------------------------------------------------------------

void ConversionDriver::Start()
{
    // Runs the whole conversion on the calling thread, with the pool doing the block work. For
    // each frame the leaves are written, then waited for, then the inner nodes are queued. Errors
    // do not leave this function; they are found through GetError.
    State& s = *m_state;
    s.ConfigurePool();
    s.ClearFailure();
    s.m_percentage.store(0.0f);
    s.m_doneWork.store(0);

    ProjectIO::Project output = s.m_output;
    s.Guarded("The conversion stopped",
              [&]
              {
                  if (!s.m_input.Valid())
                  {
                      s.Fail("No source was set.");
                      return;
                  }
                  if (!s.CheckOutputWritable(output))
                      return;
                  if (output.GetPathToLvgFile().empty())
                  {
                      s.Fail("No project was set to convert into.");
                      return;
                  }
                  s.m_inputSize = s.m_input.GetSize();
                  s.m_bytesPerVoxel = s.m_input.GetBytesPerVoxel();
                  const int frames = s.m_input.GetFrameCount();
                  if (glm::any(glm::lessThanEqual(s.m_inputSize, glm::ivec3(0))) || frames < 0)
                  {
                      s.Fail("The source has no voxels: its size is " + Vector(s.m_inputSize) + " with " +
                             std::to_string(frames) + " frames.");
                      return;
                  }
                  if (s.m_bytesPerVoxel == 0)
                  {
                      s.Fail("The source's voxel type is not supported.");
                      return;
                  }

                  int h = 0;
                  s.m_blockSize = ComputeBlockSize(s.m_inputSize, s.EffectiveMaxBlockSize(), h);
                  const int64_t nodes = ConversionDetail::NodesPerFrame(h);
                  // At height 9 a frame has 153,391,689 nodes, so 7 frames make 1,073,741,823
                  // entries and just fit, while 8 do not. The check also keeps the node count and
                  // the total work below within 32 bits.
                  if (h > 9 || nodes * std::max(frames, 1) >= MaxProjectEntries)
                  {
                      s.Fail("The source needs a pyramid of height " + std::to_string(h) +
                             ", more blocks than a "
                             "project holds.");
                      return;
                  }
                  s.m_pyramidHeight = h;
                  s.m_rootExtent = static_cast<int>(ConversionDetail::ipow(2, h)) * s.m_blockSize;
                  s.m_nodesPerFrame = static_cast<int32_t>(nodes);
                  // A leaf counts 1 unit and an inner node 8, as it reads eight blocks. At height
                  // 2 the 64 leaves and 9 inner nodes add 136 of the 137 units, which keeps the
                  // percentage just under 98.
                  s.m_totalWork.store(static_cast<int32_t>(frames * (2 * nodes - nodes / 8)));
                  // Done before Init, so a RAM limit that is too small is reported while the
                  // project is still uninitialised.
                  if (!s.RaiseCacheFloor(output, s.MinimalNeededRAM(), 0, s.BlockBytes(), 0))
                      return;

                  output.Init(s.m_input.GetDataType(), s.m_input.GetChannelsCount(), s.m_blockSize, frames, h);
                  // The state is also what Process looks at to decide which source frame to read,
                  // so no leaf may be queued without it.
                  if (output.GetStatus() != ProjectIO::PS_CONVERTING)
                  {
                      s.Fail("The project " + output.GetPathToLvgFile().string() + " could not be initialised.");
                      return;
                  }
                  // The project measures in its source's units, as the source's reader gives them.
                  glm::vec3 voxelSize(0.0f);
                  std::string voxelUnit;
                  if (GetSourceVoxelSize(s.m_input, voxelSize, voxelUnit))
                  {
                      output.SetVoxelSize(voxelSize);
                      if (!voxelUnit.empty())
                          output.SetVoxelUnit(voxelUnit);
                  }

                  const bool arbitraryReads = s.m_input.HasSupportOfArbitraryReads();
                  for (int frame = 0; frame < frames && !s.Failed(); ++frame)
                  {
                      if (arbitraryReads)
                          Process(0, 0, glm::ivec3(0), frame);
                      else
                          ProcessImagePlaneWise(frame);
                      // The inner nodes read their children back from the project, so the frame's
                      // leaves must be written before they are queued.
                      if (!s.WaitForPoolAndProject(output))
                          break;
                      s.BuildInnerNodes(output, frame, false);
                  }
                  // The last frame's root may still be in the pool, and it has to reach the
                  // project before the conversion is finished.
                  s.m_pool->WaitUntilIdle();
                  if (s.Failed())
                      return;
                  output.FinilizeConversion();
                  if (s.CheckWrites(output) && output.GetStatus() != ProjectIO::PS_CONVERSION_DONE)
                      s.Fail("The project " + output.GetPathToLvgFile().string() + " could not be finished.");
              });
    // Whatever happened, no task of this operation is left running.
    s.m_pool->WaitUntilIdle();
    // Set after a failure as well, so that pollers stop waiting. GetError tells the two endings
    // apart.
    s.m_percentage.store(100.0f);
}

void ConversionDriver::StartAsynchronous()
{
    State& s = *m_state;
    s.m_startTime.store(static_cast<int64_t>(GetTimeMilliseconds()));
    // Assigning over a joinable std::thread would end the process, so an earlier run is joined
    // first. The call blocks until that run is over.
    if (s.m_worker && s.m_worker->joinable())
        s.m_worker->join();
    // Pollers wait for 100: the end of an earlier run must not look like the end of this one.
    s.m_percentage.store(0.0f);
    s.ClearFailure();
    // The run works through a handle that does not own the state: the state's destruction
    // (when the caller's last handle goes) waits for the run instead, so that releasing every
    // handle also releases the project at once.
    ConversionDriver self(std::shared_ptr<State>(m_state.get(), [](State*) {}));
    // The lambda is mutable because captured copies are otherwise const and Start is not a const
    // method.
    s.m_worker = std::make_shared<std::thread>([self]() mutable { self.Start(); });
}

// Appends one frame to an existing project, on the calling thread. Blocks and pyramid height come
// from the project, so the source must match its voxel type and fit its extent; a smaller source
// is padded. Only this frame's nodes are built.
void ConversionDriver::AddTimepoint()
{
    State& s = *m_state;
    s.ConfigurePool();
    s.ClearFailure();
    s.m_startTime.store(static_cast<int64_t>(GetTimeMilliseconds()));
    s.m_percentage.store(0.0f);

    ProjectIO::Project output = s.m_output;
    s.Guarded("Adding the time point stopped",
              [&]
              {
                  if (!s.m_input.Valid())
                  {
                      s.Fail("No source was set.");
                      return;
                  }
                  if (!s.CheckOutputWritable(output))
                      return;
                  const ProjectIO::ProjectStatus status = output.GetStatus();
                  if (status != ProjectIO::PS_VALID && status != ProjectIO::PS_CONVERTING)
                  {
                      s.Fail("The project cannot take a time point in its state (" +
                             std::to_string(static_cast<int>(status)) + ").");
                      return;
                  }
                  if (output.GetDataType() != s.m_input.GetDataType() ||
                      output.GetChannelCount() != s.m_input.GetChannelsCount())
                  {
                      s.Fail("The source's voxels differ from the project's (element type or channel count).");
                      return;
                  }

                  s.m_blockSize = output.GetBlockSize();
                  s.m_pyramidHeight = output.GetPyramidHeight();
                  s.m_inputSize = s.m_input.GetSize();
                  s.m_bytesPerVoxel = s.m_input.GetBytesPerVoxel();
                  const int h = s.m_pyramidHeight;
                  if (h < 0 || h > 9 || glm::any(glm::lessThanEqual(s.m_blockSize, glm::ivec3(0))))
                  {
                      s.Fail("The project has no usable block layout.");
                      return;
                  }
                  s.m_rootExtent = static_cast<int>(ConversionDetail::ipow(2, h)) * s.m_blockSize;
                  s.m_nodesPerFrame = static_cast<int32_t>(ConversionDetail::NodesPerFrame(h));
                  // The extent is the block size times 2^height: blocks of 64 at height 2 take
                  // sources of up to 256 voxels per axis.
                  if (glm::any(glm::lessThanEqual(s.m_inputSize, glm::ivec3(0))) ||
                      glm::any(glm::greaterThan(s.m_inputSize, s.m_rootExtent)))
                  {
                      s.Fail("The source of size " + Vector(s.m_inputSize) + " does not fit the project's extent " +
                             Vector(s.m_rootExtent) + ".");
                      return;
                  }
                  const int32_t nodes = s.m_nodesPerFrame;
                  s.m_totalWork.store(2 * nodes - nodes / 8);
                  s.m_doneWork.store(0);
                  if (!s.RaiseCacheFloor(output, s.MinimalNeededRAM(), 0, s.BlockBytes(), 0))
                      return;

                  // The count before the addition is the index of the new frame, so it is read
                  // before any block is added.
                  const int frame = output.GetFrameCount();
                  if (s.m_input.HasSupportOfArbitraryReads())
                      Process(0, 0, glm::ivec3(0), frame);
                  else
                      ProcessImagePlaneWise(frame);
                  if (!s.WaitForPoolAndProject(output))
                      return;
                  s.BuildInnerNodes(output, frame, true);
                  s.WaitForPoolAndProject(output);
              });
    s.m_pool->WaitUntilIdle();
    s.m_percentage.store(100.0f);
}

// Walks the pyramid from the root and queues a LeafTask for each leaf; inner nodes only lead
// further down. offset is the node's first voxel in the source. Start the walk with path 0, depth
// 0 and a zero offset, after m_rootExtent and m_nodesPerFrame have been set.
void ConversionDriver::Process(int path, int depth, glm::ivec3 offset, int frame)
{
    State& s = *m_state;
    if (s.Failed())
        return;
    // The edge of a child in source voxels: with a root extent of 256 it is 128 at depth 0 and 64
    // at depth 1.
    const glm::ivec3 childExtent = s.m_rootExtent / static_cast<int>(ConversionDetail::ipow(2, depth + 1));
    // A node is a leaf when its first child would lie outside the frame's numbering. At height 2
    // path 8 has the children 65 to 72 and is an inner node, while path 9 would start at 73 and is
    // a leaf.
    if (8 * static_cast<int64_t>(path) + 1 < s.m_nodesPerFrame)
    {
        for (int i = 0; i < 8; ++i)
            Process(8 * path + 1 + i, depth + 1, offset + Raster::GetMask(i) * childExtent, frame);
        return;
    }
    // A project that is not being converted takes the source as its new frame: the source
    // holds that time point as its frame 0.
    const bool converting = s.m_output.GetStatus() == ProjectIO::PS_CONVERTING;
    const int sourceFrame = converting ? frame : 0;
    const bool keep = !converting;
    // Source and project are captured by value and the state as a plain pointer, which stays valid
    // because the state's destructor joins the worker and ends the pool first.
    s.Queue(
        [state = &s, input = s.m_input, output = s.m_output, path, offset, frame, sourceFrame, keep]
        {
            state->Guarded("Reading block " + std::to_string(path) + " of frame " + std::to_string(sourceFrame) +
                               " from the source",
                           [&] { state->LeafTask(input, output, path, offset, frame, sourceFrame, keep); });
        });
    // Leaves beyond the source read nothing and hold no block, so they do not count towards the
    // pauses.
    if (!s.BeyondSource(path))
        s.PaceBlocks(s.m_output);
}
