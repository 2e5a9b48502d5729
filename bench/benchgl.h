#pragma once
// What the benchmarks that draw share: the headless context with the engine's resources, and
// the anchor of the instanced-drawing benchmarks. Header-only; the including program defines
// LUMIVOX_RESOURCES_DIR and LUMIVOX_GENERATED_RESOURCES_DIR.

#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbscene/gpubuffer.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texturemanager.h"

// Makes the context current with the engine's entry points and points the file system, the
// shader and the texture caches at the resources. False when no context could be made.
inline bool OpenResourceContext(SB::HeadlessGLContext& context)
{
    if (!context.Create(3, 3) || SB::GL::LoadFunctions(&SB::HeadlessGLContext::GetProcAddress) != SB::GL::LOAD_OK)
        return false;
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_RESOURCES_DIR);
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_GENERATED_RESOURCES_DIR);
    SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
    SB::TextureManager::GetInstance().SetTexturePath("Textures/");
    return true;
}

// A model proxy's buffers drawn with its own program in one glDrawElementsInstanced, the
// instance colours and matrices uploaded first, without any of the engine's per-proxy work.

inline void DrawInstancesBare(SB::Shader& shader, SB::GPUBuffer& buffer, const glm::mat4& viewProjection,
                              const glm::vec4* colours, const glm::mat4* matrices, int count)
{
    glUseProgram(shader.GetProgram());
    glUniformMatrix4fv(shader.u_VP.location, 1, GL_FALSE, &viewProjection[0][0]);
    glUniform1i(shader.GetParameter("u_color_tbo").location, 0);
    glUniform1i(shader.GetParameter("u_model_matrix_tbo").location, 1);
    buffer.UploadInstanceColors(colours, count);
    buffer.UploadInstanceMatrices(matrices, count);
    buffer.BindInstanceTextures();
    buffer.Bind();
    glEnableVertexAttribArray(GLuint(shader.a_pos.location));
    glVertexAttribPointer(GLuint(shader.a_pos.location), 3, GL_FLOAT, GL_FALSE, buffer.GetStride(), nullptr);
    glEnableVertexAttribArray(GLuint(shader.a_normal.location));
    glVertexAttribPointer(GLuint(shader.a_normal.location), 3, GL_BYTE, GL_FALSE, buffer.GetStride(),
                          reinterpret_cast<const void*>(intptr_t(12)));
    glDrawElementsInstanced(GL_TRIANGLES, buffer.GetIndexCount(), GLenum(buffer.GetIndexType()), nullptr, count);
    glDisableVertexAttribArray(GLuint(shader.a_pos.location));
    glDisableVertexAttribArray(GLuint(shader.a_normal.location));
    SB::GPUBuffer::Unbind();
}
