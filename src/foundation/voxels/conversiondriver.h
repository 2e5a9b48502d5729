#pragma once
// ConversionDriver turns a volume source (a DataProvider) into the blocks of a native project
// (a ProjectIO::Project). It chooses the block size and the height of the resolution pyramid,
// reads the finest level from the source (block by block when the source reads arbitrary
// boxes, else plane by plane into a slab as deep as one block, or as the source where it is
// thinner), builds every coarser level by halving eight neighbouring blocks into one (one
// child at a time, each into its part of the block), stays inside the project's RAM budget,
// runs the work on a private worker pool and reports progress, elapsed and remaining time.
//
// Blocks beyond the source: the octree halves all three axes at every level, so a flat or
// thin source (one plane, a slide) leaves most of its tree beyond it. A block whose first
// voxel lies outside the source on some axis holds zeros: it is stored as an empty block
// (Project::AddEmptyBlock, the same record a zero block gives) without asking the source,
// halving or compressing anything, and a node that reads its children skips those. Time and
// memory so follow the blocks that hold data, not the tree.
//
// Entry points: Start converts a whole source into a freshly created project; AddTimepoint
// appends the source as one more frame of an opened project; AddImageFragment writes a placed
// 2-D or 3-D fragment into an opened project and rebuilds the coarser blocks it touches.
//
// Pyramid paths number the nodes of one frame breadth first: root 0, children of n are
// 8n + 1 ... 8n + 8, child 8n + 1 + i taking the upper half along x, y, z for bits 0, 1, 2 of
// i. With pyramid height h there are N = (8^(h+1) - 1) / 7 nodes; the leaves (the finest
// level) are the paths (8^h - 1) / 7 ... N - 1.
//
// Outcome: every operation returns once it has ended, and GetPercentage is then 100. Whether
// it succeeded is told by GetError, empty on success: a source that throws or returns
// unusable blocks, a memory reservation the budget cannot grant, a block the project refuses,
// a block that cannot be read back, and a failed write of the project (its GetWriteError) each
// end the operation early with the first such failure recorded. A failed Start does not
// finish the project (FinilizeConversion is not called), so it closes without a block index
// and reopens as PS_CONVERSION_WAS_INTERRUPTED. There is no cancel.
//
// A driver is a handle: copies share one state (source, project, pool, progress, error).
//
// Thread safety: the getters (GetPercentage, GetElapsedTime, GetRemainingTime, GetError and
// the RAM queries) may be called from any thread at any time, also while an operation runs.
// Start, StartAsynchronous, AddTimepoint, AddImageFragment and the setters belong to one
// controlling thread at a time; do not change the source or project while an operation runs.
// The source is read from several workers at once, so it must allow concurrent reads.
// Destroying the last handle waits for an asynchronous run to end.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <glm/fwd.hpp>
#include <glm/vec3.hpp>

class DataProvider;
class Raster;

namespace ProjectIO
{
class Project;
}

// Orders block grid positions: x, then y, then z (lexicographic, signed).
struct comparator
{
    bool operator()(const glm::ivec3& a, const glm::ivec3& b) const
    {
        if (a.x != b.x)
            return a.x < b.x;
        if (a.y != b.y)
            return a.y < b.y;
        return a.z < b.z;
    }
};

// Leaf grid position -> pyramid path.
using PathTable = std::map<glm::ivec3, int32_t, comparator>;

// Fills the table with one entry per leaf of a tree of `nodeCount` nodes whose finest level is
// a grid of gridSize blocks per axis: called as FillTable(8, table, 0, 0, (0, 0, 0), N, 2^h).
// An existing entry is overwritten.
void FillTable(int childCount, PathTable& table, int path, int depth, glm::ivec3 position, int nodeCount, int gridSize);

// How the plane-wise path splits its slab along y (see ChoosePlaneWiseParts).
struct PlaneWiseParts
{
    int levels = 0;          // L: the slab is split into 2^L parts
    int rowsPerPart = 0;     // w: rows of one part (a whole number of block rows)
    uint64_t layerBytes = 0; // the layer figure of the last loop step, compared with the limit
    uint64_t limitBytes = 0; // the memory limit the layer was compared with
    bool fits = true;        // layerBytes < limitBytes
};

// Chooses the y-split of the slab: the limit is two thirds of the free memory left after the
// minimal need (0 when less is free, never wrapping), and the part height is halved while the
// layer does not fit, but never below one block row (at most `pyramidHeight` halvings). The
// result then tells whether the layer still does not fit (`fits` false); the conversion goes
// on with the smallest parts. The layer is as deep as blockSize.z: the slab's depth, which is
// the source's where the source is thinner than a block.
PlaneWiseParts ChoosePlaneWiseParts(uint64_t freeRam, uint64_t minimalNeed, glm::ivec3 rootExtent, glm::ivec3 blockSize,
                                    uint64_t bytesPerVoxel, int pyramidHeight);

class ConversionDriver
{
public:
    // Blocks hold at most this many voxels (before each axis is rounded up to a multiple of 4).
    static constexpr uint64_t DefaultMaxBlockSize = 67108864;

    // An idle driver: no source, a default project, progress 0, start time 0.
    explicit ConversionDriver(bool majority = false);
    // Shares the other driver's state; the shared majority flag is kept.
    ConversionDriver(const ConversionDriver& other);
    // Shares the other driver's state and sets the shared majority flag to `majority`.
    ConversionDriver(const ConversionDriver& other, bool majority);
    ConversionDriver& operator=(const ConversionDriver& other);
    ~ConversionDriver();

    // The source: its reader and its selection of channels.
    void SetInput(DataProvider input);
    // The project written. Start expects one created empty (ProjectIO::CreateProject);
    // AddTimepoint and AddImageFragment expect an opened project that holds blocks. A project
    // that is closed, or open in another process (read-only here), fails every operation at
    // once with the reason, and nothing is written.
    void SetOutput(ProjectIO::Project output);
    // The project set with SetOutput (a default one before), sharing its implementation.
    ProjectIO::Project GetOutput() const;

    // Converts the whole source, every frame, into the project and finishes it
    // (FinilizeConversion); runs on the calling thread. The voxel size and unit the source's
    // reader gives (GetSourceVoxelSize) are stored in the project.
    void Start();
    // Records the start time, waits for an earlier asynchronous run to end, sets the
    // percentage to 0 and runs Start on a new thread; returns at once. Poll GetPercentage
    // until it is 100.
    void StartAsynchronous();
    // Converts the source as one new frame of the opened project (its frame 0 when the project
    // is not being converted; the frame of the same number while it is).
    void AddTimepoint();
    // Writes the fragment, placed by the transform (fragment voxels to project voxels,
    // column-major), into the leaves of frame `frame` it overlaps and rebuilds their
    // ancestors. REQUIRES: the fragment's voxel type is the project's (else an error).
    void AddImageFragment(const Raster& fragment, const glm::mat4& transform, int frame);

    // Progress of the running (or last) operation in percent: at most 98 while it runs, 100
    // once it has ended, successfully or not.
    float GetPercentage() const;
    // Seconds since the operation's start time.
    float GetElapsedTime() const;
    // Seconds still expected from the elapsed time and the percentage; 0 once at 100.
    float GetRemainingTime() const;
    // Why the last operation failed; empty while it has not.
    std::string GetError() const;

    // A lower bound of the RAM the conversion of the source needs; 0 without a source.
    uint64_t GetMinimalNeededRAM() const;
    // The largest number of voxels of one block.
    uint64_t GetMaxBlockSize() const;
    // Lowers or raises the largest block (in voxels) that Start chooses; 0 restores the
    // default. Smaller blocks give taller pyramids for the same volume.
    void SetMaxBlockSize(uint64_t voxels);
    // The available physical memory (from the free-memory source).
    uint64_t GetFreeRAM() const;
    // Replaces where the driver learns the free physical memory (the plane-wise split reads
    // it); an empty function restores the system's figure.
    void SetFreeRAMSource(std::function<uint64_t()> source);
    // The project's cache budget; 0 without a source.
    uint64_t GetRAMLimit() const;
    // The RAM the conversion may use; nothing without a source (set the source first). The
    // project's budget is held at `bytes` (its lower and upper bound), Start chooses blocks
    // small enough that a node task takes at most half of it, the plane-wise path splits its
    // slab to fit beside the tasks, and an operation one of whose steps cannot fit (a plane
    // larger than half the limit, say) fails with an error saying so instead of exceeding
    // it. 0 ends the limit for later operations (the project's lower bound returns to 0; its
    // upper bound stays where the limit put it).
    void SetRAMLimit(uint64_t bytes);

    // The block size and pyramid height Start chooses for a source of that size: every axis is
    // halved (rounding up) while the block holds more than maxBlockVoxels voxels, then rounded
    // up to a multiple of 4.
    static glm::ivec3 ComputeBlockSize(glm::ivec3 inputSize, uint64_t maxBlockVoxels, int& pyramidHeight);

    struct State;

private:
    // A handle over the given state (the asynchronous run's, which does not own it).
    explicit ConversionDriver(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    // Queues the leaf tasks of the subtree at `path` in increasing path order.
    void Process(int path, int depth, glm::ivec3 offset, int frame);
    // Fills the finest level of frame `frame` from a source read one z-plane at a time.
    void ProcessImagePlaneWise(int frame);

    std::shared_ptr<State> m_state;
};
