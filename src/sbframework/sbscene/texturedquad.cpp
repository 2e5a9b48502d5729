/*
 * Builds a rectangle's vertices and indices in memory, uploads them to a GPU buffer and draws
 * them. Init has to run before Draw, since it alone fills the buffer. DrawPositionUVBuffer serves
 * SpriteQuad too: it takes the stride from the buffer but fixes the attribute offsets at bytes 0
 * and 8.
 */
#include "sbframework/sbscene/texturedquad.h"

#include <glm/gtc/type_ptr.hpp>

#include "sbframework/sbgl/gl.h"
#include "sbframework/sbshader/shader.h"

namespace SB
{

namespace
{

constexpr int32_t VERTEX_BYTES = 16;

} // namespace

TexturedQuad::~TexturedQuad()
{
    m_gpuBuffer.Release();
}

float* TexturedQuad::CreateVertices(const glm::vec2& offset, const glm::vec2& size, int32_t& count)
{
    const float x = offset.x, y = offset.y, w = size.x, h = size.y;
    // The lower edge gets the larger v: offset (0.25, 0.5) and size (0.5, 0.25) give (-1, -1) the
    // coordinate (0.25, 0.75) and (1, 1) the coordinate (0.75, 0.5).
    float* vertices = new float[16]{
        -1.0f, -1.0f, x, y + h, //
        -1.0f, 1.0f,  x, y,     //
        1.0f,  1.0f,  x + w, y, //
        1.0f,  -1.0f, x + w, y + h,
    };
    count = 4;
    return vertices;
}

uint16_t* TexturedQuad::CreateIndices(int32_t& count)
{
    count = 6;
    // The corners are listed clockwise; this order makes both triangles counter-clockwise.
    return new uint16_t[6]{0, 2, 1, 0, 3, 2};
}

void TexturedQuad::Init(const glm::vec2& textureOffset, const glm::vec2& textureSize)
{
    m_textureTransform = glm::vec4(0.0f, 0.0f, 1.0f, 1.0f);
    int32_t vertexCount = 0;
    int32_t indexCount = 0;
    // Owns the new[] array, so it is freed with delete[] on return, after the upload.
    const std::unique_ptr<float[]> vertices(CreateVertices(textureOffset, textureSize, vertexCount));
    const std::unique_ptr<uint16_t[]> indices(CreateIndices(indexCount));
    m_gpuBuffer.Create();
    m_gpuBuffer.Upload(vertices.get(), vertexCount, VERTEX_BYTES, indices.get(), indexCount, 2);
}

void TexturedQuad::Draw(const Shader& shader)
{
    if (shader.u_textureTransform.location != -1)
        glUniform4fv(shader.u_textureTransform.location, 1, glm::value_ptr(m_textureTransform));
    DrawPositionUVBuffer(m_gpuBuffer, shader);
}

void DrawPositionUVBuffer(GPUBuffer& buffer, const Shader& shader)
{
    // Bound first because glVertexAttribPointer records the buffer bound at that moment and treats
    // its last argument as a byte offset into it.
    buffer.Bind();
    const GLint position = shader.a_pos.location;
    const GLint uv = shader.a_uv.location;
    if (position != -1)
    {
        glEnableVertexAttribArray(GLuint(position));
        glVertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, buffer.GetStride(), nullptr);
    }
    if (uv != -1)
    {
        glEnableVertexAttribArray(GLuint(uv));
        glVertexAttribPointer(GLuint(uv), 2, GL_FLOAT, GL_FALSE, buffer.GetStride(),
                              reinterpret_cast<const void*>(intptr_t(8)));
    }
    buffer.Draw();
    // An array left enabled would stay active for later draws with other programs.
    if (position != -1)
        glDisableVertexAttribArray(GLuint(position));
    if (uv != -1)
        glDisableVertexAttribArray(GLuint(uv));
    GPUBuffer::Unbind();
}

} // namespace SB
