#pragma once
// A headless GL test that reads the engine's resources the way the application sets them
// up: the authored and the generated resource folders, the texture and shader folders, the
// GUI colour variables and the configuration. TearDown releases the process-wide caches
// that hold GL objects of the test's context (text atlas, programs, model files), so that
// the next test's context starts clean. Header-only: the including test target defines
// LUMIVOX_RESOURCES_DIR and LUMIVOX_GENERATED_RESOURCES_DIR and links the components.

#include <memory>

#include "configsettings/configmanager.h"
#include "glcontext.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbfilesystem/zipreader.h"
#include "sbframework/sbgui/guiloader.h"
#include "sbframework/sbscene/scene.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/texturemanager.h"

namespace LvTest
{

class EngineGLTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        AddResourceFolder(LUMIVOX_RESOURCES_DIR);
        AddResourceFolder(LUMIVOX_GENERATED_RESOURCES_DIR);
        SB::TextureManager::GetInstance().SetTexturePath("Textures/");
        SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
        GUILoader::GetInstance().LoadColorVariables("Menus/");
        ConfigManager::LoadConfig();
    }
    // Call after the engine objects of the test are gone.
    static void ReleaseCaches()
    {
        TextEngine::GetInstance().Shutdown();
        SB::ShaderManager::GetInstance().Clear();
        SB::Scene::Free();
    }
};

} // namespace LvTest
