#pragma once
// OctreeDriver streams the blocks of one opened project into GPU textures at the resolution the
// viewer needs, keeps them in a bounded GPU cache, draws them through the DenseVoxelRenderer
// and renders slices of them. Every volume project holds one; the combined-volume reader builds
// drivers without a renderer and only asks GetValueAtPosition.
//
// Entry points, per frame on the render thread: Update (select the nodes to show, ask the
// project for their blocks without waiting, upload what arrived within the budget, evict the
// least recently used blocks), then Draw per view (ray-cast the resident blocks nearest first),
// then OnDrawFinish. RenderSlice and RenderOrthogonalPatches render slices of what is resident.
//
// The tree: node 0 is the root (the whole volume at the coarsest level); the children of n are
// nK + 1 ... nK + K (K = 8, or 4 for a quadtree that splits x and y only); child i takes the
// upper half in x when i & 1, in y when i & 2, in z when i & 4. Node boxes are in the volume's
// local coordinates (ITransformation); the root box is the transformation's bounding box.
//
// The cache: a node is resident while its grid holds a block; the grid carries the block's
// time frame and a node counts as loaded only when that frame is the current one, so a frame
// change falls back to coarse nodes and refines as the new frame's blocks arrive. Use stamps
// order eviction (least recently visited first); the budget is 80 % of the free video memory
// (SB::Platform::QueryFreeVideoMemoryKB with the "videoMemoryBudgetMB" setting) plus what the
// resident blocks occupy. The root is never evicted by the budget, so a budget under one
// block still shows the root. A block the project reports absent is marked and never asked for
// again.
//
// Failure: nothing is reported; a node outside the view or not resident is not drawn, a parent
// is drawn in place of children that have not arrived. GetValueAtPosition answers 0 outside the
// volume, for an absent block and when the block does not arrive in time.
//
// Analysis (after the blocks of a Draw, over that draw's list; at most one pass per draw, in
// the order histogram, colocalisation, count, mask cull): requests set by the project stay
// set until their pass completes; results are read through the accessors below. The mask
// edits of the dense renderer run before the blocks are drawn.
//
// Missing parts of the engine: without a Core the head and eye are the fake head position;
// without render schemes nothing is drawn (there is no program); without a region-of-interest
// manager (SetROIManager) the masks are not locked and the colocalisation compares channels 0
// and 1.
//
// Mask octree (the renderer in mask-octree mode): every node has its own R16 mask block of the
// padded block size, painted while the node is drawn and kept in "<name>.lvk" beside the blocks
// file (docs/mask-octree.md): one record per painted node of a frame, the index and its trailer
// rewritten behind the records after every append. An existing file whose headers do not match
// the project is left untouched and never written; one whose index is missing (an append cut
// short) has its index rebuilt from the records that are whole.
//
// Thread safety: everything runs on the render thread with the GL context current, except
// GetValueAtPosition (any thread; it uses only the project) and the request callbacks that the
// project's block readers call: those read an immutable snapshot of the selection state that
// Update publishes under a lock, and adjust the missing-block count atomically. The cut-plane
// list is guarded by its own mutex for readers on other threads (GetCutPlaneList).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <filesystem>
#include <set>
#include <unordered_set>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "foundation/voxels/voxelgrid.h"
#include "projectfileio/blockindex.h"
#include "projectfileio/blocksfile.h"
#include "projectfileio/minheap.h"
#include "projectfileio/project.h"
#include "sbframework/camera.h"

class Core;
class DenseVoxelRenderer;
class RayCaster;
class ROIManager;
class DataSliceRenderer;
class ITransformation;
class RenderSchemes;

namespace SB
{
class FBO;
class FileHandle;
class Shader;
class Texture;
} // namespace SB

class OctreeDriver
{
public:
    struct NodeBox
    {
        glm::vec3 min = glm::vec3(0.0f);
        glm::vec3 max = glm::vec3(0.0f);
    };

    struct OctreeNode
    {
        VoxelGrid grid;
        bool resident = false;
    };

    struct LoadCandidate
    {
        int32_t node = 0;
        float distance = 0.0f;
        NodeBox parentBox;
        NodeBox box;
    };

    struct DrawListEntry
    {
        NodeBox box;
        int32_t node = 0;
    };

    // Six planes (a, b, c, d; (a, b, c) of unit length) and the eight corners where three
    // meet, in the coordinates of the matrix it was built from.
    struct Frustum
    {
        glm::vec4 planes[6] = {};
        glm::vec3 corners[8] = {};
        bool valid = false;
        // From a projection x view x model matrix; a matrix that is not finite gives an
        // invalid frustum, which culls nothing.
        static Frustum FromMatrix(const glm::mat4& m);
        bool Intersects(const NodeBox& box) const;
    };

    // What the worker-thread callbacks need to decide whether a node is still wanted: a copy
    // of the selection state taken by Update.
    struct SelectionState
    {
        Frustum frustum;
        glm::vec3 localHeadPosition = glm::vec3(0.0f);
        float pixelsPerRadian = 1.0f;
        float blockStop = 1.0f;
        glm::ivec3 blockSize = glm::ivec3(0);
        int resolutionMode = 0;
        bool forceHighRes = false;
        bool roiSet = false;
        glm::vec3 roiMin = glm::vec3(0.0f);
        glm::vec3 roiMax = glm::vec3(0.0f);
        int cutPlaneCount = 0;
        std::vector<glm::vec4> cutPlanes;
    };

    static constexpr int MaxCutPlanes = 10;
    // Blocks farther than this (world units) from the head are listed but not drawn.
    static constexpr float Reach = 7.0f;
    // Uploads stop for the rest of an Update past this many bytes.
    static constexpr uint64_t UploadLimitBytes = 134217728;

    OctreeDriver();
    ~OctreeDriver();
    OctreeDriver(const OctreeDriver&) = delete;
    OctreeDriver& operator=(const OctreeDriver&) = delete;

    // Binds and sizes the driver (again for a live project whose volume grew: every grid back
    // to the placeholder, counters at 0). renderer, renderSchemes and core may be null.
    // REQUIRES: the GL context is current (grids and slice targets are created).
    void Init(ProjectIO::Project project, ITransformation* transformation, RenderSchemes* renderSchemes,
              DenseVoxelRenderer* renderer, Core* core, bool isAttached);

    // --- Per frame --------------------------------------------------------------------------------
    // Selection, requests, uploads and eviction; dt is not used.
    void Update(float dt);
    // Ray-casts the resident blocks for one view. depthTexture is the scene's depth
    // (multisampled or not), bound on unit 4 for the renderer.
    void Draw(uint32_t depthTexture, bool multisampledDepth, const SB::Camera& camera);
    // Ends a frame of mask-octree painting (a completed probe is applied to every block next).
    void OnDrawFinish();
    // Renders the resident blocks through the slice camera into the renderer's colour target
    // (512 x 512) and returns it; null without a renderer.
    SB::FBO* RenderSlice(const glm::mat4& view, const glm::mat4& projection, bool useIntensity);
    // Renders the three orthogonal patches and queues them in the data slice renderer set by
    // SetDataSliceRenderer (the project's). Nothing while patches are disabled.
    void RenderOrthogonalPatches();
    void SetDataSliceRenderer(DataSliceRenderer* renderer) { m_dataSliceRenderer = renderer; }

    // --- Cache ------------------------------------------------------------------------------------
    bool CanKeyFramingProceed() const;
    void ClearCache();
    void ReduceCacheByIDs(const std::set<uint64_t>& keep);

    // --- Small operations ---------------------------------------------------------------------------
    void SetFrame(int frame) { m_frame = frame; }
    int GetFrame() const { return m_frame; }
    void SetRoi(const glm::vec3& min, const glm::vec3& max);
    void SetMaskID(uint16_t id) { m_maskID = id; }
    void SetResolutionMode(int mode) { m_resolutionMode = mode; }
    bool GetIsLevelFixed() const { return m_resolutionMode != 0; }
    int GetFixedLevel() const { return m_level; }
    void SetForceHighRes(bool on) { m_forceHighRes = on; }
    bool GetForceHighRes() const { return m_forceHighRes; }
    void SetFakeHeadPosition(const glm::vec3& position) { m_fakeHeadPosition = position; }
    const glm::vec3& GetFakeHeadPosition() const { return m_fakeHeadPosition; }
    void SetUseFakeHeadPosition(bool on) { m_useFakeHeadPosition = on; }
    bool GetUseFakeHeadPosition() const { return m_useFakeHeadPosition; }
    void SetUseHeadClipping(bool on) { m_useHeadClipping = on; }
    bool GetUseHeadClipping() const { return m_useHeadClipping; }
    void SetAutoWindowSaturatedPercentage(glm::vec2 p);
    glm::vec2 GetAutoWindowSaturatedPercentage() const { return m_saturatedPercentages; }
    glm::mat4 GetColorMatrix() const;
    int GetCountOfMissingBlock() const;
    // How many data blocks the cache holds: in mask-octree mode each beside its mask block.
    int GetMaxCachedBlockCount() const;
    // The mask blocks counted beside the resident data blocks in mask-octree mode (nodes
    // uploaded while they had a stored mask block).
    int GetMaskBlockCount() const { return m_maskBlockCount; }
    // The node's grid. REQUIRES: 0 <= id < node count.
    VoxelGrid* GetNodeByID(int id) { return &m_nodes[static_cast<size_t>(id)].grid; }
    // One voxel value of the finest level at a position relative to the volume's centre, in
    // finest voxels; the block is read through the project's cache (waiting at most
    // timeoutMilliseconds). 0 outside the volume, for an absent block, for a channel the
    // project does not have, for float data, and on time-out.
    int GetValueAtPosition(int frame, int channel, glm::vec3 position, int timeoutMilliseconds = 10000);
    // The same voxel in any element type: integers as they are, half and single floats as their
    // value (every element type is exact in a double). 0 where GetValueAtPosition gives 0 for
    // another reason than float data.
    double GetSampleAtPosition(int frame, int channel, glm::vec3 position, int timeoutMilliseconds = 10000);
    // The block the last look-up through it read, kept by the caller so that a run of
    // neighbouring look-ups takes each block from the project's cache once, not once a voxel.
    // Valid while the driver stays bound to the same project.
    struct SampleBlock
    {
        int frame = -1;
        int node = -1;
        Raster raster;
    };
    double GetSampleAtPosition(int frame, int channel, glm::vec3 position, SampleBlock& last,
                               int timeoutMilliseconds = 10000);

    // --- Analysis requests and results -----------------------------------------------------------
    // Histogram modes: 0 plain (averages, porosity), 1 automatic window, 2 automatic
    // threshold, 3 list of the values present. Only taken while no histogram is pending.
    void SetCreateHistogram(bool request, int mode = 0, bool option = false);
    bool GetCreateHistogram() const { return m_createHistogram; }
    bool GetIsHistogramReady() const { return m_isHistogramReady; }
    void SetIsHistogramReady(bool ready) { m_isHistogramReady = ready; }
    std::vector<glm::vec4> GetHistogram() const { return m_histogram; }
    void ResetHistogram();
    void SetCalculateColoc(bool on) { m_calculateColoc = on; }
    bool GetCalculateColoc() const { return m_calculateColoc; }
    bool GetIsColocReady() const { return m_isColocReady; }
    void SetIsColocReady(bool ready) { m_isColocReady = ready; }
    glm::vec2 GetColocCoeff() const { return m_colocCoeff; }
    glm::vec4 GetAverageIntensities() const { return m_averageIntensities; }
    float GetPorosity() const { return m_porosity; }
    bool GetIsIntensityListReady() const { return m_isIntensityListReady; }
    void SetIsIntensityListReady(bool ready) { m_isIntensityListReady = ready; }
    std::vector<uint16_t> GetIntensityList() const { return m_intensityList; }
    void SetCountVolume(bool on) { m_countVolume = on; }
    bool GetCountVolume() const { return m_countVolume; }
    void SetCullMask(bool on) { m_cullMask = on; }
    bool GetCullMask() const { return m_cullMask; }
    // Volume (local units) counted per mask texel value by the last count pass.
    float GetMaskedVolumeByID(uint16_t id) const { return m_maskedVolumes[id]; }
    // Ids 1 to 65535 with a counted volume, ascending.
    std::vector<uint16_t> GetMaskedTags() const;
    void ResetMaskedVolume();
    // The project's region-of-interest manager (mask lock, colocalisation channels, menus).
    void SetROIManager(ROIManager* manager) { m_roiManager = manager; }
    // Intensity along the project's ray caster's rays (its box, sample counts and profiles).
    void SetGetIntenVsDis(bool on) { m_getIntenVsDis = on; }
    bool GetGetIntenVsDis() const { return m_getIntenVsDis; }
    void SetRayCaster(RayCaster* rayCaster) { m_rayCaster = rayCaster; }
    int GetIntervalCount() const { return m_intervalCount; }
    // The voxels [first, last) of a block that the ray pass visits: every voxel whose centre may
    // lie in the ray caster's box (box: its [-1, 1]^3 into the volume's centred frame, which spans
    // dimensions; the block: size voxels over [bbMin, bbMax] of the volume normalised to [0, 1]),
    // one voxel to spare on each side. The whole block when the box has no finite inverse (the
    // program then decides on what it computes); first == last on an axis the box misses.
    struct VoxelRange
    {
        glm::ivec3 first = glm::ivec3(0);
        glm::ivec3 last = glm::ivec3(0);
    };
    static VoxelRange RayPassVoxels(const glm::mat4& box, glm::vec3 dimensions, glm::vec3 bbMin, glm::vec3 bbMax,
                                    glm::ivec3 size);

    // --- Mask octree --------------------------------------------------------------------------------
    // Gives the node (of the current frame) a zero record in the mask file, creating the file;
    // nothing in demo mode, for a node that has one, or for a file that could not be read.
    void AppendMaskBlock(int node);
    // The file position of the node's mask payload; 0 (reported) when it has no record.
    uint64_t GetOctreeBlockOffsetByID(int node);
    // Reads the node's mask grid back and writes it into its record (appending one first).
    // False when nothing was written (no block, no record, a failed write; logged).
    bool WriteMaskBlock(int node);
    // The node's mask grid read back from the GPU (engine thread); an invalid raster when the
    // node has no grid of the mask block's size.
    Raster ReadMaskBlockRaster(int node) const;
    // A 16-bit mask texture of any size read back from the GPU (engine thread).
    static Raster ReadMaskTexture(const VoxelGrid& grid);
    // Writes a read-back mask block at a payload position of a mask file and flushes. Any
    // thread: it touches only the file, and each record has one writer at a time.
    static bool WriteMaskBytes(const std::filesystem::path& path, uint64_t offset, const Raster& raster);
    void SaveUpdatedMaskBlocks();
    int GetNextMaskBlockToSave(bool ignoreSavingFlag);
    // The saving flag is shared with the region manager's saving task (under a mutex).
    void SetIsSavingMaskBlock(bool saving);
    bool GetIsSavingMaskBlock() const;
    std::unordered_set<int> GetUpdatedMaskIDs() const { return m_updatedMaskIDs; }
    std::unordered_set<int> GetBlockIDsForDownSample() const { return m_blockIDsForDownSample; }
    void ClearBlockIDsForDownSample() { m_blockIDsForDownSample.clear(); }
    // Folds the nodes' masks into their parents, level by level up to the root, writing each
    // parent into the file (the set is emptied).
    void DownSampleMaskBlocks(std::unordered_set<int>& nodes, bool saveThroughRoiManager);
    // A new grid with the node's block from the file; an empty grid (no texture) when there is
    // none.
    VoxelGrid GetMaskBlockFromFile(int node);
    VoxelGrid GetMaskOctreeVoxelGrid(int node) const;
    std::filesystem::path GetMaskOctreePath() const { return m_maskOctreePath; }
    void ClearMaskNodes();
    void ResetMaskRasterUpdated(bool value);
    void LoadMaskBlocks(const std::vector<int>& nodes);
    // Whether the mask file exists but could not be read (it is then never written).
    bool IsMaskFileRefused() const { return m_maskFileRefused; }
    const ProjectIO::BlockIndex& GetMaskIndex() const { return m_maskIndex; }

    // --- Cut planes ---------------------------------------------------------------------------------
    int GetCutPlaneCount() const { return m_cutPlaneCount; }
    int GetCutplaneIndex() const { return m_cutPlaneIndex; }
    void SelectCutplaneIndex(int index) { m_cutPlaneIndex = index; }
    void NextCutplane();
    void PreviousCutplane();
    std::vector<glm::vec4> GetCutPlaneList() const;
    // Stores the plane (a, b, c, d) at the selected index (0 to 9; another index stores
    // nothing); points with a x + b y + c z + d < 0 (local coordinates) are cut away.
    void SetCutPlaneObject(const glm::vec4& plane, bool broadcast = true);
    // An index outside the planes in use is ignored.
    void RemoveCutplane(int index);
    void ResetCutplane(bool broadcast = true);

    // --- Orthogonal patches ---------------------------------------------------------------------------
    void EnableOrthogonalPatches(bool on);
    bool GetIsOrthogonalPatchesEnabled() const { return m_orthogonalPatchesEnabled; }
    void SetOrthogonalPatches(const glm::vec3& position, const glm::mat4& transform, float scale);
    // The slice target of patch i (0 to 2).
    SB::FBO* GetSliceTarget(int i);

    // --- Inspection (tests, the host's statistics) -----------------------------------------------------
    int GetNodeCount() const { return m_nodeCount; }
    int64_t GetBlockBytes() const { return m_blockBytes; }
    int64_t GetCachedBlockCount() const { return m_cachedBlockCount.load(); }
    uint64_t GetMemoryBudget() const { return m_memoryBudget; }
    uint64_t GetCacheCapacity() const { return m_cacheCapacity; }
    int GetLevel() const { return m_level; }
    bool IsResident(int node) const;
    // Resident with a block of the current frame.
    bool IsLoaded(int node) const;
    bool IsMissing(int node) const;
    bool IsLeaf(int node) const;
    int64_t GetStamp(int node) const;
    const std::vector<DrawListEntry>& GetDrawList() const { return m_drawList; }
    const std::vector<LoadCandidate>& GetCandidates() const { return m_candidates; }

    // --- Tree helpers ---------------------------------------------------------------------------------
    // The box of child i (a zero box, reported, for K other than 4 or 8).
    static NodeBox ChildBox(const NodeBox& box, int i, int k);
    // The number of steps to the root.
    static int Depth(int node, int k);
    // (K^(h+1) - 1) / (K - 1).
    static int NodeCount(int k, int height);
    // Blocks to request are those whose parent box this says: the box must be shown or
    // refined (frustum, density, cut planes, ROI; see the driver's selection).
    static bool IsNodeWanted(const SelectionState& state, const NodeBox& box);
    // Data voxels of the node's block per radian of view from the head (0 when the head is
    // inside the box).
    static float GetNodeVoxelDensity(const SelectionState& state, const NodeBox& box);
    // Whether a cut plane removes the whole box.
    static bool IsCutAway(const std::vector<glm::vec4>& planes, int count, const NodeBox& box);

private:
    struct Shared;

    // Selection and streaming.
    void TraverseNodes(int a, const NodeBox& box, int budget);
    void TraverseFixedLevel(int a, const NodeBox& box);
    void RequestChildren(int a, const NodeBox& box);
    void RequestNodeBlock(const LoadCandidate& candidate);
    void UploadNode(int node, const Raster& raster);
    // Evicts the least recently loaded node but the root; with releaseMask also its mask
    // block (mask-octree mode). False when nothing but the root is left.
    bool EvictOne(bool releaseMask = false);
    // The node has a stored mask block at the current frame.
    bool HasStoredMaskBlock(int node) const;
    // The debug boxes of "showSubBoundBoxs": one node's box, and after a fixed-level walk
    // the boxes of the drawn nodes, into the owning project's front geometry renderer.
    void DrawSubBoundingBox(const NodeBox& box, const glm::ivec4& colour);
    void DrawSubBoundingBoxes();
    void ReleaseNode(int node);
    int64_t NextStamp() { return m_useCounter++; }
    // Switches the current render's "CUT_PLANE" option and, broadcasting, tells the peers its
    // new variant under this project's item.
    void SetCutPlaneRenderOption(bool enable, bool broadcast);
    // The platform's figure with the configured budget ("videoMemoryBudgetMB").
    int64_t QueryFreeVideoMemoryKB() const;
    void PublishSelectionState();
    SelectionState MakeSelectionState() const;

    // Drawing.
    void CollectDrawNodes(int a, const NodeBox& box);
    void CollectFixedLevelNodes(int a, const NodeBox& box, std::set<uint64_t>& ids);
    void CollectFinestLevelNodes(int a, const NodeBox& box);
    // The child indices i of node a (children that exist), nearest to the eye first.
    std::vector<int> ChildrenNearestFirst(int a, const NodeBox& box) const;
    void VisitChildrenNearestFirst(int a, const NodeBox& box, void (OctreeDriver::*visit)(int, const NodeBox&));
    void DrawNode(const SB::Camera& camera, int node, const DrawListEntry& entry, SB::Shader* program);
    // Mask octree.
    void ReadMaskOctreeHeader();
    // Rebuilds the index from the whole records behind the headers; false when none could be
    // read as a mask record.
    bool RebuildMaskIndex(SB::FileHandle file);
    bool ReadMaskBlock(SB::FileHandle file, int node, VoxelGrid& grid);
    void BindMaskBlock(int node);
    void PaintMaskBlocks(int node, const NodeBox& box);
    int MaskEntry(int node) const;
    uint64_t MaskBlockBytes() const;
    Raster ReadMaskGrid(const VoxelGrid& grid) const;
    bool WriteMaskPayload(int node, const Raster& raster);
    // The mask steps before the blocks: dilation blocks, the dense edit, queued operations.
    void RunMaskSteps();
    void SetNativeThresholdUniforms(SB::Shader* program, int node, bool paintVisible);
    // The analysis stage after the blocks (see the header comment).
    void RunAnalysisPass();
    void SetAnalysisChannelUniforms(SB::Shader* program, bool neutral);
    void ProcessHistogram();
    void ProcessCountVolume();
    // Sizes the intensity-versus-distance pass (sample counts, box, intervals); false while the
    // root block is not resident (the request waits).
    bool PrepareIntensityVsDistance(size_t entries);
    // Binds the pass's storage (binding 1) with its m_rayWords words cleared.
    void BindRayStorage();
    void ProcessIntensityVsDistance();
    // Deletes the pass's storage (with the context current, when the entry points are loaded).
    void ReleaseRayStorage();
    // The automatic window (mode 1) or threshold (mode 2) from the normalised histogram.
    void ApplyAutoWindow(int channels);
    void ApplyAutoThreshold(int channels);
    void DrawFixedLevel(const SB::Camera& camera);
    void DrawFinestLevel(const SB::Camera& camera);
    float GetNodeDistance(const DrawListEntry& entry) const;
    glm::vec3 GetEyePosition() const;
    glm::vec3 GetHeadPosition() const;
    NodeBox GetVolumeBox() const;
    glm::vec3 NormalisedMin(const NodeBox& box) const;
    glm::vec3 NormalisedMax(const NodeBox& box) const;

    // The render-application point: the current render's program made current with its
    // per-render uniforms (null when there is nothing to draw with), the blend mode of the
    // final composite, the palette, and the slice render.
    SB::Shader* ApplyVolumeRender();
    int GetRenderBlitBlendMode();
    void ApplyPalette();
    SB::Shader* ApplySliceRender(bool useIntensity);
    // The length of one finest voxel in local units (the smallest axis): the ray step is
    // half of it at every level.
    float GetFinestVoxelLength() const;

    ProjectIO::Project m_project;
    bool m_bound = false;
    bool m_isAttached = false;
    int m_treeK = 8;
    int m_height = 0;
    int m_channels = 1;
    Raster::DataType m_rasterType = Raster::R8;
    DenseVoxelRenderer* m_renderer = nullptr;
    RenderSchemes* m_renderSchemes = nullptr;
    ITransformation* m_transformation = nullptr;
    Core* m_core = nullptr;
    DataSliceRenderer* m_dataSliceRenderer = nullptr;

    std::vector<DrawListEntry> m_drawList;
    std::vector<OctreeNode> m_nodes;
    std::vector<bool> m_missing;
    std::vector<bool> m_leaf;
    glm::vec3 m_headPosition = glm::vec3(0.0f);
    glm::vec3 m_localHeadPosition = glm::vec3(0.0f);
    glm::vec3 m_localViewDirection = glm::vec3(0.0f);
    glm::vec3 m_localEyePosition = glm::vec3(0.0f);
    glm::vec3 m_viewDirection = glm::vec3(0.0f);
    glm::vec3 m_roiMin = glm::vec3(0.0f);
    glm::vec3 m_roiMax = glm::vec3(0.0f);
    bool m_roiSet = false;
    uint16_t m_maskID = 1;
    int m_cutPlaneCount = 0;
    std::vector<glm::vec4> m_cutPlanes;
    int m_cutPlaneIndex = 0;
    int m_nodeCount = 0;
    int m_frame = 0;
    int64_t m_blockBytes = 0;
    uint64_t m_memoryBudget = uint64_t(1) << 30;
    std::atomic<int64_t> m_cachedBlockCount{0};
    int64_t m_freeVideoMemoryKB = 0;
    std::atomic<uint64_t> m_uploadsThisFrame{0};
    std::vector<int64_t> m_stamps;
    std::vector<LoadCandidate> m_candidates;
    int64_t m_useCounter = 0;
    MinHeap m_loadHeap;
    float m_pixelsPerRadian = 1.0f;
    glm::ivec3 m_blockSize = glm::ivec3(0);
    SB::Camera m_cullingCamera;
    bool m_hasCullingCamera = false;
    Frustum m_frustum;
    // The selection state of the current Update (the render thread's copy).
    SelectionState m_selection;
    mutable std::mutex m_cutPlaneMutex;
    glm::vec3 m_fakeHeadPosition = glm::vec3(0.0f);
    bool m_useHeadClipping = true;
    bool m_useFakeHeadPosition = false;
    std::set<int32_t> m_drawnNodes;
    bool m_forceHighRes = false;
    int m_resolutionMode = 0;
    int m_level = 0;
    int m_previousLevel = 0; // m_level of the previous Update
    uint64_t m_cacheCapacity = 0;
    int m_maxCachedBlocks = 0;
    int m_maxCachedBlocksWithMasks = 0;
    // Mask blocks that accompany resident data blocks in mask-octree mode; m_maskCounted
    // marks the nodes counted, so that eviction takes back exactly what the upload added.
    int m_maskBlockCount = 0;
    bool m_showSubBoundBoxes = false; // "showSubBoundBoxs", read once per Update
    std::vector<bool> m_maskCounted;
    glm::vec2 m_saturatedPercentages = glm::vec2(0.0f);
    ROIManager* m_roiManager = nullptr;
    RayCaster* m_rayCaster = nullptr;
    bool m_getIntenVsDis = false;
    int32_t m_intervalCount = 0;
    // The intensity-versus-distance pass: its words (rays x intervals x 2) and its storage,
    // which the ray caster reads where it lies. The storage stays from pass to pass (a site is
    // usually measured again and again at about the same size), a pass clearing the words it
    // uses; storage far larger than a usual pass is released after its pass.
    size_t m_rayWords = 0;
    uint32_t m_rayStorage = 0;
    size_t m_rayStorageBytes = 0;
    std::filesystem::path m_maskOctreePath;
    ProjectIO::FirstHeader m_maskFirstHeader;
    ProjectIO::MainHeader m_maskMainHeader;
    ProjectIO::BlockIndex m_maskIndex;
    bool m_maskFileRefused = false;
    std::vector<VoxelGrid> m_maskGrids;
    std::vector<bool> m_maskRasterUpdated;
    std::unordered_set<int> m_updatedMaskIDs;
    std::unordered_set<int> m_maskBlocksToSave;
    std::unordered_set<int> m_blockIDsForDownSample;
    bool m_isSavingMaskBlock = false;
    mutable std::mutex m_savingMutex;
    glm::ivec3 m_paddedBlockSize = glm::ivec3(0);
    static constexpr uint64_t RecordHeaderSize = 20;
    bool m_createHistogram = false;
    int m_histogramMode = 0;
    bool m_histogramOption = false;
    bool m_isHistogramReady = false;
    bool m_calculateColoc = false;
    bool m_isColocReady = false;
    bool m_countVolume = false;
    bool m_cullMask = false;
    bool m_isIntensityListReady = false;
    glm::vec2 m_colocCoeff = glm::vec2(0.0f);
    std::vector<glm::vec4> m_histogram;
    float m_porosity = 0.0f;
    glm::vec4 m_averageIntensities = glm::vec4(0.0f);
    std::vector<uint16_t> m_intensityList;
    std::vector<float> m_maskedVolumes = std::vector<float>(65536, 0.0f);
    std::vector<float> m_nodeWeights;
    std::vector<uint32_t> m_readBack;
    bool m_orthogonalPatchesEnabled = false;
    float m_patchScale = 0.0f;
    glm::mat4 m_patchTransform = glm::mat4(1.0f);
    glm::vec3 m_patchPosition = glm::vec3(0.0f);
    std::vector<std::unique_ptr<SB::FBO>> m_sliceFbos;
    // State shared with the project's block readers (the snapshot and the missing count); it
    // outlives the driver while reads are queued.
    std::shared_ptr<Shared> m_shared;
};
