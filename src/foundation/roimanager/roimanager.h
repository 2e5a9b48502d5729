#pragma once
// ROIManager keeps one project's region of interest and its masks. Every project builds one
// (ROIManager(core, attached)); the volume project binds it to its octree driver and dense
// renderer when it opens its file (SetOctreeDriver, SetVolumeRenderer, InjectDB).
//
// The box: an axis-aligned box in the project's model coordinates (physical units, origin at
// the volume's centre; the space of the project's bounding box). Users draw it (SetRoiBB), drag
// its corners and edges (DragCorner, DragEdge, after HighlightCorner/HighlightEdge), and the
// octree driver shrinks it to what the GPU cache holds at a pinned level
// (LimitRoiForFixedResolutionLevel). Every corner is clamped into the project's bounding box.
// While shown it restricts what the octree driver loads and draws and where the dense
// renderer paints masks; Update draws it (wire box, handles, optional dimension labels),
// publishes it to the room (SetPerformRoi) and takes over a box received from the room.
// Corner i takes the maximum x when i & 4, y when i & 2, z when i & 1; the twelve edges are the
// corner pairs of kEdges.
//
// Stored regions: numbered boxes kept in the project store under "roiMeta::<id>" (28 bytes:
// id, minimum and maximum corner in voxel units, the model corners divided by "voxelSize"),
// with their mask raster under "roiMask::<id>" (docs/region-records.md). Ids above 0 are
// ordinary regions, ids below 0 overlapping-mask regions; the list is kept in region order
// (1, 2, 3 ... then -1, -2 ...). SaveRoiMeta stores the box as a new region, SelectRoiByID
// loads a region's box and mask into the renderer and locks the box, EraseROI forgets one.
//
// Masks: the current mask id, the edit mode, the undo list of relabellings, the count-pass
// flag, and a private worker pool (TaskManager, started with its first task) on which the
// mask raster (SaveRoiMask), the painted blocks of the mask octree (SaveMaskBlock) and
// mesh-to-mask fills (MeshToMask) run.
// Their completion steps run on the engine thread in Update (or WaitForSaves). A region's mask
// ends in the store as last saved or deleted, whichever thread writes last (maskstoreorder.h).
//
// Failure: box operations never fail (corners are clamped; the limit gives up unchanged when
// no level is pinned). Broken stored records (a "roiMeta" shorter than 28 bytes, a "roiMask"
// whose header claims more bytes than it holds) are skipped and logged; a failed store or file
// write is logged. Without a Core (tests of the driver) everything that needs a project does
// nothing.
//
// Thread safety: every operation runs on the engine thread (with the GL context current for
// SaveRoiMask, SaveMaskBlock and SelectRoiByID); the workers touch only the store, the mask
// file, the raster they were given and the running-task count (under the manager's mutex).
// ThresholdMask is a static function usable from any thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "sbframework/sbserialise.h"

class BaseProject;
class Core;
class DenseVoxelRenderer;
class GeometryRenderer;
class LabelTextureFactory;
class OctreeDriver;
class Raster;
class TaskManager;
class VoxelProject;

namespace ProjectIO
{
class DBAccessor;
}
namespace SB
{
class CollisionMesh;
}

class ROIManager
{
public:
    // first: the minimum corner, second: the maximum corner.
    using aabbf = std::pair<glm::vec3, glm::vec3>;
    using dvrPtr = std::shared_ptr<DenseVoxelRenderer>;

    // One stored region: 28 bytes in the store (id, then the six corner floats).
    struct RoiMeta
    {
        int32_t id = 0;
        aabbf bb = {glm::vec3(0.0f), glm::vec3(0.0f)};
    };
    using RoiMetaList = std::vector<RoiMeta>;

    // The edges as pairs of corner indices, in edge order.
    static constexpr std::array<std::pair<int, int>, 12> kEdges = {{{0, 1}, {0, 2}, {0, 4}, {7, 6}, {7, 5}, {7, 3},
                                                                     {6, 4}, {5, 4}, {2, 3}, {1, 3}, {1, 5}, {2, 6}}};

    // core (may be null: the manager then only saves mask blocks for its driver); attached:
    // the manager belongs to the attached project. Starts the worker pool.
    explicit ROIManager(Core* core = nullptr, bool attached = false);
    // Stops the pool after the saves handed to it are written, then, unless attached, saves
    // the driver's mask blocks still due and folds them into their parents.
    ~ROIManager();
    ROIManager(const ROIManager&) = delete;
    ROIManager& operator=(const ROIManager&) = delete;

    // --- Binding to the owning volume project -------------------------------------------------
    // The owning project's driver and renderer (set when it opens its file).
    void SetOctreeDriver(OctreeDriver* driver, bool isAttached);
    void SetVolumeRenderer(DenseVoxelRenderer* renderer) { m_renderer = renderer; }
    // Keeps the store and loads the stored regions (the list, the next ids).
    void InjectDB(const ProjectIO::DBAccessor& accessor);

    // --- Per frame -------------------------------------------------------------------------------
    // Runs finished mask tasks' completions, draws the box, publishes or takes over the box.
    void Update(GeometryRenderer* renderer, BaseProject* project);
    int GetUpdateCount() const { return m_updateCount; }
    // Records the world state into the key frame under the key-frame cursor, if any.
    void UpdateKeyFrame();

    // --- Box ---------------------------------------------------------------------------------------
    // Sorts and clamps the corners, recomputes the size, shows or hides the box.
    void SetRoiBB(glm::vec3 a, glm::vec3 b, bool show = true);
    void SetShowRoi(bool show);
    bool GetShowRoi() const { return m_show; }
    // The empty hidden box, the mask reset, the zero box published.
    void ResetROI();
    glm::vec3 GetMin() const { return m_min; }
    glm::vec3 GetMax() const { return m_max; }
    glm::vec3 GetROIDimensions() const { return m_size; }
    std::vector<glm::vec3> GetRoiCorners() const { return m_corners; }
    std::vector<std::pair<glm::vec3, glm::vec3>> GetRoiEdges() const { return m_edges; }
    void HighlightCorner(int index) { m_highlightedCorner = index; }
    void HighlightEdge(int index) { m_highlightedEdge = index; }
    int GetHighlightedCornerIndex() const { return m_highlightedCorner; }
    int GetHighlightedEdgeIndex() const { return m_highlightedEdge; }
    // Moves the highlighted corner (or edge, translating the box) to the position, which is
    // written back where the handle could go. A highlight outside the last Update's corners or
    // edges is ignored.
    void DragCorner(glm::vec3& position);
    void DragEdge(glm::vec3& position);
    // With a level pinned, shrinks the box around its centre to a whole number of that level's
    // blocks that the GPU cache holds; the size follows.
    void LimitRoiForFixedResolutionLevel();
    // False for a shown box with a side under 2.
    bool IsRoiValid() const;
    // The box as fractions of the project's bounding box; the whole box while hidden.
    aabbf GetNormalizedRoiForMarchingCubes() const;
    // Bytes of volume data the box (regionId 0) or a stored region holds over all frames; 0
    // for no channels or a region that is not listed.
    uint64_t GetROIDataSize(int regionId, int channels) const;
    // "%.2f %s" with the unit " B", " KB", " MB", " GB" or " TB" (powers of 1000).
    static std::string ConvertROIDataSizeToString(uint64_t bytes);
    void DrawDimensionBillboard(LabelTextureFactory* labels, GeometryRenderer* renderer, VoxelProject* project);
    void SetPerformRoi(bool perform) { m_perform = perform; }
    bool GetPerformRoi() const { return m_perform; }
    void SetIsRoiDrawn(bool drawn) { m_drawn = drawn; }
    bool GetIsRoiDrawn() const { return m_drawn; }
    // Locked: a stored or mask-bearing region; no handles, and the analysis passes count only
    // the voxels of the current mask.
    void SetLocked(bool locked) { m_locked = locked; }
    bool GetLocked() const { return m_locked; }
    void SetAreMenusDirty(bool first, bool second)
    {
        m_menusDirty[0] = first;
        m_menusDirty[1] = second;
    }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { SetAreMenusDirty(dirty.first, dirty.second); }
    std::pair<bool, bool> GetAreMenusDirty() const { return {m_menusDirty[0], m_menusDirty[1]}; }
    bool GetAreMenusDirty(int i) const { return m_menusDirty[i & 1]; }
    void SetShowDataSize(bool show) { m_showDataSize = show; }
    bool GetShowDataSize() const { return m_showDataSize; }
    // The point clamped into the project's bounding box, whatever the order of its corners.
    glm::vec3 ClampToProjectBounds(glm::vec3 point) const;

    // --- Masks ---------------------------------------------------------------------------------------
    uint16_t GetMaskID() const { return m_maskID; }
    void SetMaskID(uint16_t id) { m_maskID = id; }
    // 0: mask edits paint only voxels visible under the current render's thresholds.
    int GetMaskEditMode() const { return m_maskEditMode; }
    void SetMaskEditMode(int mode) { m_maskEditMode = mode; }
    int GetMaskDilateChannel() const { return m_maskDilateChannel; }
    void SetMaskDilateChannel(int channel) { m_maskDilateChannel = channel; }
    // The two channels the colocalisation compares.
    glm::ivec2 GetColocChannels() const { return m_colocChannels; }
    // index 0 or 1 (any other is refused, logged).
    void SetColocChannels(int index, int channel);
    void SetNeedRunCountShader() { m_needRunCountShader = true; }
    // The flag, lowered.
    bool ResetNeedRunCountShader();
    // Mask-raster saves or mesh-to-mask fills not completed yet.
    bool GetHasRunningTasks() const;
    // Ignores (0, n), (n, n) and a repeat of the last pair.
    void PushUndoIdPair(glm::uvec2 pair);
    // The last pair, removed; (0, 0) when there is none.
    glm::uvec2 PopUndoIdPair();
    void ClearUndoIdPairs() { m_undoIdPairs.clear(); }
    size_t GetUndoIdPairCount() const { return m_undoIdPairs.size(); }
    // The owning project's mask zeroed and disabled, its per-id volumes cleared.
    void ResetCurrentMask();
    // Reads the renderer's mask back and stores it as the selected region's mask: on the
    // pool, or at once while a task runs (markMenusDirty raises both menus flags). Without a
    // mask enabled the stored mask is deleted. Nothing in "demoMode".
    void SaveRoiMask(bool markMenusDirty = false);
    // Reads the node's mask grid back, gives it a record in the mask file and writes it there:
    // on the pool when onWorker, else at once (and the completion is dropped).
    void SaveMaskBlock(int node, bool onWorker);
    // Fills the renderer's mask with the current mask id inside the closed mesh, on the pool,
    // then (Update) applies the region box and stores it as a region. Dropped while any task
    // runs. voxelToMesh maps mask voxel (x, y, z, 1) into the mesh's space; the mesh must
    // outlive the task.
    void MeshToMask(aabbf region, aabbf volume, glm::mat4 voxelToMesh, dvrPtr renderer, SB::CollisionMesh* mesh);
    // The mask (R8 or R16) with every voxel whose image value (same element size) lies
    // outside the active render's "u_threshold" range set to 0; unchanged (logged) when the
    // range is missing or unreadable. The mask's data is shared with the argument.
    static Raster ThresholdMask(Raster mask, Raster image, const ProjectIO::DBAccessor& database);
    // Blocks until the pool is idle, then runs the completions (engine thread).
    void WaitForSaves();

    // --- Stored regions ---------------------------------------------------------------------------
    // Stores the box (unless all zero) as a new region and selects it.
    void SaveRoiMeta(bool overlapping = false);
    // Makes a listed region current (box, lock, mask); any other id deselects and resets.
    void SelectRoiByID(int id);
    void EraseROI(int id, bool keepRecord);
    int GetROICount() const { return m_roiCount; }
    RoiMetaList GetRoiList() const { return m_roiList; }
    int GetSelectedRoiID() const { return m_selectedRoiID; }
    // The region whose mask SaveRoiMask stores (normally set by SaveRoiMeta/SelectRoiByID).
    void SetSelectedRoiID(int id) { m_selectedRoiID = id; }
    // Region order: ids above 0 ascending, then ids below 0 descending.
    static bool RegionOrder(const RoiMeta& a, const RoiMeta& b);

private:
    // The owning volume project (attached, or the main project's), or null.
    VoxelProject* OwningProject() const;
    // The project's bounding box ((-1, -1, -1) to (1, 1, 1) without a project).
    aabbf ProjectBounds() const;
    glm::vec3 Normalise(glm::vec3 point) const;
    glm::vec3 MoveEdge(glm::vec3 position) const;
    void ResetProofreadingIfIdle();
    glm::vec3 VoxelSize() const;
    void AddRunningTask(int delta);
    void ApplyRoiBox(aabbf region, aabbf volume);
    void ApplyReceivedState(BaseProject* project);
    void Publish(bool locked, bool overlapping);
    Raster StoreWidened(const Raster& mask, const std::string& entry);

    Core* m_core = nullptr;
    std::unique_ptr<ProjectIO::DBAccessor> m_accessor;
    glm::vec3 m_max = glm::vec3(0.0f);
    glm::vec3 m_min = glm::vec3(0.0f);
    glm::vec3 m_size = glm::vec3(0.0f);
    std::vector<glm::vec3> m_corners;
    std::vector<std::pair<glm::vec3, glm::vec3>> m_edges;
    int m_highlightedCorner = -1;
    int m_highlightedEdge = -1;
    bool m_attached = false;
    bool m_show = false;
    bool m_perform = false;
    bool m_drawn = false;
    bool m_locked = false;
    bool m_menusDirty[2] = {true, true};
    bool m_showDataSize = false;

    uint16_t m_maskID = 1;
    // Started with the first task: most projects never save a mask or fill one from a mesh.
    std::unique_ptr<TaskManager> m_pool;
    TaskManager& Pool();
    std::atomic<bool> m_stopping{false};
    // Channels 0 and 1: the same channel twice would always colocalise completely.
    glm::ivec2 m_colocChannels = glm::ivec2(0, 1);
    bool m_needRunCountShader = false;
    std::deque<glm::uvec2> m_undoIdPairs;
    int m_maskEditMode = 0;
    mutable std::mutex m_mutex;
    int m_runningTasks = 0; // guarded by m_mutex
    int m_maskDilateChannel = 0;

    int m_roiCount = 0;
    int m_nextPositiveId = 0;
    int m_nextNegativeId = -1;
    int m_selectedRoiID = 0;
    RoiMetaList m_roiList;

    OctreeDriver* m_driver = nullptr;
    DenseVoxelRenderer* m_renderer = nullptr;
    int m_updateCount = 0;
};

namespace SB
{

namespace Detail
{
template <> struct EncodedMinBytes<ROIManager::RoiMeta> : std::integral_constant<uint64_t, 28>
{
};
} // namespace Detail

inline void Serialise(FileHandle file, const ROIManager::RoiMeta& meta)
{
    Serialise(file, meta.id);
    Serialise(file, meta.bb.first);
    Serialise(file, meta.bb.second);
}

// Reads the id and the two corners; a value too short for them is reported by the
// serialisation ("IO Error") and leaves the fields not read unchanged.
inline void Deserialise(FileHandle file, ROIManager::RoiMeta& meta)
{
    Deserialise(file, meta.id);
    Deserialise(file, meta.bb.first);
    Deserialise(file, meta.bb.second);
}

} // namespace SB
