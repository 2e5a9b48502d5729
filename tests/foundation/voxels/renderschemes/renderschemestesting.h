#pragma once
// Shared fixture of the render-scheme tests: a GL context with the engine's resource folders
// (the authored ones, the ones the build generates and this process's fixture folder) on the
// search path, and the process-wide scheme list and palette tables emptied around every test,
// since each test has a context of its own.

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "glcontext.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texturemanager.h"
#include "scopedenv.h"
#include "testsupport.h"

namespace LvTest
{

// The resource folder of this test process's fixture files (scheme files and tiny programs).
// It outlives every test's own root folder and goes at process exit.
inline std::filesystem::path FixtureFolder()
{
    struct Folder
    {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("lumivox-renderschemes-fixture-" + std::to_string(::getpid()));
        Folder() { std::filesystem::create_directories(path); }
        ~Folder()
        {
            std::error_code error;
            std::filesystem::remove_all(path, error);
        }
    };
    static const Folder folder;
    return folder.path;
}

inline void WriteTextFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    WriteWholeFile(path, text);
}

// Writes a fixture scheme file "shaders/<name>" and, for every fragment suffix, the program
// "shaders/DVR/<fshader><suffix>.fs" (and "<vshader>.vs"): each declares `uniforms`, adds
// `use` (a vec4 expression over them) to its colour, and uses a float "u_file<suffix>" (with
// '-' as '_') that tells which file a variant was built from.
inline void WriteFixture(const std::string& name, const std::string& xml, const std::string& vshader,
                         const std::string& fshader, const std::vector<std::string>& suffixes,
                         const std::string& uniforms, const std::string& use)
{
    const std::filesystem::path folder = FixtureFolder();
    WriteTextFile(folder / "shaders" / name, xml);
    WriteTextFile(folder / "shaders" / "DVR" / (vshader + ".vs"),
                  "#version 330\nin vec2 a_pos;\nvoid main() { gl_Position = vec4(a_pos, 0.0, 1.0); }\n");
    for (const std::string& suffix : suffixes)
    {
        std::string tag = suffix;
        for (char& c : tag)
            if (c == '-')
                c = '_';
        WriteTextFile(folder / "shaders" / "DVR" / (fshader + suffix + ".fs"),
                      "#version 330\nout vec4 colour;\n" + uniforms + "\nuniform float u_file" + tag +
                          ";\nvoid main() { colour = vec4(u_file" + tag + ") + " + use + "; }\n");
    }
}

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
        AddResourceFolder(FixtureFolder());
        SB::TextureManager::GetInstance().SetTexturePath("Textures/");
        SB::ShaderManager::GetInstance().SetShaderPath("shaders/");
        RenderSchemes::Free();
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            RenderSchemes::Free();
            SB::ShaderManager::GetInstance().Clear();
        }
        GLTest::TearDown();
    }

    // Reads the scheme file the engine ships.
    static void OpenShippedSchemes() { RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml"); }

    // Every known folder below a fresh root: no user palettes unless a test writes some.
    ScopedLumivoxRoot m_root;
};

// The same with the shipped scheme file read (and the palettes loaded) before each test.
class ShippedSchemesGLTest : public RenderSchemesGLTest
{
protected:
    void SetUp() override
    {
        RenderSchemesGLTest::SetUp();
        if (!IsSkipped())
            OpenShippedSchemes();
    }
};

} // namespace LvTest
