#pragma once
// DenseVoxelRenderer is the GPU side of volume drawing for one volume project. The octree
// driver decides which blocks to show and in which order; for every block this renderer
// ray-casts the block by drawing a screen-covering grid with the block's program into an
// off-screen colour target, and at the end composites that target over the frame.
//
// One volume pass: BeginVolumePass converts the scene's depth (bound by the caller on unit 4)
// into a float target that the programs read as the distance, in the volume's local units,
// from the eye to the nearest scene surface; the colour target is cleared to transparent and
// becomes the framebuffer. Per block (nearest first) the caller sets the cut planes, the
// block's transforms and extent, binds the target's texture on unit 3 (BindTargetTexture) and
// calls DrawVolume: the program reads what the nearer blocks left at its own pixel and writes
// the continued front-to-back composite (premultiplied colour, alpha), blending off. Where the
// driver offers coherent framebuffer fetch the programs read their pixel that way and no
// barrier is needed. Otherwise they sample the target's texture: a block writes only inside
// its box (the scissor below), so a texture barrier, which makes earlier writes visible to
// those reads, is needed only before a block whose box shares pixels with a box written since
// the last barrier; the first block of a pass always has one. Blocks whose boxes are disjoint
// share the rasteriser's work between two barriers.
// EndVolumePass composites the target over the saved framebuffer with the blit blend mode.
// The slice pass (Begin/EndSlicePass) is the same without depth and without the composite.
//
// The screen grid is a gridWidth x gridHeight vertex grid over [-1, 1]^2, radially distorted
// for foveated drawing (then the pass renders into a fixed 512 x 512 target).
//
// Each block costs only the pixels its projected box covers (a scissor rectangle; foveated,
// the rectangle that the distortion makes of it). Likewise the depth conversion covers only
// the volume's box and, where target and frame pixels match one to one, the composite only
// the rectangle of the boxes drawn (unless the blit blend mode is off, which writes the
// transparent rest too).
//
// Shaping table and empty space: in a volume pass, PrepareBlock (before each block's
// DrawVolume) has the block's program, with its render's uniforms set, draw its shaping table
// once per pass (what each 16-bit value of the first channel gives: colour and opacity), reads
// back which values show at all, and answers whether the block's value range (VoxelGrid keeps
// it) shows anything: a block that shows nothing is not drawn (GetSkippedBlockCount counts
// them). A drawn block's program reads the table in place of the per-sample shaping and steps
// over the block's bricks whose range shows nothing. Neither is used while a mask is in use
// with "fill carved" on (a masked transparent voxel then shows) or for programs without the
// table.
//
// Texture units of the volume programs: 0 block data, 1 second block, 2 noise, 3 colour
// target, 4 scene depth (converted), 5 palette or transfer function, 6 mask, 7 shaping table,
// 8 the block's brick ranges, 9 the running count of table entries that show.
//
// Masks: the renderer keeps the dense mask (R16 texels, one per voxel of the region of
// interest) on the GPU with a CPU copy, and edits it with compute programs once per frame:
// brush strokes, clears, probes, relabels and dilation are requests that the next
// RunMaskCompute executes (or, in mask-octree mode, the octree driver's block passes through
// RunMaskBlockCompute). Ids are stored encoded: the id itself in exclusive mode, the bit
// 1 << (id - 1) for ids 1 to 16 in overlapping mode. What each program does per voxel is
// written down in docs/mask-programs.md. The analysis programs (histogram, colocalisation,
// count, intensity versus distance, mask cull) are built here and run by the octree driver.
//
// Thread safety: none; every operation runs on the thread that owns the GL context. Until
// Init has run no drawing operation may be called.

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace SB
{
class Camera;
class FBO;
class FloatFBO;
class Shader;
class Texture;
} // namespace SB

class Raster;
class VoxelGrid;

// One queued brush operation (from the region-of-interest manager or other users).
struct MaskOperation
{
    float position[3] = {0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    // Bits 0-7 the mask id, bit 9 erase, bit 10 clear the id instead of painting, bit 12
    // paint hidden voxels too ("u_paintVisible" 0).
    int32_t flags = 0;
    float rotation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// A block that the dilation's growth pass visits: its box in normalised volume coordinates
// and its data texture.
struct DilationBlock
{
    float min[3] = {0.0f, 0.0f, 0.0f};
    float max[3] = {0.0f, 0.0f, 0.0f};
    uint32_t texture = 0;
};

// Blend state by mode: 0 off; 1 MAX (ONE, ONE); 2 ADD (ONE, ONE); 3 ADD (SRC_ALPHA,
// ONE_MINUS_SRC_ALPHA); 4 ADD (ONE, ONE_MINUS_SRC_ALPHA); any other mode changes nothing.
void ApplyBlendMode(int mode);

class DenseVoxelRenderer
{
public:
    static constexpr int MaxCutPlanes = 10;

    DenseVoxelRenderer();
    ~DenseVoxelRenderer();
    DenseVoxelRenderer(const DenseVoxelRenderer&) = delete;
    DenseVoxelRenderer& operator=(const DenseVoxelRenderer&) = delete;

    // Builds the programs, grids, targets and the noise texture.
    // REQUIRES: a current context; gridWidth x gridHeight <= 65536.
    void Init(int16_t gridWidth, int16_t gridHeight);

    // Foveated drawing on (distortion from "voxelDistortionCoeff") or off.
    void SetVoxelDistortion(bool on);
    bool IsVoxelDistortionOn() const { return m_foveated; }

    void SetWorldTransforms(const glm::mat4& inverseWorld, const glm::mat4& world);
    void SetBlockExtent(const glm::vec3& extent) { m_blockExtent = extent; }
    void SetVolumeExtent(const glm::vec3& extent) { m_volumeExtent = extent; }
    void SetColorMatrix(const glm::mat4& matrix) { m_colourMatrix = matrix; }
    glm::mat4 GetColorMatrix() const { return m_colourMatrix; }
    void SetTime(float time) { m_time = time; }
    void SetVolumeBlendMode(int mode) { m_volumeBlendMode = mode; }
    void SetBlitBlendMode(int mode) { m_blitBlendMode = mode; }
    int GetVolumeBlendMode() const { return m_volumeBlendMode; }
    int GetBlitBlendMode() const { return m_blitBlendMode; }

    // Indices 10 and above are ignored. Setting an index at or past the count raises the
    // count to index + 1; setting an all-zero plane below it lowers the count by one.
    void SetCutPlane(int index, const glm::vec4& plane);
    void ClearCutPlanes() { m_cutPlaneCount = 0; }
    int GetCutPlaneCount() const { return m_cutPlaneCount; }
    glm::vec4 GetCutPlane(int index) const;

    // Volume pass (see the header comment). The caller has bound the scene's depth texture to
    // unit 4 (multisampled or not). requestedSize (0, 0) takes the viewport's size.
    void BeginVolumePass(const SB::Camera& camera, bool multisampledDepth, glm::ivec2 requestedSize);
    void BindTargetTexture();
    // Sets the per-block uniforms on the program (already current, with its own uniforms set
    // by the caller), binds the noise on unit 2 and draws the grid. headPosition is the
    // user's head in world space.
    void DrawVolume(const SB::Camera& camera, SB::Shader* program, const glm::vec3& headPosition);
    // Within a volume pass, before DrawVolume of a block with the current render's program
    // (made current, its render uniforms set): builds the program's shaping table when this
    // pass has none for it yet and binds the block's brick ranges. False when nothing of the
    // block can show with that shaping: the caller then leaves DrawVolume out (counted).
    // march, when given, is the program's twin that holds only the march with the table (the
    // render's GetMarchTwin): DrawVolume then draws the block with it wherever the program
    // would take that march (table, no mask, no highlight, no ray map, no distance fade, the
    // region box holding the block), its uniforms copied from the program.
    bool PrepareBlock(SB::Shader* program, const VoxelGrid& grid, SB::Shader* march = nullptr);
    // Blocks PrepareBlock turned away in the current or last volume pass.
    int GetSkippedBlockCount() const { return m_skippedBlocks; }
    // Texture barriers DrawVolume issued in the current or last volume or slice pass.
    int GetTextureBarrierCount() const { return m_textureBarriers; }
    // Whether any 16-bit value in [low, high] shows with the table built last (true when none
    // was built).
    bool RangeShows(uint16_t low, uint16_t high) const;
    void EndVolumePass();
    void BeginSlicePass(glm::ivec2 requestedSize);
    void EndSlicePass();

    SB::FBO* GetColourTarget() { return m_colourTarget.get(); }
    glm::mat4 GetRoiInverseTransform() const { return m_roiInverseTransform; }
    // The size a pass renders at for a requested size (see the header comment).
    glm::ivec2 GetTargetSize(glm::ivec2 requestedSize) const;

    // Screen-grid vertices (x, y, u, v per vertex, row by row) for distortion coefficient k.
    static std::vector<float> BuildDistortionMesh(float k, int gridWidth, int gridHeight);
    // Two triangles per grid cell, 16-bit.
    static std::vector<uint16_t> BuildGridIndices(int gridWidth, int gridHeight);

    // --- Compute programs (null before Init) -------------------------------------------------------
    SB::Shader* GetCarveProgram() const { return m_carve; }
    SB::Shader* GetMaskProgram() const { return m_mask; }
    SB::Shader* GetCountProgram() const { return m_count; }
    SB::Shader* GetHistogramProgram() const { return m_histogram; }
    SB::Shader* GetColocalProgram() const { return m_colocal; }
    SB::Shader* GetIntenVsDisProgram() const { return m_intenVsDis; }
    SB::Shader* GetMaskOctreeProgram() const { return m_maskOctreeProgram; }

    // --- Mask storage ------------------------------------------------------------------------------
    static constexpr int MaskIdCount = 65536;
    // Each axis rounded up to a multiple of 4.
    void SetMaskSize(glm::ivec3 size);
    glm::ivec3 GetMaskSize() const { return m_maskSize; }
    VoxelGrid GetMaskGrid() const;
    std::shared_ptr<Raster> GetMaskRaster() const { return m_maskRaster; }
    // Unless keep (or without a CPU copy yet), a zero mask of the mask size becomes the CPU
    // copy; the copy is then uploaded into the mask grid (nearest filtering).
    void ResetMask(bool keep);
    // The scratch grid zeroed at the mask size (full) or as the 4 x 4 x 4 placeholder.
    void ResetOverlapMask(bool full);
    void SetMaskEnabled(bool on) { m_maskEnabled = on; }
    bool IsMaskEnabled() const { return m_maskEnabled; }
    void SetMaskOctreeMode(bool on) { m_maskOctreeMode = on; }
    bool IsMaskOctreeMode() const { return m_maskOctreeMode; }
    void SetOverlappingMasks(bool on) { m_overlappingMasks = on; }
    bool GetOverlappingMasks() const { return m_overlappingMasks; }
    void SetFillCarved(int32_t value) { m_fillCarved = value; }
    int32_t GetFillCarved() const { return m_fillCarved; }
    void SetSelectedMaskID(uint16_t id) { m_selectedMaskId = id; }
    uint16_t GetSelectedMaskID() const { return m_selectedMaskId; }
    void SetCubeRotation(const glm::mat4& rotation) { m_brushRotation = rotation; }
    glm::mat4 GetCubeRotation() const { return m_brushRotation; }
    // Overlapping mode has a bit for ids 1 to 16 only: a larger id is refused (logged) and
    // the current id stays.
    void SetCurrentMaskID(uint16_t id);
    uint16_t GetCurrentMaskID() const { return m_currentMaskId; }
    // The stored form of an id in the mode in force (0 for an id without a bit).
    uint16_t EncodeMaskID(uint16_t id) const;
    // identity: both transforms the identity; otherwise the unit cube onto the box.
    void SetMaskRoiTransform(const glm::vec3& boxMin, const glm::vec3& boxMax, bool identity);

    // --- Mask edits (requests; the next pass executes them) ----------------------------------------
    // brushType: 0 sphere, 1 cube (rotated by the cube rotation); position and radius in the
    // volume's model space (centred on the volume, extent from SetVolumeExtent).
    void PaintMask(const glm::vec3& position, float radius, bool erase, int32_t brushType);
    void ClearMaskID(uint16_t id);
    // type 0 finds the dominant id under the brush, 1 relabels the last found id into the
    // dominant one, 2 clears the dominant id.
    void ProbeMask(const glm::vec3& position, float radius, int32_t type);
    void SetRelabelPair(int32_t from, int32_t to);
    // (target, source).
    glm::ivec2 GetMaskIDPair() const { return glm::ivec2(m_probeTargetId, m_probeSourceId); }
    uint16_t GetProbeSourceID() const { return m_probeSourceId; }
    void ClearMaskIDPair() { m_probeSourceId = m_probeTargetId = 0; }
    bool IsMaskComputePending() const { return m_computePending && !m_probe; }
    bool IsProbePending() const { return m_probe; }
    void QueueMaskOperation(const MaskOperation& operation);
    void ClearMaskOperations();
    bool HasQueuedMaskOperations() const;

    // --- Dilation -----------------------------------------------------------------------------------
    void StartDilation(int32_t channel, const glm::vec2& thresholds);
    void StopDilation() { m_dilationState = 0; }
    int32_t GetDilationState() const { return m_dilationState; }
    void SetAllowDilation(bool on) { m_allowDilation = on; }
    // id 0 switches the limit off; otherwise the limit is the id's count of the last count pass.
    void SetDilationCountLimit(uint16_t id);
    void SetDilationBlocks(const std::vector<DilationBlock>& blocks) { m_dilationBlocks = blocks; }

    // --- Passes -------------------------------------------------------------------------------------
    // The dense pass of this frame (see the header comment).
    void RunMaskCompute();
    // Replays the queued operations through RunMaskCompute; the user's erase, clear and
    // current ids come back afterwards.
    void ProcessMaskOperationQueue();
    // The block pass in mask-octree mode: boxes as (min, max) in the volume's model space; the
    // caller has bound the block's mask as image unit 0. True when a probe was evaluated.
    bool RunMaskBlockCompute(const glm::vec3 block[2], const glm::vec3 volume[2], const glm::vec3 roi[2]);
    bool IsBlockOutsideBrush(const glm::vec3 block[2]) const;
    void SetApplyToAllBlocks(bool on);
    bool IsApplyToAllBlocks() const { return m_applyToAllBlocks; }
    void SetProbeComplete(bool on) { m_probeComplete = on; }
    bool IsProbeComplete() const { return m_probeComplete; }
    // Mask-octree mode: whether this frame's blocks have an edit to apply (a stroke, a probe, or
    // a clear or relabel for every block); EndMaskBlockFrame marks the stroke done once the
    // frame's blocks were visited, so that blocks are not painted again without a new stroke.
    bool IsMaskBlockEditDue() const { return m_computePending || m_probe || m_applyToAllBlocks; }
    void EndMaskBlockFrame() { m_computePending = false; }
    // Counts the texels of the mask grid by value (GetMaskIdCounts).
    void CountMaskVoxels();
    const std::vector<uint32_t>& GetMaskIdCounts() const { return m_maskIdCounts; }

private:
    void InitMaskPrograms();
    void ReleaseMaskResources();
    // The id with the largest probe count (ids 1 to 65535, lowest on ties; 0 when none).
    static uint16_t DominantId(const std::vector<uint32_t>& counts);
    // The brush, probe and clear uniforms shared by the dense and the block pass.
    void SetBrushUniforms(SB::Shader* program);
    uint32_t CreateProbeBuffer();
    // The 4^3 work groups of the dense mask that hold every voxel the brush can reach: the
    // first group and how many along each axis (a zero count when the brush misses the mask).
    // False when the reach cannot be bounded (a non-finite brush or region transform, a
    // singular cube rotation); the pass then covers the whole mask.
    bool BrushGroups(glm::ivec3& first, glm::ivec3& count) const;
    std::vector<uint32_t> ReadProbeBuffer(uint32_t buffer);
    void RunDilationStep();
    void DrawGrid(SB::Shader* program, bool plain = false);
    // Sets the volume programs' sampler units.
    static void SetSamplerUnits(SB::Shader* program);
    void CreateShapingTable();
    // Draws the program's shaping table and reads back which entries show.
    void BuildShapingTable(SB::Shader* program);
    // What the program's table pass reads: its program, the values of the uniforms that shape
    // a sample, the fill flag, and the palette on unit 5 (texture, size, sampling, texels).
    std::vector<float> ShapingInputs(const SB::Shader* program) const;
    // Builds the table when the program is not the one it was built for or what the table
    // pass reads changed since; checked once per program and pass.
    void UpdateShapingTable(SB::Shader* program);
    // The pixel rectangle (x, y, width, height) of the viewport that a box covers (centred on
    // the origin of the frame that world maps to the world, extent its size: a block, or the
    // whole volume), from its projected corners with a pixel's margin (through the grid's
    // distortion when foveated); false when it cannot be bound (a corner behind the eye): then
    // the whole view is drawn. low and high get the box's rectangle in the view's normalised
    // device coordinates (before the distortion).
    bool GetBoxScissor(const SB::Camera& camera, const glm::mat4& world, const glm::vec3& extent, glm::ivec4& box,
                       glm::vec2& low, glm::vec2& high) const;
    // Whether program, with the uniforms DrawVolume set and the textures bound, takes the
    // shaping table's march at every pixel of the block (see PrepareBlock).
    bool MarchApplies(SB::Shader* program) const;
    // The pixel rectangle of the viewport (x, y, width, height) that holds a rectangle of
    // normalised device coordinates, with a pixel's margin.
    static glm::ivec4 PixelBox(glm::vec2 low, glm::vec2 high, const int32_t viewport[4]);
    // The target's box (normalised device coordinates) that the distorted grid gives a box of
    // the view.
    void DistortBox(glm::vec2& low, glm::vec2& high) const;
    // Saves the framebuffer binding, the viewport and the depth write mask.
    void SaveState();
    // Binds the colour target cleared to transparent, depth and culling off; the next block
    // drawn starts with a texture barrier.
    void BindClearedColourTarget(glm::ivec2 size);
    // Before a block that writes the colour target inside box (x, y, width, height) and reads
    // it at its own pixels, through its texture when sampled: then a texture barrier when box
    // shares a pixel with a box written since the last one.
    void OrderTargetReads(const glm::ivec4& box, bool sampled);

    uint32_t m_gridVertexBuffer = 0;
    uint32_t m_gridIndexBuffer = 0;
    uint32_t m_plainGridVertexBuffer = 0;
    int32_t m_gridIndexCount = 0;
    glm::vec3 m_blockExtent = glm::vec3(1.0f);
    glm::vec3 m_volumeExtent = glm::vec3(1.0f);
    glm::mat4 m_roiInverseTransform = glm::mat4(1.0f);
    glm::mat4 m_roiTransform = glm::mat4(1.0f);
    int32_t m_cutPlaneCount = 0;
    std::vector<glm::vec4> m_cutPlanes;
    std::unique_ptr<SB::FBO> m_colourTarget;
    float m_time = 0.0f;
    glm::ivec2 m_fixedTargetSize = glm::ivec2(512, 512);
    int32_t m_savedFramebuffer = 0;
    int32_t m_savedViewport[4] = {0, 0, 0, 0};
    bool m_savedDepthMask = true;
    bool m_savedSrgb = false;
    int32_t m_savedProgram = 0;
    bool m_distanceFade = false;
    SB::Shader* m_blitProgram = nullptr;
    glm::mat4 m_world = glm::mat4(1.0f);
    glm::mat4 m_inverseWorld = glm::mat4(1.0f);
    glm::mat4 m_colourMatrix = glm::mat4(1.0f);
    bool m_foveated = true;
    std::shared_ptr<SB::Texture> m_noiseTexture;
    int m_volumeBlendMode = 0;
    int m_blitBlendMode = 4;
    int16_t m_gridWidth = 100;
    int16_t m_gridHeight = 100;
    float m_distortionCoefficient = 1.0f;
    std::unique_ptr<SB::FloatFBO> m_depthTarget;
    SB::Shader* m_depthBlitProgram = nullptr;
    SB::Shader* m_depthBlitMSProgram = nullptr;
    // Shaping table (RGBA16F, 4096 entries), its framebuffer, the running count of the entries
    // that show (GPU R32F and CPU copy), the program it was built for and what that program's
    // table pass read then (kept from pass to pass while nothing changes), the program whose
    // inputs this pass has checked.
    uint32_t m_shapingTable = 0;
    uint32_t m_shapingFramebuffer = 0;
    uint32_t m_visibleCountTexture = 0;
    std::vector<float> m_visibleCount;
    SB::Shader* m_shapingProgram = nullptr;
    std::vector<float> m_shapingInputs;
    const SB::Shader* m_shapingChecked = nullptr;
    bool m_inVolumePass = false;
    // Set by PrepareBlock for the next DrawVolume: the table applies, the brick ranges too.
    bool m_blockPrepared = false;
    bool m_blockRanges = false;
    SB::Shader* m_blockMarch = nullptr; // the program's march twin, when it has one
    int m_skippedBlocks = 0;
    // The colour target's boxes written since the last texture barrier, and the barriers of
    // the pass.
    std::vector<glm::ivec4> m_unorderedWrites;
    int m_textureBarriers = 0;
    // The view's rectangle (normalised device coordinates) that the pass's blocks covered
    // (empty while low exceeds high).
    glm::vec2 m_drawnLow = glm::vec2(1.0f);
    glm::vec2 m_drawnHigh = glm::vec2(-1.0f);
    // Per block, how far the empty space around each brick reaches (made on the processor from
    // the block's brick ranges and the table), so that rays cross it in one step.
    struct BrickReachCache;
    std::unique_ptr<BrickReachCache> m_reach;
    void BindBrickReach(const VoxelGrid& grid);
    // The mask programs belong to the shader manager: compiled once per process, not at every open.
    SB::Shader *m_carve = nullptr, *m_mask = nullptr, *m_count = nullptr, *m_histogram = nullptr, *m_colocal = nullptr,
               *m_intenVsDis = nullptr, *m_dilate = nullptr;
    SB::Shader* m_maskOctreeProgram = nullptr;
    glm::mat4 m_brushRotation = glm::mat4(1.0f);
    std::unique_ptr<VoxelGrid> m_maskGrid;
    std::shared_ptr<Raster> m_maskRaster;
    bool m_applyToAllBlocks = false;
    bool m_probeComplete = false;
    bool m_maskOctreeMode = false;
    std::unique_ptr<VoxelGrid> m_scratchGrid;
    std::vector<MaskOperation> m_maskOperations;
    glm::ivec3 m_maskSize = glm::ivec3(0);
    bool m_maskEnabled = false;
    bool m_computePending = false;
    glm::vec3 m_brushPosition = glm::vec3(0.0f);
    float m_brushRadius = 0.0f;
    bool m_erase = false;
    int32_t m_fillCarved = 1;
    bool m_overlappingMasks = false;
    uint16_t m_currentMaskId = 1;
    uint16_t m_clearMaskId = 0;
    uint16_t m_selectedMaskId = 0;
    uint16_t m_probeSourceId = 0;
    uint16_t m_probeTargetId = 0;
    bool m_probe = false;
    bool m_probeSelectTarget = false;
    bool m_probeDelete = false;
    bool m_relabelPending = false;
    int32_t m_relabelPair[2] = {0, 0};
    bool m_allowDilation = false;
    glm::vec2 m_dilationThresholds = glm::vec2(0.0f, 1.0f);
    int32_t m_dilationChannel = 0;
    std::vector<DilationBlock> m_dilationBlocks;
    int32_t m_dilationState = 0;
    std::vector<uint32_t> m_maskIdCounts;
    bool m_hasCountLimit = false;
    uint32_t m_countLimit = 0;
    uint32_t m_countBuffer = 0;
    bool m_initialised = false;
};
