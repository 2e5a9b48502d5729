#pragma once
// What the drawing benchmarks share. OpenBenchGL: one headless context (EGL surfaceless, 3.3, Mesa's
// llvmpipe here) made current on the calling thread, the engine's GL entry points loaded
// through it, and the file system pointed at the authored resources (and, where the program
// defines LUMIVOX_GENERATED_RESOURCES_DIR, the generated ones) with programs under "shaders/"
// and textures under "Textures/". The context must outlive every GL object the run makes.
// RunBenchmarksInGL: the main of a program whose benchmarks all draw in one such context.
// DrawInstancesBare: the anchor of the instanced-drawing benchmarks.

#include <cstdint>
#include <cstdio>
#include <functional>

#include <benchmark/benchmark.h>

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

// False where this machine cannot make such a context; the context's GetError says why.
inline bool OpenBenchGL(SB::HeadlessGLContext& context)
{
    if (!context.Create(3, 3) || SB::GL::LoadFunctions(&SB::HeadlessGLContext::GetProcAddress) != SB::GL::LOAD_OK)
        return false;
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_RESOURCES_DIR);
#ifdef LUMIVOX_GENERATED_RESOURCES_DIR
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_GENERATED_RESOURCES_DIR);
#endif
    SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
    SB::TextureManager::GetInstance().SetTexturePath("Textures/");
    return true;
}

// Opens the context (1, with the reason on stderr, where it cannot be made), applies `settings`,
// runs the benchmarks the command line names, then `teardown` and the shader programs freed
// while the context is still current; 0 after the run.
inline int RunBenchmarksInGL(int argc, char** argv, const std::function<void()>& settings,
                             const std::function<void()>& teardown = {})
{
    SB::HeadlessGLContext context;
    if (!OpenBenchGL(context))
    {
        std::fprintf(stderr, "no OpenGL context: %s\n", context.GetError().c_str());
        return 1;
    }
    if (settings)
        settings();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (teardown)
        teardown();
    SB::ShaderManager::GetInstance().Clear();
    return 0;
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
