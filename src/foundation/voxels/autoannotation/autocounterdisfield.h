#pragma once
// AutoCounterDisField is a volume project's automatic counter: it finds blob-like structures
// (cells, nuclei) in the region of interest and hands their centres to the project's
// counting-point manager as temporary points, which the user then reviews and commits.
//
// How: the region (the whole volume when the region manager's box is all zeros) is cut into
// tiles of at most 256 finest voxels per axis that never cross a block boundary. Each tile is
// analysed on the deepest octree brick that holds it and is resident for the shown frame (a
// coarser one otherwise, the root's with "autoCountUseLowRes"): a convolution, a distance
// field and hill climbers (foundation/voxels/imageprocessing/filters), whose end points are
// clustered into one centre per blob with the blob size "autoCountKernel" (physical units)
// as radius. Only bricks already on the GPU are read; the project file is never read. Where
// the context's renderer is a software rasteriser the three stages run as plain threaded loops
// on the processor (foundation/voxels/imageprocessing/filters/processorpasses.h), which give
// the programs' bytes and so the same points; elsewhere they run as compute programs.
//
// Two modes. Synchronous (async false): Run processes every tile at once on the calling thread
// and inserts each tile's clustered points as it goes. Asynchronous: Run queues one
// main-thread task per tile on the given task manager (the project serves one per update);
// each runs the GPU stages and queues the CPU climbers on a worker; the worker of the last
// tile clusters the points of all tiles together, and the result reaches the counting-point
// manager on the engine thread (the completion of that task). Either way the two draw flags
// of the manager are set at the end and GetProgress reports exactly 1 from then on (and below
// 1 until then). A region of zero size finishes at once with an empty list.
//
// Life: the project holds the counter until ResetAutoCounter; every queued task holds it too,
// so dropping it while work is queued never frees it under that work. The project's task
// manager is stopped before the project (and its octree and managers) goes.
//
// Thread safety: construction, Run and the tile's GPU stage on the thread that owns the GL
// context (the engine thread); the CPU stage on the task manager's workers; GetProgress and
// IsFinished from any thread. The point list and the tile counters are guarded by the
// counter's mutex; the started-tile counter and the finished flag are atomic.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

class ConvolutionFilter;
class CountingPointManager;
class DistanceFieldFilter;
class HillClimbers;
class OctreeDriver;
class Raster;
class TaskManager;
class VoxelGrid;
class VoxelProject;

class AutoCounterDisField : public std::enable_shared_from_this<AutoCounterDisField>
{
public:
    // One tile: a box of finest voxels, [start, end) per axis.
    struct Tile
    {
        glm::ivec3 start = glm::ivec3(0);
        glm::ivec3 end = glm::ivec3(0);
    };
    // Where a tile is analysed: the brick (null when none can be had), its node and depth,
    // how many finest voxels one brick voxel spans, the tile's minimum inside the brick, the
    // analysed size (a multiple of 4 per axis) and the tile's centre in scene units.
    struct Placement
    {
        VoxelGrid* brick = nullptr;
        int node = 0;
        int depth = 0;
        glm::vec3 levelScale = glm::vec3(1.0f);
        glm::ivec3 min = glm::ivec3(0);
        glm::ivec3 resultSize = glm::ivec3(0);
        glm::vec3 centre = glm::vec3(0.0f);
    };

    // project and pool (not owned) must outlive every task Run queues. threshold: the
    // normalised value a smoothed voxel must reach to belong to a blob.
    AutoCounterDisField(VoxelProject* project, TaskManager* pool, float threshold, bool async);
    virtual ~AutoCounterDisField();
    AutoCounterDisField(const AutoCounterDisField&) = delete;
    AutoCounterDisField& operator=(const AutoCounterDisField&) = delete;

    // Starts the count; returns when every tile is processed (synchronous) or queued.
    // A second call while one runs does nothing.
    virtual void Run();
    // (started tiles / tiles) x 0.2 + the climbers' progress x 0.8 while running, below 1;
    // exactly 1 once the points have been handed over.
    virtual float GetProgress() const;
    bool IsFinished() const { return m_finished.load(); }

    // The asynchronous tasks' bodies: the GPU stage of a tile (engine thread) and its CPU
    // stage (worker).
    void ProcessTile(const Tile& tile);
    void FilterPoints(std::shared_ptr<Raster> raster, glm::vec3 centre, glm::vec3 levelScale,
                      std::function<void()>& completion);

    // The [start, end) ranges of the tiles along one axis: a region of [start, end) voxels,
    // tiles of at most `length` voxels, each cut at the next multiple of `block`.
    static std::vector<std::pair<int, int>> AxisTiles(int start, int end, int length, int block);
    // The tiles of the region in visiting order (x outermost, then y, then z).
    std::vector<Tile> GetTiles() const;
    // The brick a tile is analysed on, as things stand now.
    Placement Place(const Tile& tile);

    int GetTileCount() const;
    // Whether the stages run on the processor (chosen at construction from the renderer).
    void SetPassesOnProcessor(bool onProcessor);
    bool GetPassesOnProcessor() const { return m_onProcessor; }
    float GetThreshold() const { return m_threshold; }
    bool GetOption() const { return m_async; }
    std::pair<glm::vec3, glm::vec3> GetRegion() const { return {m_boxMin, m_boxMax}; }
    glm::vec3 GetKernelSize() const { return m_kernelSize; }

private:
    std::vector<glm::vec3> AnalyseOnGpu(const Placement& where, bool climbOnGpu, std::shared_ptr<Raster>* tile);
    void Deliver(const std::vector<glm::vec3>& points);

    std::unique_ptr<ConvolutionFilter> m_convolution;
    std::unique_ptr<DistanceFieldFilter> m_distanceField;
    std::unique_ptr<HillClimbers> m_climbers;
    OctreeDriver* m_octree;
    CountingPointManager* m_countingPoints;
    TaskManager* m_pool;

    mutable std::mutex m_mutex;
    std::vector<glm::vec3> m_points;   // guarded by m_mutex
    std::atomic<int> m_tilesQueued{1}; // written under m_mutex
    int m_tilesFinished = 0;           // guarded by m_mutex
    std::atomic<int> m_tilesStarted{0};

    glm::vec3 m_boxMin = glm::vec3(0.0f);
    glm::vec3 m_boxMax = glm::vec3(0.0f);
    glm::ivec3 m_blockSize = glm::ivec3(0);
    glm::vec3 m_dimensions = glm::vec3(0.0f);
    glm::vec3 m_voxelSize = glm::vec3(1.0f);
    int m_height = 0;
    int m_k = 8;
    bool m_async;
    bool m_onProcessor = false;
    uint64_t m_startTime = 0;

    float m_threshold;
    glm::vec3 m_kernelSize = glm::vec3(1.0f);
    bool m_started = false;
    std::atomic<bool> m_finished{false};
};
