// The DVID slice tool from a trigger release to the slice drawn, beside a direct fetch of the
// same plane from the same server, in the same run: the tool's release (the plane from the
// controller, the volume's cut, the grabber's request) through the grabber's worker to the
// image in the slice's texture (the grabber's part of the project's update), against lowtis::SliceFetcher::FetchSlice
// of the same 256 x 256 plane with the same settings. Both warm: the blocks are cached after
// the first round. Goal: at most 1.5 times the anchor's time.
//
// The tests' DVID-like server on 127.0.0.1 serves the blocks; the main project is a 32^3
// volume of one block under a headless context; the controller is the scripted device's right
// hand, posed so that the slice's centre is the project's origin, where the server has data.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "benchfixture.h"
#include "benchgl.h"
#include "benchproject.h"
#include "configsettings/configmanager.h"
#include "core/core.h"
#include "dvidtestserver.h"
#include "foundation/voxels/dvidgrabber.h"
#include "libs/lowtis/slicefetcher.h"
#include "projectfileio/dbaccessor.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbvr/scripteddevice.h"
#include "toolchain/components/dvidslicetool/dvidslicetoollogic.h"
#include "toolchain/toolchaintool.h"

namespace
{

constexpr int kSide = 256;

Raster Block(uint32_t)
{
    return Raster::ConstructEmpty(Raster::R16, glm::ivec3(32));
}

struct Fixture
{
    SB::HeadlessGLContext context;
    LvTest::DvidTestServer server;
    std::unique_ptr<BenchProject> files;
    std::unique_ptr<Core> core;
    std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
    std::unique_ptr<ToolchainTool> tool;
    DVIDSliceToolLogic* logic = nullptr;
    VoxelProject* project = nullptr;
    DVIDSliceParams slice;
    bool ready = false;

    Fixture()
    {
        if (!OpenBenchGL(context))
            return;
        files = std::make_unique<BenchProject>("/tmp/lumivox-dvidslicetool-XXXXXX", glm::ivec3(32), 1, 1, Block);
        ConfigManager::m_variables.SetIntVariable("sliceSizeR", kSide);
        ConfigManager::m_variables.SetIntVariable("sliceDistR", 2);
        core = std::make_unique<Core>();
        project = new VoxelProject(core.get(), false);
        project->Init();
        if (!project->OpenProjectFile((files->folder / "bench.lvg").string(), false, false))
            return;
        core->SetProject(project);
        project->ResetPositionInRoom();
        ProjectIO::Project file = project->GetProjectFile();
        file.SetDVIDFields(file.GetCurrentExperiment(), server.Address(), "abc123", "gray");
        project->GetDVIDGrabber()->Init(file.GetDBAccessor());

        tool = std::make_unique<ToolchainTool>(core.get(), "DVIDSliceTool");
        tool->m_isRightHand = true;
        logic = tool->AddComponent<DVIDSliceToolLogic>();
        // Level hand; then moved so that the slice's centre is the project's origin.
        device->SetHandPose(true, glm::vec3(0.0f), glm::quat(1, 0, 0, 0));
        tool->m_controller = device->GetHand(true);
        glm::vec4 plane(0.0f);
        logic->ComputeSlice(slice, plane);
        const glm::vec3 corner = -(float(kSide) / 2.0f) * (slice.axisU + slice.axisV);
        const glm::vec3 scene(project->GetTransformation()->GetTransform() * glm::vec4(corner, 1.0f));
        device->SetHandPose(true, glm::vec3(glm::inverse(SB::VR::TrackingToScene()) * glm::vec4(scene, 1.0f)),
                            glm::quat(1, 0, 0, 0));
        ready = logic->ComputeSlice(slice, plane) && project->GetDVIDGrabber()->HasFetcher();
    }
    ~Fixture()
    {
        tool.reset();
        if (core)
            core->SetProject(nullptr);
        core.reset();
    }
};

void BM_TriggerReleaseToSliceDrawn(benchmark::State& state)
{
    Fixture* f = SharedFixture<Fixture>(state, "no OpenGL context, project or DVID source");
    if (f == nullptr)
        return;
    DVIDGrabber& grabber = *f->project->GetDVIDGrabber();
    for (auto _ : state)
    {
        f->logic->OnButtonUnpress(f->tool->m_controller, nullptr, 4);
        grabber.WaitForFetches();
        // What the project's frame update does for the slice: the image into the texture.
        grabber.Update(0.0);
        glFinish();
    }
    benchmark::DoNotOptimize(grabber.GetCurrentSlice().width);
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_TriggerReleaseToSliceDrawn)->Unit(benchmark::kMillisecond);

void BM_DirectFetchAnchor(benchmark::State& state)
{
    Fixture* f = SharedFixture<Fixture>(state, "no OpenGL context, project or DVID source");
    if (f == nullptr)
        return;
    lowtis::SliceFetcher fetcher(DVIDGrabber::FetchConfig(f->server.Address(), "abc123", "gray"));
    const std::vector<int> centre = {int(f->slice.centre.x), int(f->slice.centre.y), int(f->slice.centre.z)};
    const std::vector<double> first = {f->slice.axisU.x, f->slice.axisU.y, f->slice.axisU.z};
    const std::vector<double> second = {f->slice.axisV.x, f->slice.axisV.y, f->slice.axisV.z};
    std::vector<uint8_t> image(size_t(kSide) * kSide);
    fetcher.FetchSlice(kSide, kSide, centre, first, second, image.data());
    for (auto _ : state)
        fetcher.FetchSlice(kSide, kSide, centre, first, second, image.data());
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_DirectFetchAnchor)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
