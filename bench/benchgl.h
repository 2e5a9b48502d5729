#pragma once
// The OpenGL of the drawing benchmarks: one headless context (EGL surfaceless, 3.3, Mesa's
// llvmpipe here) made current on the calling thread, the engine's GL entry points loaded
// through it, and the file system pointed at the authored resources (and, where the program
// defines LUMIVOX_GENERATED_RESOURCES_DIR, the generated ones) with programs under "shaders/"
// and textures under "Textures/". The context must outlive every GL object the run makes.

#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgl/headlesscontext.h"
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
