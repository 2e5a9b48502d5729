#pragma once
// TextQuadBatch holds the glyph quads queued between two flushes of the text engine, in
// client-memory arrays drawn with one indexed draw call: up to 2048 quads (8192 vertices,
// 12288 indices built once). Vertex positions are pixels (x right, y down from the top-left
// corner of the viewport) times (2 / width, -2 / height); texture coordinates are atlas
// texels times (1 / atlas width, 1 / atlas height); colours are four unnormalised bytes.
//
// Thread safety: none; the text engine's thread only.

#include <array>
#include <cstdint>

#include <glm/vec2.hpp>

class TextQuadBatch
{
public:
    static constexpr int MAX_QUADS = 2048;
    static constexpr int MAX_VERTICES = MAX_QUADS * 4;
    static constexpr int MAX_INDICES = MAX_QUADS * 6;

    struct Vertex
    {
        float x, y; // scaled position
        float u, v; // texture coordinate
        uint8_t color[4];
    };
    static_assert(sizeof(Vertex) == 20, "the text program reads 20-byte vertices");

    TextQuadBatch();

    void SetViewport(int32_t width, int32_t height);
    glm::ivec2 GetViewport() const { return m_viewport; }
    void SetAtlasSize(int32_t width, int32_t height);
    glm::vec2 GetScale() const { return m_scale; }

    bool IsFull() const { return m_vertexCount >= MAX_VERTICES; }
    int32_t GetVertexCount() const { return m_vertexCount; }
    int32_t GetIndexCount() const { return m_indexCount; }
    // Appends a quad given in pixels and atlas texels, shifted by offset (in scaled units).
    // REQUIRES: !IsFull().
    void AddQuad(float left, float top, float right, float bottom, float atlasLeft, float atlasTop, float atlasRight,
                 float atlasBottom, const uint8_t color[4], glm::vec2 offset);
    void Clear();

    const Vertex* GetVertices() const { return m_vertices.data(); }
    const uint16_t* GetIndices() const { return m_indices.data(); }

private:
    std::array<Vertex, MAX_VERTICES> m_vertices;
    std::array<uint16_t, MAX_INDICES> m_indices;
    uint16_t m_vertexCount = 0;
    int32_t m_indexCount = 0;
    glm::vec2 m_scale{0.0f, 0.0f};
    glm::vec2 m_texelSize{0.0f, 0.0f};
    glm::ivec2 m_viewport{0, 0};
    glm::ivec2 m_atlasSize{0, 0};
};
