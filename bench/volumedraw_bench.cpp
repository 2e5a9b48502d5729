// Frames per second of a streamed volume at 1280 x 720 on this machine's OpenGL (Mesa's
// llvmpipe here, headless EGL): 256^3 and 512^3 16-bit volumes (a soft ball) converted into
// projects, streamed down to the finest level, and drawn with the first render of the scheme
// file and a ramp transfer function. The anchor, measured in the same run: VTK's GPU ray-cast
// volume mapper on the same volume, view, window size and ramp (bench/vtk_volume_anchor.sh,
// which installs Debian's python3-vtk9 when it is missing and runs under xvfb-run). Both sample
// each ray at the same spacing: the benchmark prints its own (counter spacing_voxels: the
// render's stride times the finest voxel) and hands it to the anchor, which turns VTK's
// automatic adjustment off. Set LUMIVOX_BENCH_NO_VTK to skip the anchor.
//
// Two passes of ours: the plain one (foveated 0), drawn at the window's size, and the foveated
// one (foveated 1) that the window uses when foveated drawing is on: the renderer's voxel
// distortion with coefficient FoveaCoefficient, a 512 x 512 target spread over the view.
// skipped_blocks counts the blocks whose values show nothing with the ramp (none in the ball),
// barriers the texture barriers of a frame (blocks whose screen boxes are disjoint share one).
//
// The machine is shared, so beside frame rates (fps, vtk_fps, ratio_to_vtk) both sides report
// the processor time of their whole process per frame (cpu_ms, vtk_cpu_ms; llvmpipe draws on
// every core): cpu_ratio_to_vtk, VTK's time over ours, is the frame-rate ratio the two would
// have on an otherwise idle machine, and moves much less with the load of others.
//
// With LUMIVOX_BENCH_PICTURES set to a folder, each row writes its last frame there as raw
// RGBA bytes (volume-EDGE-foveated-F.rgba, WIDTH x HEIGHT, bottom row first), so that two
// builds of the engine can be shown to draw the same bytes.

#include <benchmark/benchmark.h>

#include "benchgl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <glm/vec3.hpp>

#include "configsettings/configmanager.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/densevoxelrenderer.h"
#include "foundation/voxels/ireader.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/render.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "foundation/voxels/renderschemes/transferfunction.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"
#include "projects/usercoordinateframetransformation.h"
#include "sbframework/camera.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbfilesystem/filesystem.h"
#include "sbframework/sbgl/gl.h"
#include "sbframework/sbgl/glloader.h"
#include "sbframework/sbgl/headlesscontext.h"
#include "sbframework/sbshader/shadermanager.h"
#include "sbframework/sbtexture/texture.h"
#include "sbframework/sbtexture/texturemanager.h"

namespace
{

constexpr int Width = 1280;
constexpr int Height = 720;
constexpr float FoveaCoefficient = 2.0f;

// The ball: 50000 at the centre falling to 0 at 0.45 of the edge (the anchor script computes
// the same).
class BallReader : public IReader
{
public:
    explicit BallReader(int edge) : m_edge(edge) {}
    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override
    {
        Raster raster = Raster::ConstructEmpty(Raster::R16, size);
        const float centre = m_edge / 2.0f;
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                uint16_t* row = reinterpret_cast<uint16_t*>(raster.GetScanLinePtr(y, z));
                for (int x = 0; x < size.x; ++x)
                {
                    const glm::vec3 p = glm::vec3(offset + glm::ivec3(x, y, z));
                    if (p.x >= m_edge || p.y >= m_edge || p.z >= m_edge)
                        continue;
                    const float r = std::sqrt((p.x + 0.5f - centre) * (p.x + 0.5f - centre) +
                                              (p.y + 0.5f - centre) * (p.y + 0.5f - centre) +
                                              (p.z + 0.5f - centre) * (p.z + 0.5f - centre));
                    row[x] = uint16_t(std::max(0.0f, 1.0f - r / (0.45f * m_edge)) * 50000.0f);
                }
            }
        return raster;
    }
    glm::ivec3 GetSize() const override { return glm::ivec3(m_edge); }
    int GetFrameCount() const override { return 1; }
    ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
    bool HasSupportOfArbitraryReads() const override { return true; }

private:
    int m_edge;
};

// One streamed volume ready to draw.
struct Scene
{
    ProjectIO::Project project;
    UserCoordinateFrameTransformation transformation;
    std::unique_ptr<RenderSchemes> schemes;
    std::unique_ptr<DenseVoxelRenderer> renderer;
    std::unique_ptr<OctreeDriver> driver;
    std::unique_ptr<SB::FBO> frame;
    SB::Camera camera;
    int blocks = 0;
};

std::filesystem::path WorkFolder()
{
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumivox-volumedraw-bench-" + std::to_string(::getpid()));
    return folder;
}

// The view both sides use: 50 degrees vertical, from the front-right, above.
const glm::vec3 EyeInVolumes(1.1f, -1.6f, 0.9f);

std::unique_ptr<Scene> BuildScene(int edge)
{
    auto scene = std::make_unique<Scene>();
    const std::filesystem::path parent = WorkFolder();
    const std::string name = "ball" + std::to_string(edge);
    {
        ProjectIO::Project project = ProjectIO::CreateProject(parent, name);
        ConversionDriver conversion;
        conversion.SetInput(DataProvider(std::make_shared<BallReader>(edge)));
        conversion.SetOutput(project);
        conversion.Start();
        if (!conversion.GetError().empty())
            std::fprintf(stderr, "conversion failed: %s\n", conversion.GetError().c_str());
    }
    scene->project = ProjectIO::OpenProject(parent / name);
    const float half = edge / 2.0f;
    scene->transformation.SetBoundingBox({glm::vec3(-half), glm::vec3(half)});
    scene->transformation.SetUniformScale(1.0f / float(edge)); // one unit across, as Reset does
    scene->schemes = std::make_unique<RenderSchemes>();
    *scene->schemes->GetTransferFunction() =
        TransferFunction({{0.0f, glm::vec3(0.0f)}, {1.0f, glm::vec3(1.0f)}}, {{0.0f, 0.0f}, {1.0f, 1.0f}});
    scene->schemes->SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
    // The ramp's opacity per voxel of path, as VTK's scalar opacity with unit distance 1: the
    // opacity slider at 1 (stored as its logarithm).
    scene->schemes->GetCurrentRender()->SetValuesByUniform("u_opacity", {0.0f});
    scene->renderer = std::make_unique<DenseVoxelRenderer>();
    scene->renderer->Init(100, 100);
    scene->renderer->SetVoxelDistortion(false);
    scene->driver = std::make_unique<OctreeDriver>();
    scene->driver->Init(scene->project, &scene->transformation, scene->schemes.get(), scene->renderer.get(), nullptr,
                        false);
    scene->frame = std::make_unique<SB::FBO>();
    scene->frame->Init(Width, Height, true, true, true, false);
    scene->camera.SetFieldOfView(50.0f, float(Width) / float(Height));
    scene->camera.SetNearFar(0.05f, 20.0f);
    scene->camera.SetUp(glm::vec3(0, 0, 1));
    scene->camera.SetPosition(EyeInVolumes);
    scene->camera.LookAt(glm::vec3(0.0f));
    scene->camera.UpdateProjection();
    scene->camera.SetPixelsPerRadian(Height / (50.0f * 3.14159265f / 180.0f));
    scene->driver->SetUseFakeHeadPosition(true);
    scene->driver->SetFakeHeadPosition(EyeInVolumes);

    // Stream until nothing is missing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    int quiet = 0;
    while (quiet < 3 && std::chrono::steady_clock::now() < deadline)
    {
        scene->driver->Update(0.0f);
        scene->frame->Bind();
        glViewport(0, 0, Width, Height);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene->driver->Draw(scene->frame->GetDepthTexture()->GetName(), false, scene->camera);
        quiet = scene->driver->GetCountOfMissingBlock() == 0 ? quiet + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    scene->blocks = int(scene->driver->GetDrawList().size());
    return scene;
}

// Built on first use; emptied by main while the context is still current.
std::map<int, std::unique_ptr<Scene>> g_scenes;

Scene& GetScene(int edge)
{
    std::unique_ptr<Scene>& scene = g_scenes[edge];
    if (!scene)
        scene = BuildScene(edge);
    return *scene;
}

// Processor time of the whole process (every thread: llvmpipe draws on several), seconds.
double ProcessSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct AnchorFigures
{
    double fps = 0.0;
    double cpuMilliseconds = 0.0; // processor time per frame
};

// VTK's mapper on the same volume and view, from the anchor script; zeros when it could not
// run.
AnchorFigures VtkFigures(int edge, float spacing)
{
    AnchorFigures figures;
    if (std::getenv("LUMIVOX_BENCH_NO_VTK"))
        return figures;
    const std::string command = std::string("bash ") + LUMIVOX_BENCH_DIR + "/vtk_volume_anchor.sh " +
                                std::to_string(edge) + " " + std::to_string(Width) + " " + std::to_string(Height) +
                                " " + std::to_string(spacing);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return figures;
    char line[256];
    while (std::fgets(line, sizeof line, pipe))
        std::sscanf(line, "fps %lf cpu_ms %lf", &figures.fps, &figures.cpuMilliseconds);
    pclose(pipe);
    return figures;
}

// The ray spacing in voxels: the stride times the finest voxel, which is one local unit here.
float SpacingInVoxels(Scene& scene)
{
    const RenderSchemes::Render::Parameter<float>* stride =
        scene.schemes->GetCurrentRender()->FindFloatParameter("Stride");
    return std::max(stride ? stride->GetValue() : 1.0f, 0.05f);
}

// The frame's bytes as drawn (RGBA, bottom row first).
void WritePicture(SB::FBO& frame, const std::filesystem::path& path)
{
    std::vector<uint8_t> bytes(size_t(Width) * Height * 4);
    frame.Bind();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, Width, Height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    if (FILE* file = std::fopen(path.c_str(), "wb"))
    {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

void BM_StreamedVolumeFrame(benchmark::State& state)
{
    const int edge = int(state.range(0));
    const bool foveated = state.range(1) != 0;
    Scene& scene = GetScene(edge);
    ConfigManager::m_variables.SetFloatVariable("voxelDistortionCoeff", foveated ? FoveaCoefficient : 1.0f);
    scene.renderer->SetVoxelDistortion(foveated);
    const auto start = std::chrono::steady_clock::now();
    const double startCpu = ProcessSeconds();
    for (auto _ : state)
    {
        scene.frame->Bind();
        glViewport(0, 0, Width, Height);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene.driver->Draw(scene.frame->GetDepthTexture()->GetName(), false, scene.camera);
        glFinish();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (const char* folder = std::getenv("LUMIVOX_BENCH_PICTURES"))
        WritePicture(*scene.frame, std::filesystem::path(folder) / ("volume-" + std::to_string(edge) + "-foveated-" +
                                                                    std::to_string(int(foveated)) + ".rgba"));
    const double cpuMilliseconds = (ProcessSeconds() - startCpu) * 1000.0 / double(std::max<int64_t>(1, state.iterations()));
    scene.renderer->SetVoxelDistortion(false);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["blocks"] = scene.blocks;
    state.counters["skipped_blocks"] = scene.renderer->GetSkippedBlockCount();
    state.counters["barriers"] = scene.renderer->GetTextureBarrierCount();
    const float spacing = SpacingInVoxels(scene);
    state.counters["spacing_voxels"] = spacing;
    // The anchor once per volume, beside the plain pass.
    state.counters["cpu_ms"] = cpuMilliseconds;
    if (!foveated)
    {
        const AnchorFigures vtk = VtkFigures(edge, spacing);
        state.counters["vtk_fps"] = vtk.fps;
        state.counters["vtk_cpu_ms"] = vtk.cpuMilliseconds;
        state.counters["ratio_to_vtk"] =
            vtk.fps > 0.0 && seconds > 0.0 ? double(state.iterations()) / seconds / vtk.fps : 0.0;
        state.counters["cpu_ratio_to_vtk"] = cpuMilliseconds > 0.0 ? vtk.cpuMilliseconds / cpuMilliseconds : 0.0;
    }
}
BENCHMARK(BM_StreamedVolumeFrame)
    ->ArgNames({"edge", "foveated"})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Args({512, 0})
    ->Args({512, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5.0)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    const int result = RunBenchmarksInGL(
        argc, argv,
        [] {
            ConfigManager::m_variables.SetIntVariable("maxLevel", 0);
            ConfigManager::m_variables.SetFloatVariable("blockStop", 1.0e9f);
            ConfigManager::m_variables.SetBoolVariable("interpolateVoxels", true);
            ConfigManager::m_variables.SetBoolVariable("distanceFade", false);
            ConfigManager::m_variables.SetFloatVariable("voxelDistortionCoeff", 1.0f);
            ConfigManager::m_variables.SetFloatVariable("headClippingRadius", 0.0f);
            ConfigManager::m_variables.SetIntVariable("videoMemoryBudgetMB", 2048);
            RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
        },
        [] {
            g_scenes.clear();
            RenderSchemes::Free();
        });
    std::error_code error;
    std::filesystem::remove_all(WorkFolder(), error);
    return result;
}
