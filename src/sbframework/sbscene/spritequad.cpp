/*
 * Uploads one rectangle at construction and draws it through DrawPositionUVBuffer, the routine
 * TexturedQuad also uses; DrawPlaced adds the program, texture and uniform set-up before the same
 * Draw.
 */
#include "sbframework/sbscene/spritequad.h"

#include <cstdint>

#include <glm/mat4x4.hpp>

#include "sbframework/sbgl/gl.h"
#include "sbframework/sbscene/texturedquad.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/uniform.h"
#include "sbframework/sbtexture/texture.h"

namespace SB
{

SpriteQuad::SpriteQuad(const glm::vec2& origin, const glm::vec2& size)
{
    const glm::vec2 end = origin + size;
    // Origin (2, 3) and size (4, 5) give the corners (2, 3), (6, 3), (6, 8), (2, 8).
    const float vertices[16] = {
        origin.x, origin.y, 0.0f, 0.0f, //
        end.x,    origin.y, 1.0f, 0.0f, //
        end.x,    end.y,    1.0f, 1.0f, //
        origin.x, end.y,    0.0f, 1.0f,
    };
    // Both triangles share the diagonal 0-2 and wind the same way.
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

void SpriteQuad::DrawPlaced(Shader& program, Texture* texture, const glm::mat3& local, const glm::vec4& colour)
{
    Shader::ResetCurrentProgram();
    // Must come before the uniforms: glUniform calls write to the current program.
    program.Use();
    // A null texture leaves the binding of unit 0 as it was.
    if (texture != nullptr)
        texture->Bind(0);
    if (program.u_local2dTransform.location != -1)
        glUniformMatrix3fv(program.u_local2dTransform.location, 1, GL_FALSE, &local[0][0]);
    SetUniform(program.u_WVP.location, glm::mat4(1.0f));
    SetUniform(program.u_color.location, colour);
    SetUniform(program.u_texture.location, 0);
    SetUniform(program.u_focus.location, 0.0f);
    Draw(program);
}

} // namespace SB
