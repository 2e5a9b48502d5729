#pragma once
// SB::SpriteQuad is a textured rectangle with its own GPU buffer: corners origin and
// origin + size in its own plane, texture coordinates 0 to 1 (v = 0 at the origin's row).
// The caller makes the program current, sets its uniforms ("u_local2dTransform" places the
// sprite) and binds the texture; Draw binds "a_pos" and "a_uv" and draws two triangles.
//
// Thread safety: none; the thread that owns the GL context in which it was built.

#include <glm/vec2.hpp>

#include "sbframework/sbscene/gpubuffer.h"

namespace SB
{

class Shader;

class SpriteQuad
{
public:
    // REQUIRES: a current GL context.
    SpriteQuad(const glm::vec2& origin, const glm::vec2& size);
    ~SpriteQuad();
    SpriteQuad(const SpriteQuad&) = delete;
    SpriteQuad& operator=(const SpriteQuad&) = delete;

    void Draw(const Shader& program);

private:
    GPUBuffer m_buffer;
};

} // namespace SB
