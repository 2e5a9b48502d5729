#pragma once
// SB::SpriteQuad is a textured rectangle with its own GPU buffer: corners origin and
// origin + size in its own plane, texture coordinates 0 to 1 (v = 0 at the origin's row).
// The caller makes the program current, sets its uniforms ("u_local2dTransform" places the
// sprite) and binds the texture; Draw binds "a_pos" and "a_uv" and draws two triangles.
//
// Thread safety: none; the thread that owns the GL context in which it was built.

#include <glm/mat3x3.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "sbframework/sbscene/gpubuffer.h"

namespace SB
{

class Shader;
class Texture;

class SpriteQuad
{
public:
    // REQUIRES: a current GL context.
    SpriteQuad(const glm::vec2& origin, const glm::vec2& size);
    ~SpriteQuad();
    SpriteQuad(const SpriteQuad&) = delete;
    SpriteQuad& operator=(const SpriteQuad&) = delete;

    void Draw(const Shader& program);
    // A cursor or icon straight into the bound target: makes the program current (other
    // drawing may have switched programs behind its record), binds the texture (when given)
    // to unit 0 and draws the quad placed by `local` in clip space ("u_WVP" the identity),
    // tinted by `colour`, without focus lightening.
    void DrawPlaced(Shader& program, Texture* texture, const glm::mat3& local, const glm::vec4& colour);

private:
    GPUBuffer m_buffer;
};

} // namespace SB
