/*
 * Finds point-like spots in the voxel octree and hands them over as temporary counting points. The
 * search box is cut into tiles, each tile is matched to an octree brick, and a convolution pass
 * followed by a distance field pass turns that brick's voxels into a raster from which the
 * climbers derive points. Run either does all of this in place, or queues main thread tasks for
 * the passes, each of which queues a pool task for the climbing. The pool tasks share a point list
 * and a finished count under one mutex, and the last to finish clusters the whole list and passes
 * it to Deliver.
 */
#include "foundation/voxels/autoannotation/autocounterdisfield.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <glm/common.hpp>
#include <glm/vector_relational.hpp>

#include "configsettings/configmanager.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/imageprocessing/filters/convolutionfilter.h"
#include "foundation/voxels/imageprocessing/filters/distancefieldfilter.h"
#include "foundation/voxels/imageprocessing/filters/hillclimbers.h"
#include "foundation/voxels/imageprocessing/filters/processorpasses.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/voxelgrid.h"
#include "projectfileio/project.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sblog.h"
#include "taskmanager/taskmanager.h"

namespace
{

constexpr int MAX_TILE = 256;

uint64_t NowMicroseconds()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// The largest float below 1: a running count never reports itself complete.
constexpr float BELOW_ONE = 0.99999994f;

} // namespace

// Reads the volume's layout and settings once, so later changes to them do not reach this object.
// The start time is taken here too, so the time logged by Deliver includes any wait before Run.
AutoCounterDisField::AutoCounterDisField(VoxelProject* project, TaskManager* pool, float threshold, bool async)
    : m_octree(project->GetOctree()),
      m_countingPoints(project->GetCountingPointManager()),
      m_pool(pool),
      m_async(async),
      m_startTime(NowMicroseconds()),
      m_threshold(threshold)
{
    ProjectIO::Project file = project->GetProjectFile();
    m_blockSize = file.GetBlockSize();
    m_dimensions = file.GetProjectDimensions();
    m_voxelSize = file.GetVoxelSize();
    m_height = file.GetPyramidHeight();
    // Any stored value other than 4 is treated as 8 children per node.
    m_k = file.GetTreeK() == 4 ? 4 : 8;

    const ROIManager* roi = project->GetROIManager();
    if (roi != nullptr)
    {
        m_boxMin = roi->GetMin();
        m_boxMax = roi->GetMax();
    }
    // Both corners exactly zero counts as no region set, and the search then covers the whole
    // volume, which is centred on the origin.
    if (m_boxMin == glm::vec3(0.0f) && m_boxMax == glm::vec3(0.0f))
    {
        m_boxMin = -m_dimensions * 0.5f;
        m_boxMax = m_dimensions * 0.5f;
    }

    // The kernel setting is divided by the voxel size to get voxels per axis, with a minimum of
    // one. A kernel of 10 with voxels of 0.5, 0.5 and 20 gives 20, 20 and 1.
    const float kernel = ConfigManager::GetFloatVariable("autoCountKernel");
    for (int axis = 0; axis < 3; ++axis)
        m_kernelSize[axis] = m_voxelSize[axis] > 0.0f ? std::max(1.0f, kernel / m_voxelSize[axis]) : 1.0f;
    m_convolution = std::make_unique<ConvolutionFilter>(threshold);
    m_convolution->SetKernelSize(m_kernelSize.x, m_kernelSize.y, m_kernelSize.z);
    m_convolution->SetChannel(ConfigManager::GetIntVariable("autoCountChn"));
    m_distanceField = std::make_unique<DistanceFieldFilter>(m_voxelSize, threshold);
    m_climbers = std::make_unique<HillClimbers>(m_voxelSize, m_kernelSize);
    SetPassesOnProcessor(ProcessorPasses::SoftwareRenderer());
}

// The three filters are switched together, since each works on what the one before it produced.
void AutoCounterDisField::SetPassesOnProcessor(bool onProcessor)
{
    m_onProcessor = onProcessor;
    m_convolution->SetOnProcessor(onProcessor);
    m_distanceField->SetOnProcessor(onProcessor);
    m_climbers->SetOnProcessor(onProcessor);
}

AutoCounterDisField::~AutoCounterDisField() = default;

// Cuts the half-open range from start to end into pieces of at most length that also stop at block
// borders. With start 100, end 600, length 256 and block 256 the pieces are 100-256, 256-512 and
// 512-600. Start must not be negative, because the division rounds towards zero; GetTiles clamps
// it.
std::vector<std::pair<int, int>> AutoCounterDisField::AxisTiles(int start, int end, int length, int block)
{
    std::vector<std::pair<int, int>> tiles;
    if (length <= 0)
        return tiles;
    for (int s = start; s < end;)
    {
        int e = std::min(s + length, end);
        // A tile stays inside one block, so that it has a brick of the finest level.
        if (block > 0)
            e = std::min(e, (s / block + 1) * block);
        tiles.emplace_back(s, e);
        s = e;
    }
    return tiles;
}

// Turns the search box into finest-level voxel indices and returns every combination of the three
// axes' pieces. An axis with an empty range, or a voxel size that is not positive, leaves no tiles
// at all.
std::vector<AutoCounterDisField::Tile> AutoCounterDisField::GetTiles() const
{
    std::vector<std::pair<int, int>> axes[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        if (!(m_voxelSize[axis] > 0.0f))
            return {};
        const int total = m_blockSize[axis] << std::clamp(m_height, 0, 20);
        const float half = m_dimensions[axis] * 0.5f;
        // Adding half the dimension moves the origin from the volume's centre to its corner. With
        // dimension 100 and voxel size 0.5, a box from -10 to 10 becomes voxels 80 to 120.
        const int start = std::clamp(int((m_boxMin[axis] + half) / m_voxelSize[axis]), 0, total);
        const int end = std::clamp(int((m_boxMax[axis] + half) / m_voxelSize[axis]), 0, total);
        axes[axis] = AxisTiles(start, end, std::min(end - start, MAX_TILE), m_blockSize[axis]);
    }
    std::vector<Tile> tiles;
    for (const auto& [x0, x1] : axes[0])
        for (const auto& [y0, y1] : axes[1])
            for (const auto& [z0, z1] : axes[2])
                tiles.push_back({glm::ivec3(x0, y0, z0), glm::ivec3(x1, y1, z1)});
    return tiles;
}

int AutoCounterDisField::GetTileCount() const
{
    return int(GetTiles().size());
}

// Walks down from the root to the deepest node that holds the whole tile, then back up to a brick
// that is loaded, and expresses the tile in that brick's own voxels.
AutoCounterDisField::Placement AutoCounterDisField::Place(const Tile& tile)
{
    struct Node
    {
        int id;
        glm::ivec3 min;
        glm::ivec3 size;
    };
    const int height = std::clamp(m_height, 0, 20);
    std::vector<Node> chain{{0, glm::ivec3(0), m_blockSize * (1 << height)}};
    for (int depth = 0; depth < height; ++depth)
    {
        const Node& node = chain.back();
        bool entered = false;
        for (int j = 0; j < m_k && !entered; ++j)
        {
            // Bit 0 of the child number picks the upper half in x, bit 1 in y and bit 2 in z. With
            // four children z is never split.
            const glm::ivec3 upper((j & 1) != 0, (j & 2) != 0, m_k == 8 && (j & 4) != 0);
            glm::ivec3 size = node.size / 2;
            if (m_k == 4)
                size.z = node.size.z;
            const glm::ivec3 min = node.min + upper * size;
            if (glm::all(glm::lessThanEqual(min, tile.start)) && glm::all(glm::lessThanEqual(tile.end, min + size)))
            {
                // Children of node n are numbered from n * k + 1, so with k = 8 the root has 1 to
                // 8 and node 1 has 9 to 16. The push may move the chain's storage, so node must
                // not be read after it.
                chain.push_back({node.id * m_k + 1 + j, min, size});
                entered = true;
            }
        }
        if (!entered)
            break;
    }
    // A coarser brick stands in for one that is not on the GPU for the shown frame; with
    // "autoCountUseLowRes" the root's stands in for all.
    const bool lowRes = ConfigManager::GetBoolVariable("autoCountUseLowRes");
    size_t depth = chain.size() - 1;
    // The root is accepted without asking whether it is loaded, so the walk always ends.
    while (depth > 0 && (lowRes || !m_octree->IsLoaded(chain[depth].id)))
        --depth;

    Placement where;
    where.node = chain[depth].id;
    where.depth = int(depth);
    where.brick = where.node < m_octree->GetNodeCount() ? m_octree->GetNodeByID(where.node) : nullptr;
    // Finest voxels per brick voxel: height 3 and depth 1 give 4.
    const float scale = float(1 << (height - int(depth)));
    where.levelScale = glm::vec3(scale, scale, m_k == 8 ? scale : 1.0f);
    glm::ivec3 low, high;
    // With scale 4 and a node starting at 0, a tile from 256 to 356 becomes 64 to 89. Its size of
    // 25 is then rounded up to 28, the next multiple of four.
    for (int axis = 0; axis < 3; ++axis)
    {
        low[axis] = int(std::lround(double(tile.start[axis] - chain[depth].min[axis]) / where.levelScale[axis]));
        high[axis] = int(std::lround(double(tile.end[axis] - chain[depth].min[axis]) / where.levelScale[axis]));
    }
    where.min = low;
    where.resultSize = (glm::max(high - low, glm::ivec3(1)) + 3) / 4 * 4;
    const glm::vec3 boxMin = m_voxelSize * glm::vec3(tile.start) - m_dimensions * 0.5f;
    const glm::vec3 boxMax = m_voxelSize * glm::vec3(tile.end) - m_dimensions * 0.5f;
    where.centre = (boxMin + boxMax) * 0.5f;
    return where;
}

// Runs both passes on one tile. The raster goes out through tile if that is given, and points are
// returned only when climbOnGpu is set. Without a brick it returns early and leaves tile
// untouched, so the caller must initialise it.
std::vector<glm::vec3> AutoCounterDisField::AnalyseOnGpu(const Placement& where, bool climbOnGpu,
                                                         std::shared_ptr<Raster>* tile)
{
    if (where.brick == nullptr)
        return {};
    auto grid = std::make_shared<VoxelGrid>();
    grid->Create();
    m_convolution->SetTile(where.min, where.resultSize, where.levelScale);
    m_convolution->SetInputGrid(where.brick);
    m_convolution->SetOutputGrid(grid);
    std::shared_ptr<Raster> raster = m_convolution->Process();
    if (raster != nullptr)
    {
        m_distanceField->SetGrid(grid);
        m_distanceField->SetInput(raster);
        raster = m_distanceField->Process();
    }
    m_convolution->ReleaseResources();
    m_distanceField->ReleaseResources();
    if (tile != nullptr)
        *tile = raster;
    if (!climbOnGpu || raster == nullptr)
        return {};
    m_climbers->SetInput(grid, raster, where.centre, where.levelScale);
    return m_climbers->Run();
}

// Works once per object; later calls return at once. The async path needs the object to be owned
// by a shared_ptr, because the tasks hold one to keep it alive.
void AutoCounterDisField::Run()
{
    if (m_started)
        return;
    m_started = true;
    const std::vector<Tile> tiles = GetTiles();
    {
        // The counts are set before any task is queued, since FilterPoints compares against them
        // to recognise the last tile.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_points.clear();
        m_tilesQueued = int(tiles.size());
        m_tilesFinished = 0;
    }
    m_tilesStarted = 0;
    if (tiles.empty())
    {
        // Delivering nothing still marks the run finished, so progress reaches 1.
        Deliver({});
        return;
    }
    if (!m_async)
    {
        for (const Tile& tile : tiles)
        {
            ++m_tilesStarted;
            const std::vector<glm::vec3> points = AnalyseOnGpu(Place(tile), true, nullptr);
            // Here points are handed over tile by tile, so the closing Deliver gets an empty list.
            m_countingPoints->InsertTempPoints(points, {m_boxMin, m_boxMax});
        }
        Deliver({});
        return;
    }
    std::shared_ptr<AutoCounterDisField> self = shared_from_this();
    for (const Tile& tile : tiles)
        m_pool->AddMainThreadTask([self, tile] { self->ProcessTile(tile); });
}

void AutoCounterDisField::ProcessTile(const Tile& tile)
{
    // The brick is chosen now, among the bricks on the GPU at this frame.
    const Placement where = Place(tile);
    std::shared_ptr<Raster> raster;
    AnalyseOnGpu(where, false, &raster);
    std::shared_ptr<AutoCounterDisField> self = shared_from_this();
    const glm::vec3 centre = where.centre, levelScale = where.levelScale;
    // Queued even when the raster is null, because every tile has to be counted as finished before
    // the result can be delivered.
    m_pool->AddTask(std::make_unique<TaskManager::Task>(
        [self, raster, centre, levelScale](TaskManager::CompletionFunction& completion)
        { self->FilterPoints(raster, centre, levelScale, completion); }));
}

void AutoCounterDisField::FilterPoints(std::shared_ptr<Raster> raster, glm::vec3 centre, glm::vec3 levelScale,
                                       std::function<void()>& completion)
{
    ++m_tilesStarted;
    std::vector<glm::vec3> points;
    if (raster != nullptr)
        points = m_climbers->RunOnCpu(*raster, centre, levelScale);
    // Climbing is done before the lock is taken, so tiles do not wait for each other's climb.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_points.insert(m_points.end(), points.begin(), points.end());
    // Just one task sees the counts match: with three tiles the first two return here and the
    // third goes on, leaving completion unset for the others.
    if (++m_tilesFinished != m_tilesQueued)
        return;
    Print(LOG_INFO, "%d points before filtering", int(m_points.size()));
    std::vector<glm::vec3> centres = m_climbers->ClusterPoints(m_points);
    Print(LOG_INFO, "%d points after filtering", int(centres.size()));
    // The counting points belong to the engine thread: the result is handed over there.
    std::shared_ptr<AutoCounterDisField> self = shared_from_this();
    completion = [self, centres = std::move(centres)] { self->Deliver(centres); };
}

void AutoCounterDisField::Deliver(const std::vector<glm::vec3>& points)
{
    m_countingPoints->InsertTempPoints(points, {m_boxMin, m_boxMax});
    m_countingPoints->SetDrawTempPoints(true);
    m_countingPoints->SetDrawLastTempPoints(true);
    Print(LOG_INFO, "---------------------- time = %.2f s", double(NowMicroseconds() - m_startTime) * 0.000001);
    // Set last, so that a progress of 1 means the points have been inserted.
    m_finished = true;
}

// Started tiles weigh a fifth and the climbers' own progress four fifths. With 5 of 10 tiles
// started and the climbers at 0.25 the result is 0.1 + 0.2 = 0.3. It stays below 1 until Deliver
// has run.
float AutoCounterDisField::GetProgress() const
{
    if (m_finished.load())
        return 1.0f;
    const int queued = m_tilesQueued.load();
    const float tiles = queued > 0 ? float(m_tilesStarted.load()) / float(queued) : 0.0f;
    return std::min(BELOW_ONE, 0.2f * std::min(tiles, 1.0f) + 0.8f * m_climbers->GetProgress());
}
