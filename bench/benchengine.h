#pragma once
// What the benchmarks that open volume projects in an engine root share: the headless GL
// context (OpenBenchGL), the render schemes, full-resolution reads ("maxLevel" 0) and a
// private folder under the temporary directory that also holds the engine's root unless the
// caller chose one, removed again at the end. Used from the main thread only.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "benchgl.h"
#include "configsettings/configmanager.h"
#include "foundation/voxels/renderschemes/renderschemes.h"

struct BenchEngine
{
    SB::HeadlessGLContext context;
    std::filesystem::path folder;
    // False when no GL context could be made.
    bool graphics = false;

    explicit BenchEngine(const std::string& name)
    {
        if (!OpenBenchGL(context))
            return;
        RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
        ConfigManager::m_variables.SetIntVariable("maxLevel", 0);
        folder = std::filesystem::temp_directory_path() / ("lumivox-" + name + "-bench-" + std::to_string(getpid()));
        std::filesystem::remove_all(folder);
        if (std::getenv("LUMIVOX_ROOT") == nullptr)
            setenv("LUMIVOX_ROOT", (folder / "root").c_str(), 1);
        graphics = true;
    }
    BenchEngine(const BenchEngine&) = delete;
    BenchEngine& operator=(const BenchEngine&) = delete;
    ~BenchEngine()
    {
        if (!graphics)
            return;
        RenderSchemes::Free();
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
};
