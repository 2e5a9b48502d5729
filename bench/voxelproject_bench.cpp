// Opening a volume project until its first complete frame is drawn, on this machine's OpenGL
// (Mesa's llvmpipe here, headless EGL): a 128^3 16-bit synthetic project (a diagonal ramp with
// a bright shell) in blocks of 32^3, opened with VoxelProject::OpenProjectFile, its first frame
// loaded, then updated and drawn at 640 x 360 until no block of the frame is missing. The
// anchor, measured in the same run: every block of the same pyramid read through the project
// (waiting for each) and uploaded by a raw glTexImage3D, with nothing drawn.

#include <benchmark/benchmark.h>

#include "benchfixture.h"
#include "benchgl.h"
#include "benchvolume.h"

#include <chrono>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include <glm/vec3.hpp>

#include "configsettings/configmanager.h"
#include "core/core.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/ireader.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbtexture/texture.h"

namespace
{

constexpr int Edge = 128;
constexpr int Width = 640;
constexpr int Height = 360;

// A diagonal ramp with a bright spherical shell, so that every block holds data.
uint16_t ShellValue(glm::ivec3 p)
{
    const float r = glm::length(glm::vec3(p) - glm::vec3(Edge / 2.0f));
    const float shell = std::abs(r - Edge * 0.35f) < 4.0f ? 40000.0f : 0.0f;
    return uint16_t(std::min(65535.0f, shell + 100.0f * float(p.x + p.y + p.z) / 3.0f));
}

struct Fixture
{
    SB::HeadlessGLContext context;
    std::filesystem::path folder;
    std::string lvg;
    bool ready = false;

    Fixture()
    {
        if (!OpenBenchGL(context))
            return;
        RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
        ConfigManager::m_variables.SetIntVariable("maxLevel", 0);
        ConfigManager::m_variables.SetFloatVariable("blockStop", 1.0e9f);
        ConfigManager::m_variables.SetIntVariable("videoMemoryBudgetMB", 1024);
        folder = std::filesystem::temp_directory_path() / ("lumivox-voxelproject-bench-" + std::to_string(getpid()));
        std::filesystem::remove_all(folder);
        // The engine's folders (library, cards, open project databases) go below the bench's
        // own folder unless the caller chose a root.
        if (std::getenv("LUMIVOX_ROOT") == nullptr)
            setenv("LUMIVOX_ROOT", (folder / "root").c_str(), 1);
        Bench::ConvertProject(folder, "shell", 32 * 32 * 32, std::make_shared<Bench::FunctionReader>(Edge, ShellValue));
        lvg = (folder / "shell" / "shell.lvg").string();
        ready = ProjectIO::IsAProjectFile(lvg);
    }
    ~Fixture()
    {
        RenderSchemes::Free();
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
};

void BM_OpenProjectToFirstCompleteFrame(benchmark::State& state)
{
    Fixture* f = SharedFixture<Fixture>(state, "no OpenGL context or no project");
    if (f == nullptr)
        return;
    Bench::View view(Width, Height);
    int frames = 0;
    // The engine's root without graphics: the libraries and card manager a project opens with.
    Core core;
    for (auto _ : state)
    {
        VoxelProject project(&core, false);
        Bench::OpenVolumeProject(project, f->lvg, view.eye);
        do
        {
            view.Draw(project);
            ++frames;
        } while (project.IsBusy());
        glFinish();
    }
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OpenProjectToFirstCompleteFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnchorReadBlocksAndTexImage3D(benchmark::State& state)
{
    Fixture* f = SharedFixture<Fixture>(state, "no OpenGL context or no project");
    if (f == nullptr)
        return;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_3D, texture);
    int64_t bytes = 0;
    for (auto _ : state)
    {
        ProjectIO::Project project = ProjectIO::OpenProject(f->lvg);
        const int nodes = OctreeDriver::NodeCount(project.GetTreeK(), project.GetPyramidHeight());
        for (int p = 0; p < nodes; ++p)
        {
            Raster block = project.GetBlock(0, p, true, [] { return true; });
            while (!block.Valid())
            {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                block = project.GetBlock(0, p, false, [] { return true; });
            }
            const glm::ivec3 size = block.GetSize();
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexImage3D(GL_TEXTURE_3D, 0, GL_R16, size.x, size.y, size.z, 0, GL_RED, GL_UNSIGNED_SHORT,
                         block.GetData());
            bytes += int64_t(block.GetDataSize());
        }
        glFinish();
        project.Close();
    }
    glDeleteTextures(1, &texture);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_AnchorReadBlocksAndTexImage3D)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
