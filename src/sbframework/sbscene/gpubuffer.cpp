/*
 * Manages the GL buffers of one indexed triangle mesh, plus instance colours and matrices exposed
 * as buffer textures. Create comes before any upload, and CreateInstanceTextures before the
 * instance uploads. Upload records the counts and index type that the draws and read-backs rely
 * on, and UploadInstanceMatrices sets the instance count for DrawInstanced. The draws bind nothing
 * themselves, so the buffers and textures must be bound beforehand. One InstanceStore per instance
 * buffer remembers the last small upload, letting unchanged data skip GL. The calls need a current
 * GL context.
 */
#include "sbframework/sbscene/gpubuffer.h"

#include <algorithm>
#include <cstring>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "sbframework/framestats.h"
#include "sbframework/sbgl/gl.h"

namespace SB
{

namespace
{

// The entry points are function pointers, and calling a null one would crash, so the delete
// methods return early without them.
bool EntryPointsLoaded()
{
    return glDeleteBuffers != nullptr && glDeleteTextures != nullptr;
}

} // namespace

void GPUBuffer::DeleteBuffers()
{
    // The vertex buffer name stands for all four, since they are created and zeroed together.
    if (m_vertexBuffer == 0 || !EntryPointsLoaded())
        return;
    const GLuint pair[2] = {m_vertexBuffer, m_indexBuffer};
    glDeleteBuffers(2, pair);
    const GLuint instances[2] = {m_colorBuffer, m_matrixBuffer};
    glDeleteBuffers(2, instances);
    m_vertexBuffer = m_indexBuffer = m_colorBuffer = m_matrixBuffer = 0;
    // The records describe the deleted buffers' contents; a stale one could make
    // UploadInstanceData skip filling a new buffer.
    m_colorStore = m_matrixStore = InstanceStore{};
}

void GPUBuffer::DeleteInstanceTextures()
{
    if (m_colorTexture == 0 || !EntryPointsLoaded())
        return;
    const GLuint textures[2] = {m_colorTexture, m_matrixTexture};
    glDeleteTextures(2, textures);
    m_colorTexture = m_matrixTexture = 0;
    // Makes the next upload attach the buffers again, even when its bytes are unchanged.
    m_colorStore.attached = m_matrixStore.attached = false;
}

void GPUBuffer::Create()
{
    // Frees the names of an earlier Create, which would otherwise be overwritten and leak.
    DeleteBuffers();
    GLuint pair[2] = {0, 0};
    glGenBuffers(2, pair);
    m_vertexBuffer = pair[0];
    m_indexBuffer = pair[1];
    GLuint instances[2] = {0, 0};
    glGenBuffers(2, instances);
    m_colorBuffer = instances[0];
    m_matrixBuffer = instances[1];
    m_colorStore = m_matrixStore = InstanceStore{};
}

void GPUBuffer::CreateInstanceTextures()
{
    DeleteInstanceTextures();
    GLuint textures[2] = {0, 0};
    glGenTextures(2, textures);
    m_colorTexture = textures[0];
    m_matrixTexture = textures[1];
    m_colorStore.attached = m_matrixStore.attached = false;
}

int32_t GPUBuffer::IndexBytes() const
{
    if (m_indexType == INDEX_UNSIGNED_SHORT)
        return 2;
    if (m_indexType == INDEX_UNSIGNED_INT)
        return 4;
    // Zero marks an unusable index type: the draws then return early and index transfers have size
    // 0.
    return 0;
}

void GPUBuffer::Upload(const void* vertices, int32_t vertexCount, int32_t stride, const void* indices,
                       int32_t indexCount, int indexSize)
{
    if (indexSize == 2)
        m_indexType = INDEX_UNSIGNED_SHORT;
    else if (indexSize == 4)
        m_indexType = INDEX_UNSIGNED_INT;

    m_stride = stride;
    m_vertexCount = vertexCount;
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    // Widened before multiplying: 100 million vertices of 32 bytes are 3.2 billion bytes, beyond
    // int32_t. Negative counts or strides give an empty store.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(std::max(vertexCount, 0)) * std::max(stride, 0), vertices,
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    m_indexCount = indexCount;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(std::max(indexCount, 0)) * IndexBytes(), indices,
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void GPUBuffer::Bind()
{
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
}

void GPUBuffer::Unbind()
{
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The index binding is part of the bound vertex array object's state, so this clears it there
    // too.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void GPUBuffer::Draw()
{
    // Nothing was uploaded (or the upload was refused): there is nothing to draw from.
    if (m_indexCount <= 0 || IndexBytes() == 0)
        return;
    // The null pointer is offset 0 into the bound index buffer. The type is cast unchanged, so the
    // INDEX_ constants must equal GL's own values.
    glDrawElements(GL_TRIANGLES, m_indexCount, GLenum(m_indexType), nullptr);
    FrameStats& stats = FrameStats::GetInstance();
    stats.AddDrawCall();
    stats.AddTriangles(m_indexCount / 3);
}

void GPUBuffer::DrawInstanced()
{
    if (m_indexCount <= 0 || IndexBytes() == 0 || m_instanceCount <= 0)
        return;
    glDrawElementsInstanced(GL_TRIANGLES, m_indexCount, GLenum(m_indexType), nullptr, m_instanceCount);
    FrameStats& stats = FrameStats::GetInstance();
    stats.AddDrawCall();
    // 36 indices drawn for 10 instances add 12 * 10 = 120 triangles but one draw call.
    stats.AddTriangles((m_indexCount / 3) * m_instanceCount);
}

void GPUBuffer::UploadInstanceData(uint32_t unit, uint32_t texture, uint32_t buffer, const void* data, int64_t bytes,
                                   InstanceStore& store)
{
    bytes = std::max<int64_t>(bytes, 0);
    // Only data that fits store.data can be compared next time. A null pointer with a positive
    // size reserves storage without contents, so there is nothing to remember.
    const bool kept = bytes <= InstanceStore::KEPT_BYTES && (data != nullptr || bytes == 0);
    // Skipping also skips the attachment below, hence the test of store.attached.
    if (kept && store.attached && store.bytes == bytes && (bytes == 0 || std::memcmp(store.data, data, size_t(bytes)) == 0))
        return;
    glBindBuffer(GL_TEXTURE_BUFFER, buffer);
    glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(bytes), data, GL_DYNAMIC_DRAW);
    // A buffer texture views the buffer object, whatever store the uploads give it later.
    if (!store.attached)
    {
        // Leaves this unit active and the texture bound to it, but only on an attaching upload;
        // BindInstanceTextures sets the bindings regardless.
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_BUFFER, texture);
        glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, buffer);
        store.attached = true;
    }
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    // No clamped size equals -1, so the upload after an unremembered one goes to GL.
    store.bytes = kept ? bytes : -1;
    if (kept && bytes > 0)
        std::memcpy(store.data, data, size_t(bytes));
}

void GPUBuffer::UploadInstanceColors(const glm::vec4* colors, int32_t count)
{
    // A vec4 is 16 bytes, one RGBA32F texel: 3 colours make 48 bytes.
    UploadInstanceData(COLOR_UNIT, m_colorTexture, m_colorBuffer, colors, int64_t(count) * 16, m_colorStore);
}

void GPUBuffer::UploadInstanceMatrices(const glm::mat4* matrices, int32_t count)
{
    m_instanceCount = count;
    // A mat4 is 64 bytes, four texels, so matrix i starts at texel 4 * i.
    UploadInstanceData(MATRIX_UNIT, m_matrixTexture, m_matrixBuffer, matrices, int64_t(count) * 64, m_matrixStore);
}

void GPUBuffer::BindInstanceColors()
{
    glBindBuffer(GL_TEXTURE_BUFFER, m_colorBuffer);
}

void GPUBuffer::BindInstanceMatrices()
{
    glBindBuffer(GL_TEXTURE_BUFFER, m_matrixBuffer);
}

void GPUBuffer::UnbindInstanceBuffer()
{
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
}

void GPUBuffer::BindInstanceTextures()
{
    glActiveTexture(GL_TEXTURE0 + COLOR_UNIT);
    glBindTexture(GL_TEXTURE_BUFFER, m_colorTexture);
    glActiveTexture(GL_TEXTURE0 + MATRIX_UNIT);
    glBindTexture(GL_TEXTURE_BUFFER, m_matrixTexture);
}

void GPUBuffer::ReadIndices(void* destination, int32_t count)
{
    // GL rejects a read past the store, so the count is limited to what was uploaded: asking for
    // 40 of 36 two-byte indices copies 72 bytes.
    count = std::clamp(count, 0, std::max(m_indexCount, 0));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, GLsizeiptr(count) * IndexBytes(), destination);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void GPUBuffer::ReadVertices(void* destination, int32_t vertexCount, int32_t floatsPerVertex)
{
    const int64_t uploaded = int64_t(std::max(m_vertexCount, 0)) * std::max(m_stride, 0);
    // Only sizes the copy, at 4 bytes per float; the bytes arrive as stored. With a stride of 32,
    // 10 vertices of 8 floats copy all 320.
    const int64_t wanted = int64_t(std::max(vertexCount, 0)) * std::max(floatsPerVertex, 0) * 4;
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(std::min(uploaded, wanted)), destination);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void GPUBuffer::Release()
{
    // Repeating Release is harmless, as deleted names are zeroed.
    DeleteBuffers();
    DeleteInstanceTextures();
}

} // namespace SB
