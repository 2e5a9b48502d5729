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
// the continued front-to-back composite (premultiplied colour, alpha), blending off. A texture
// barrier before each block makes the previous block's writes visible to those reads.
// EndVolumePass composites the target over the saved framebuffer with the blit blend mode.
// The slice pass (Begin/EndSlicePass) is the same without depth and without the composite.
//
// The screen grid is a gridWidth x gridHeight vertex grid over [-1, 1]^2, radially distorted
// for foveated drawing (then the pass renders into a fixed 512 x 512 target).
//
// Each block costs only the pixels its projected box covers (a scissor rectangle).
//
// Texture units of the volume programs: 0 block data, 1 second block, 2 noise, 3 colour
// target, 4 scene depth (converted), 5 palette or transfer function, 6 mask.
//
// The mask and analysis compute programs come with the dense renderer's mask issue; here the
// renderer is never in mask-octree mode.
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

class VoxelGrid;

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
    void EndVolumePass();
    void BeginSlicePass(glm::ivec2 requestedSize);
    void EndSlicePass();

    SB::FBO* GetColourTarget() { return m_colourTarget.get(); }
    glm::mat4 GetRoiInverseTransform() const { return m_roiInverseTransform; }
    bool IsMaskOctreeMode() const { return false; }
    // The size a pass renders at for a requested size (see the header comment).
    glm::ivec2 GetTargetSize(glm::ivec2 requestedSize) const;

    // Screen-grid vertices (x, y, u, v per vertex, row by row) for distortion coefficient k.
    static std::vector<float> BuildDistortionMesh(float k, int gridWidth, int gridHeight);
    // Two triangles per grid cell, 16-bit.
    static std::vector<uint16_t> BuildGridIndices(int gridWidth, int gridHeight);

private:
    void DrawGrid(SB::Shader* program);
    // The pixel rectangle (x, y, width, height) of the viewport that the current block's box
    // covers, from its projected corners with a pixel's margin; false when it cannot be bound
    // (a corner behind the eye, a distorted grid): then the whole view is drawn.
    bool GetBlockScissor(const SB::Camera& camera, glm::ivec4& box) const;
    // Saves the framebuffer binding, the viewport and the depth write mask.
    void SaveState();
    // Binds the colour target cleared to transparent, depth and culling off.
    void BindClearedColourTarget(glm::ivec2 size);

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
    std::unique_ptr<VoxelGrid> m_maskGrid;
    bool m_initialised = false;
};
