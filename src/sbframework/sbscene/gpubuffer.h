#pragma once
// SB::GPUBuffer is the pair of OpenGL buffers of indexed triangle geometry (one vertex
// buffer, one index buffer) plus two per-instance buffers, each viewed by a buffer texture:
// an RGBA32F colour per instance and a 4x4 matrix per instance (four RGBA32F texels), so that
// one instanced draw paints many copies of a mesh. It is a plain value embedded in its owner
// (SB::Mesh, SB::TexturedQuad); the owner calls Release before it goes.
//
// The instance data reaches a program through the buffer textures: BindInstanceTextures puts
// the colour texture on unit 0 and the matrix texture on unit 1 (the units of the uniforms
// "u_color_tbo" and "u_model_matrix_tbo").
//
// Thread safety: none. Every operation runs on the thread that owns the OpenGL context.

#include <cstdint>

#include <glm/fwd.hpp>

namespace SB
{

class GPUBuffer
{
public:
    // Index types (the GL codes); -1 until an upload with a valid index size.
    static constexpr int32_t INDEX_UNSIGNED_SHORT = 0x1403;
    static constexpr int32_t INDEX_UNSIGNED_INT = 0x1405;
    // The texture units on which the instance colours and matrices are bound.
    static constexpr uint32_t COLOR_UNIT = 0;
    static constexpr uint32_t MATRIX_UNIT = 1;

    // The initial values; no GL call.
    GPUBuffer() = default;

    // Deletes the existing buffer names (as Release), then generates the vertex/index pair
    // and the instance pair.
    void Create();
    // Generates the colour and matrix buffer texture names; names made before are deleted
    // first, so re-uploads do not leak them.
    void CreateInstanceTextures();
    // Fills the vertex and index buffers (GL_STATIC_DRAW). Index size 2 or 4 sets the index
    // type; any other size keeps it (and with no type yet the index data has size 0).
    void Upload(const void* vertices, int32_t vertexCount, int32_t stride, const void* indices, int32_t indexCount,
                int indexSize);
    void Bind();
    static void Unbind();
    // One indexed draw of the triangles; nothing when no indices were uploaded. Counts one
    // draw call and index count / 3 triangles in the frame statistics.
    void Draw();
    // The same for instance count copies; counts (index count / 3) x instance count triangles.
    void DrawInstanced();
    void SetInstanceCount(int32_t count) { m_instanceCount = count; }
    // Respecifies the colour buffer (count x 4 floats, GL_DYNAMIC_DRAW); the colour texture
    // views it as RGBA32F from the first upload on (attached then, on unit 0). Data of at most
    // one matrix's size equal to what the buffer holds already is not sent again: a mesh drawn
    // by one proxy, or with one colour, would otherwise send the same bytes every draw.
    // Keeps the instance count.
    void UploadInstanceColors(const glm::vec4* colors, int32_t count);
    // The same for the matrices (unit 1); the instance count becomes count.
    void UploadInstanceMatrices(const glm::mat4* matrices, int32_t count);
    // Bind the colour or matrix instance buffer to the GL_TEXTURE_BUFFER buffer target.
    void BindInstanceColors();
    void BindInstanceMatrices();
    static void UnbindInstanceBuffer();
    // Binds this buffer's colour texture on unit 0 and matrix texture on unit 1, so that a
    // draw reads this buffer's instances whatever was uploaded last.
    void BindInstanceTextures();
    // Copies count indices (at most the uploaded count) from the index buffer's start.
    void ReadIndices(void* destination, int32_t count);
    // Copies vertexCount x floatsPerVertex floats (at most the uploaded bytes) from the
    // vertex buffer's start.
    void ReadVertices(void* destination, int32_t vertexCount, int32_t floatsPerVertex);
    // When the entry points are loaded: deletes the buffers (when a vertex buffer exists) and
    // the instance textures, and zeroes their names. Safe after the context is gone.
    void Release();

    int32_t GetVertexCount() const { return m_vertexCount; }
    int32_t GetIndexCount() const { return m_indexCount; }
    int32_t GetInstanceCount() const { return m_instanceCount; }
    int32_t GetStride() const { return m_stride; }
    int32_t GetIndexType() const { return m_indexType; }
    uint32_t GetVertexBuffer() const { return m_vertexBuffer; }
    uint32_t GetIndexBuffer() const { return m_indexBuffer; }
    uint32_t GetColorTexture() const { return m_colorTexture; }
    uint32_t GetMatrixTexture() const { return m_matrixTexture; }

private:
    int32_t IndexBytes() const;
    void DeleteBuffers();
    void DeleteInstanceTextures();
    // What an instance buffer holds as far as the uploads know: its bytes when they are few
    // (bytes -1: not known) and whether its texture views it yet.
    struct InstanceStore
    {
        static constexpr int64_t KEPT_BYTES = 64;
        int64_t bytes = -1;
        bool attached = false;
        unsigned char data[KEPT_BYTES] = {};
    };
    void UploadInstanceData(uint32_t unit, uint32_t texture, uint32_t buffer, const void* data, int64_t bytes,
                            InstanceStore& store);

    int32_t m_vertexCount = -1;
    int32_t m_indexCount = -1;
    int32_t m_instanceCount = 1;
    int32_t m_stride = -1;
    int32_t m_indexType = -1;
    uint32_t m_vertexBuffer = 0;
    uint32_t m_indexBuffer = 0;
    uint32_t m_colorBuffer = 0;
    uint32_t m_matrixBuffer = 0;
    uint32_t m_colorTexture = 0;
    uint32_t m_matrixTexture = 0;
    InstanceStore m_colorStore;
    InstanceStore m_matrixStore;
};

} // namespace SB
