/*
 * Scales glyph rectangles into vertices as they are queued. The constructor's index pattern
 * depends only on a quad's place in the batch, so Clear just resets the counts. A viewport or
 * atlas size set later affects only quads added after it.
 */
#include "sbframework/sbtextengine/textquadbatch.h"

TextQuadBatch::TextQuadBatch()
{
    for (int quad = 0; quad < MAX_QUADS; ++quad)
    {
        // The last quad uses vertices 8188 to 8191, which fit 16 bits; both triangles wind the
        // same way.
        const uint16_t v = uint16_t(quad * 4);
        uint16_t* index = &m_indices[size_t(quad) * 6];
        index[0] = v;
        index[1] = uint16_t(v + 1);
        index[2] = uint16_t(v + 2);
        index[3] = uint16_t(v + 1);
        index[4] = uint16_t(v + 3);
        index[5] = uint16_t(v + 2);
    }
}

void TextQuadBatch::SetViewport(int32_t width, int32_t height)
{
    m_viewport = glm::ivec2(width, height);
    // At width 800, x = 400 scales to 1.0; a zero size gives 0 instead of a division by zero.
    m_scale = glm::vec2(width != 0 ? 2.0f / float(width) : 0.0f, height != 0 ? -2.0f / float(height) : 0.0f);
}

void TextQuadBatch::SetAtlasSize(int32_t width, int32_t height)
{
    m_atlasSize = glm::ivec2(width, height);
    m_texelSize = glm::vec2(width != 0 ? 1.0f / float(width) : 0.0f, height != 0 ? 1.0f / float(height) : 0.0f);
}

void TextQuadBatch::AddQuad(float left, float top, float right, float bottom, float atlasLeft, float atlasTop,
                            float atlasRight, float atlasBottom, const uint8_t color[4], glm::vec2 offset)
{
    // A quad offered to a full batch is dropped, keeping the writes below inside m_vertices.
    if (IsFull())
        return;
    const float xs[2] = {left * m_scale.x + offset.x, right * m_scale.x + offset.x};
    const float ys[2] = {top * m_scale.y + offset.y, bottom * m_scale.y + offset.y};
    const float us[2] = {atlasLeft * m_texelSize.x, atlasRight * m_texelSize.x};
    const float vs[2] = {atlasTop * m_texelSize.y, atlasBottom * m_texelSize.y};
    // Top-left, top-right, bottom-left, bottom-right.
    for (int corner = 0; corner < 4; ++corner)
    {
        Vertex& vertex = m_vertices[m_vertexCount++];
        // Bit 0 picks right, bit 1 bottom: corner 2 is bottom-left.
        vertex.x = xs[corner & 1];
        vertex.y = ys[corner >> 1];
        vertex.u = us[corner & 1];
        vertex.v = vs[corner >> 1];
        for (int channel = 0; channel < 4; ++channel)
            vertex.color[channel] = color[channel];
    }
    m_indexCount += 6;
}

void TextQuadBatch::Clear()
{
    m_vertexCount = 0;
    m_indexCount = 0;
}
