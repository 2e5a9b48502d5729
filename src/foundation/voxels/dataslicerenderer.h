#pragma once
// DataSliceRenderer draws the flat slice patches of one volume project in every view of a
// frame: the octree driver's orthogonal patches and the patches of the cut-plane and skeleton
// tools. A patch is three corners (P0, P1, P2; the fourth is P1 + P2 - P0) with the texture
// its slice image was rendered into; texel (u, v) of the image belongs to the plane point
// P0 + u (P1 - P0) + v (P2 - P0). Corners are queued during the frame, each group of three
// paired with the current texture, drawn by every view, and emptied by Reset after the
// frame's last view.
//
// Thread safety: none; the thread that owns the GL context.

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class VoxelProject;

namespace SB
{
class Camera;
class Shader;
class Texture;
} // namespace SB

class DataSliceRenderer
{
public:
    // One queued corner: the layout of the vertex arrays (20 bytes).
    struct SliceVertex
    {
        float position[3];
        float value;
        uint8_t colour[4];
    };
    struct SliceTextureRef
    {
        int32_t index = 0;
        std::shared_ptr<SB::Texture> texture;
    };

    DataSliceRenderer() = default;

    // Takes the slice program ("Slice.fs", "GlowGeometry.vs", "GeometryPlane.gs").
    // REQUIRES: a current context.
    void Init();
    // Queues a corner; each colour component keeps its low 8 bits.
    void AddSlice(const glm::vec3& position, float value, int r, int g, int b, int a);
    void SetTexture(std::shared_ptr<SB::Texture> texture) { m_currentTexture = std::move(texture); }
    // Pairs every corner queued since the last call with the current texture.
    void AttachCurrentTexture();
    // Empties the queue (the current texture stays).
    void Reset();
    void OnNonUIRender(const SB::Camera& camera, VoxelProject* project);
    // Draws every complete group of three corners with its texture: depth test, sRGB writes
    // and blending (SRC_ALPHA, ONE_MINUS_SRC_ALPHA) on, face culling switched on again at the
    // end, also when nothing was queued. With a project the patches take its current render:
    // its palette (the one the slice pass bound to unit 5) or depth map, else its colour
    // matrix; gradient and RGB modes with its intensities. Without one (null): the images as
    // they are, through the identity colour matrix.
    void Draw(const SB::Camera& camera, const glm::mat4& model, VoxelProject* project);

    const std::vector<SliceVertex>& GetVertices() const { return m_sliceVertices; }
    const std::vector<SliceTextureRef>& GetTextures() const { return m_sliceTextures; }

private:
    // The project's render modes and colour matrix on the slice program (made current).
    void ApplyProjectRender(VoxelProject* project);

    std::vector<SliceVertex> m_sliceVertices;
    std::vector<SliceTextureRef> m_sliceTextures;
    std::shared_ptr<SB::Texture> m_currentTexture;
    int32_t m_attachedCount = 0;
    SB::Shader* m_program = nullptr;
};
