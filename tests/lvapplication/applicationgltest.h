#pragma once
// The fixture of the application's graphics tests: a fresh headless context, the authored
// and generated resources on the search path, the texture and shader folders as the
// file-system set-up sets them, the default settings, and a private root for every known
// folder.

#include "configsettings/configmanager.h"
#include "glcontext.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "scopedenv.h"

namespace LvTest
{

class ApplicationGLTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        AddResourceFolder(LUMIVOX_RESOURCES_DIR);
        AddResourceFolder(LUMIVOX_GENERATED_RESOURCES_DIR);
        SB::TextureManager::GetInstance().SetTexturePath("Textures/");
        SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
        ConfigManager::LoadConfig();
    }

    ScopedLumivoxRoot m_root;
};

} // namespace LvTest
