#pragma once
// What the benchmarks that need a whole initialised application share: the headless context,
// the authored and generated resource folders, the stored settings with the caller's changes
// (applied before Init) and an lvApplication, made once and kept for the program. Used from
// the main thread only.

#include <functional>
#include <memory>

#include "configsettings/configmanager.h"
#include "lvapplication/lvapplication.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texturemanager.h"

struct BenchApp
{
    SB::HeadlessGLContext context;
    std::unique_ptr<lvApplication> app;
    // False (no application) where this machine cannot make the context.
    bool ready = false;

    explicit BenchApp(const std::function<void()>& settings)
    {
        if (!context.Create(3, 3) || SB::GL::LoadFunctions(&SB::HeadlessGLContext::GetProcAddress) != SB::GL::LOAD_OK)
            return;
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_RESOURCES_DIR);
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_GENERATED_RESOURCES_DIR);
        SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
        SB::TextureManager::GetInstance().SetTexturePath("Textures/");
        ConfigManager::LoadConfig();
        if (settings)
            settings();
        app = std::make_unique<lvApplication>();
        app->SetHasGlfw(true);
        ready = app->Init() == 0;
    }
    BenchApp(const BenchApp&) = delete;
    BenchApp& operator=(const BenchApp&) = delete;
    ~BenchApp()
    {
        if (app != nullptr)
            app->Free();
    }
};
