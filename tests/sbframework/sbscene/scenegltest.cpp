/*
 * Wraps the base GL fixture so that a scene test starts with known search folders, config values
 * and an empty shader program cache.
 */
#include "scenegltest.h"

#include "configsettings/configmanager.h"
#include "sbframework/sbscene/scene.h"
#include "sbframework/sbshader/shader.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texturemanager.h"

namespace LvTest
{

void SceneGLTest::SetUp()
{
    GLTest::SetUp();
    // A skip in the base set-up only marks the test and returns, so this function must leave by
    // itself.
    if (IsSkipped())
        return;
    AddResourceFolder(LUMIVOX_RESOURCES_DIR);
    AddResourceFolder(LUMIVOX_GENERATED_RESOURCES_DIR);
    SB::ShaderManager::GetInstance().Clear();
    SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
    SB::TextureManager::GetInstance().SetTexturePath("Textures/");
    SB::Shader::ResetCurrentProgram();
    ConfigManager::m_variables.SetBoolVariable("FXAA", false);
    ConfigManager::m_variables.SetFloatVariable("skyboxBrightness", 1.0f);
    // As ARGB this is opaque green; the literal exceeds the int range, hence the cast.
    ConfigManager::m_variables.SetIntVariable("greenScreenColorARGB", int(0xFF00FF00u));
}

void SceneGLTest::TearDown()
{
    // Undoes the set-up in reverse, before the base fixture's own tear-down.
    SB::ShaderManager::GetInstance().Clear();
    SB::Shader::ResetCurrentProgram();
    GLTest::TearDown();
}

} // namespace LvTest
