/*
 * Checks, uploads and draws an indexed mesh whose vertex layout is a set of byte offsets. The
 * ATTRIBUTES table ties each offset to a shader slot and a GL format; CheckGeometry and Draw both
 * walk it, so the layout checked is the layout bound. Upload passes CheckGeometry before it
 * touches the GPU, and Draw returns early while the GPU buffer holds no indices. Instance arrays
 * are borrowed, so their pointers and count must be set before the instance uploads.
 */
#include "sbframework/sbscene/sbmesh.h"

#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/collisionmesh.h"
#include "sbframework/sblog.h"
#include "sbframework/sbshader/shader.h"

namespace SB
{

namespace
{

const char* const SOURCE_NAME = "sbmesh";
// Printed in the log's line field, so that a bad entry shows which of the two index arrays it came
// from.
constexpr int INT_INDEX_LINE = 46;
constexpr int SHORT_INDEX_LINE = 62;

struct AttributeFormat
{
    const char* name;
    // Pointers to members let one loop read the matching offset of a mesh and slot of a shader.
    int32_t Mesh::*offset;
    Shader::UniformRecord Shader::*slot;
    GLint components;
    GLenum type;
    int32_t bytes;
};

// In the order Draw binds them.
const AttributeFormat ATTRIBUTES[] = {
    {"position", &Mesh::m_positionOffset, &Shader::a_pos, 3, GL_FLOAT, Mesh::POSITION_BYTES},
    {"normal", &Mesh::m_normalOffset, &Shader::a_normal, 3, GL_BYTE, Mesh::NORMAL_BYTES},
    {"colour", &Mesh::m_colorOffset, &Shader::a_color, 3, GL_FLOAT, Mesh::COLOR_BYTES},
    {"uv", &Mesh::m_uvOffset, &Shader::a_uv, 2, GL_FLOAT, Mesh::UV_BYTES},
    {"uv2", &Mesh::m_uv2Offset, &Shader::a_uv2, 2, GL_FLOAT, Mesh::UV_BYTES},
    {"alpha", &Mesh::m_alphaOffset, &Shader::a_alpha, 1, GL_FLOAT, Mesh::ALPHA_BYTES},
};

void PrintSourceRecord(int line)
{
    PrintFunc("File:%s\nline:%d\n", SOURCE_NAME, line);
}

// Logs every index outside the vertices; returns whether all are inside.
template <typename Index> bool CheckIndices(const Index* indices, int32_t count, int32_t vertexCount, int level, int line)
{
    // Index -1 becomes 4294967295, above any int32_t vertex count; with 4 vertices, index 3 passes
    // and 4 fails.
    bool valid = true;
    for (int32_t i = 0; i < count; ++i)
    {
        // One unsigned comparison catches negative indices too.
        if (uint32_t(int64_t(indices[i])) >= uint32_t(vertexCount))
        {
            Print(level, "m_rawIntIndices[i] < 0 || m_rawIntIndices[i] >= m_verticesCount");
            PrintSourceRecord(line);
            valid = false;
        }
    }
    return valid;
}

} // namespace

Mesh::~Mesh()
{
    m_rawIntIndices.reset();
    m_rawShortIndices.reset();
    m_rawVertices.reset();
    m_auxiliary.reset();
    delete m_collisionMesh;
    m_collisionMesh = nullptr;
    m_gpuBuffer.Release();
}

bool Mesh::CheckGeometry() const
{
    // Has to come first: a vertex count of -1 would turn into 4294967295 in CheckIndices and let
    // nearly every index through.
    if (m_verticesCount < 0 || m_indicesCount < 0 || m_stride < 0)
    {
        Print(LOG_WARNING, "Mesh refused: %d vertices, %d indices, stride %d", m_verticesCount, m_indicesCount,
              m_stride);
        return false;
    }
    if (m_verticesCount > 0 && (m_rawVertices == nullptr || m_stride == 0))
    {
        Print(LOG_WARNING, "Mesh refused: %d vertices without vertex data", m_verticesCount);
        return false;
    }
    bool valid = true;
    for (const AttributeFormat& attribute : ATTRIBUTES)
    {
        const int32_t offset = this->*attribute.offset;
        if (offset == -1)
            continue;
        // The sum is made in 64 bits so that a huge offset can't wrap. With stride 24, uv at 16
        // ends at 24 and fits; at 20 it ends at 28 and is refused.
        if (offset < 0 || int64_t(offset) + attribute.bytes > m_stride)
        {
            Print(LOG_WARNING, "Mesh refused: the %s attribute at offset %d does not fit in a vertex of %d bytes",
                  attribute.name, offset, m_stride);
            valid = false;
        }
    }
    // The &= still calls CheckIndices when an attribute has failed, so one run logs both kinds of
    // problem.
    if (m_rawIntIndices != nullptr)
        valid &= CheckIndices(m_rawIntIndices.get(), m_indicesCount, m_verticesCount, LOG_WARNING, INT_INDEX_LINE);
    else if (m_rawShortIndices != nullptr)
        valid &= CheckIndices(m_rawShortIndices.get(), m_indicesCount, m_verticesCount, LOG_ERROR, SHORT_INDEX_LINE);
    return valid;
}

bool Mesh::Upload(bool release)
{
    const void* indices = m_rawIntIndices != nullptr ? static_cast<const void*>(m_rawIntIndices.get())
                                                     : static_cast<const void*>(m_rawShortIndices.get());
    if (indices == nullptr)
    {
        // Nothing to upload: a mesh released before keeps what it has on the GPU.
        if (release)
            m_rawVertices.reset();
        return m_gpuBuffer.GetIndexCount() > 0;
    }
    if (!CheckGeometry())
        return false;

    m_gpuBuffer.Create();
    m_gpuBuffer.CreateInstanceTextures();
    m_gpuBuffer.Upload(m_rawVertices.get(), m_verticesCount, m_stride, indices, m_indicesCount,
                       m_rawIntIndices != nullptr ? 4 : 2);
    // The arrays go only after the upload has read them. Stride and offsets stay, as Draw still
    // needs them.
    if (release)
    {
        m_rawIntIndices.reset();
        m_rawShortIndices.reset();
        m_rawVertices.reset();
    }
    GPUBuffer::Unbind();
    return true;
}

void Mesh::UploadInstanceMatrices()
{
    m_gpuBuffer.UploadInstanceMatrices(m_instanceMatrices, m_instanceMatrices != nullptr ? m_instanceCount : 0);
}

void Mesh::UploadInstanceColors()
{
    m_gpuBuffer.UploadInstanceColors(m_instanceColors, m_instanceColors != nullptr ? m_instanceCount : 0);
}

void Mesh::Draw(const Shader& shader)
{
    if (m_gpuBuffer.GetIndexCount() <= 0)
        return;
    // glVertexAttribPointer records the buffer bound at the time of its call, so binding comes
    // before the loop.
    m_gpuBuffer.Bind();
    GLint enabled[std::size(ATTRIBUTES)];
    int enabledCount = 0;
    for (const AttributeFormat& attribute : ATTRIBUTES)
    {
        const GLint location = (shader.*attribute.slot).location;
        const int32_t offset = this->*attribute.offset;
        if (location == -1 || offset == -1)
            continue;
        glEnableVertexAttribArray(GLuint(location));
        // The last argument is a byte offset into the bound buffer, not an address. GL_FALSE hands
        // a normal byte of 127 to the program as 127.0.
        glVertexAttribPointer(GLuint(location), attribute.components, attribute.type, GL_FALSE, m_stride,
                              reinterpret_cast<const void*>(intptr_t(offset)));
        // The divisor is lasting state; 0 makes the attribute advance per vertex, not per
        // instance.
        glVertexAttribDivisor(GLuint(location), 0);
        enabled[enabledCount++] = location;
    }

    m_gpuBuffer.BindInstanceColors();
    m_gpuBuffer.BindInstanceMatrices();
    m_gpuBuffer.BindInstanceTextures();
    m_gpuBuffer.SetInstanceCount(m_instanceCount);
    m_gpuBuffer.DrawInstanced();

    GPUBuffer::Unbind();
    GPUBuffer::UnbindInstanceBuffer();
    GPUBuffer::UnbindInstanceBuffer();
    // Enabled arrays outlast the draw, so the ones enabled above are turned off before another
    // program draws.
    while (enabledCount > 0)
        glDisableVertexAttribArray(GLuint(enabled[--enabledCount]));
}

} // namespace SB
