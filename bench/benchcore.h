#pragma once
// What the drawing benchmarks that need a whole engine share: the headless context
// (OpenBenchGL), the GUI colours and the settings, a square off-screen target with depth and
// alpha, and a Core with graphics. Used from the main thread only.

#include <memory>

#include <glm/vec2.hpp>

#include "benchgl.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbgui/guiloader.h"

// False (nothing made) where this machine cannot make the context.
inline bool OpenBenchCore(SB::HeadlessGLContext& context, std::unique_ptr<SB::FBO>& target,
                          std::unique_ptr<Core>& core, int size)
{
    if (!OpenBenchGL(context))
        return false;
    GUILoader::GetInstance().LoadColorVariables("Menus/");
    ConfigManager::LoadConfig();
    target = std::make_unique<SB::FBO>();
    target->Init(size, size, true, false, true, true);
    core = std::make_unique<Core>(glm::ivec2(72, 72));
    return true;
}
