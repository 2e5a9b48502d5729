#pragma once
// Shared fixture of the render-scheme tests: a GL context with the engine's resource folders
// (the authored ones and the ones the build generates) on the search path, and the process-
// wide scheme list and palette tables emptied around every test, since each test has a
// context of its own.

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "glcontext.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace LvTest
{

class RenderSchemesGLTest : public GLTest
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
        RenderSchemes::Free();
    }
    void TearDown() override
    {
        if (!IsSkipped())
            RenderSchemes::Free();
        GLTest::TearDown();
    }

    // Reads the scheme file the engine ships.
    static void OpenShippedSchemes() { RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml"); }

    // Every known folder below a fresh root: no user palettes unless a test writes some.
    ScopedLumivoxRoot m_root;
};

inline void WriteTextFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

} // namespace LvTest
