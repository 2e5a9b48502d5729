#pragma once
// SB::TexturedQuad is the engine's rectangle: four vertices covering -1 to 1 in x and y, with
// texture coordinates from a rectangle of the texture, drawn as two triangles from a GPU
// buffer. Full-screen passes use the positions as they are; panels transform them with their
// own uniforms. The caller makes the program current and binds the textures.
//
// Vertex layout: 16 bytes, position (2 floats) then texture coordinate (2 floats); for the
// texture rectangle (x, y, w, h): (-1,-1) (x, y+h); (-1,1) (x, y); (1,1) (x+w, y);
// (1,-1) (x+w, y+h). Indices 0, 2, 1, 0, 3, 2.
//
// Thread safety: none; render thread only.

#include <cstdint>
#include <memory>

#include <glm/mat3x3.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "sbframework/sbscene/gpubuffer.h"
#include "sbframework/sbscene/imesh.h"

namespace SB
{

class TexturedQuad : public IMesh
{
public:
    // Empty: no GL buffers until Init.
    TexturedQuad() = default;
    // Releases the GPU buffer.
    ~TexturedQuad() override;
    TexturedQuad(const TexturedQuad&) = delete;
    TexturedQuad& operator=(const TexturedQuad&) = delete;

    // Builds the GPU buffer for the texture rectangle (a buffer made before is replaced); the
    // texture transform becomes (0, 0, 1, 1).
    void Init(const glm::vec2& textureOffset, const glm::vec2& textureSize);

    // Uploads "u_textureTransform" when the program has it, points "a_pos" and "a_uv" (when
    // present) at the vertices and draws the two triangles.
    void Draw(const Shader& shader) override;
    void SetInstanceMatrices(const glm::mat4*) override {}
    void SetInstanceColors(const glm::vec4*) override {}
    void SetInstanceCount(int32_t) override {}
    bool Upload(bool) override { return m_gpuBuffer.GetIndexCount() > 0; }
    void UploadInstanceMatrices() override {}
    void UploadInstanceColors() override {}
    CollisionMesh* GetCollisionMesh() const override { return nullptr; }
    bool IsInstanced() const override { return false; }

    // New arrays (the caller frees them with delete[]): the four vertices (16 floats) and the
    // six indices.
    static float* CreateVertices(const glm::vec2& textureOffset, const glm::vec2& textureSize, int32_t& count);
    static uint16_t* CreateIndices(int32_t& count);

    const GPUBuffer& GetGPUBuffer() const { return m_gpuBuffer; }
    const glm::vec4& GetTextureTransform() const { return m_textureTransform; }

private:
    GPUBuffer m_gpuBuffer;
    glm::vec4 m_textureTransform{0.0f};
    glm::mat3 m_localTransform{1.0f};
};

// Draws a buffer of 16-byte vertices (position, texture coordinate; two floats each) with
// "a_pos" and "a_uv" of the program (when present) pointed at them.
void DrawPositionUVBuffer(GPUBuffer& buffer, const Shader& shader);

} // namespace SB
