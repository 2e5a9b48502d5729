#include "sbframework/sbscene/spritequad.h"

#include <cstdint>

#include "sbframework/sbscene/texturedquad.h"

namespace SB
{

SpriteQuad::SpriteQuad(const glm::vec2& origin, const glm::vec2& size)
{
    const glm::vec2 end = origin + size;
    const float vertices[16] = {
        origin.x, origin.y, 0.0f, 0.0f, //
        end.x,    origin.y, 1.0f, 0.0f, //
        end.x,    end.y,    1.0f, 1.0f, //
        origin.x, end.y,    0.0f, 1.0f,
    };
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    m_buffer.Create();
    m_buffer.Upload(vertices, 4, 16, indices, 6, 2);
}

SpriteQuad::~SpriteQuad()
{
    m_buffer.Release();
}

void SpriteQuad::Draw(const Shader& program)
{
    DrawPositionUVBuffer(m_buffer, program);
}

} // namespace SB
