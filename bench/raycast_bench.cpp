// The ray caster's pass (VoxelProject::CastRays: the driver's intensity-versus-distance compute
// pass over the resident blocks at the next draw, its read-back and the ray caster's tables) on
// this machine's OpenGL (llvmpipe, headless EGL), over a 128^3 16-bit project in blocks of 32^3
// (a tilted porous sheet), opened in a VoxelProject and drawn at 320 x 180 until every block is
// resident. The box covers 80 x 80 voxels across and the whole depth; rays run along z. Each
// iteration times, back to back: a frame that runs the pass (CastRays, Update, draw, glFinish,
// until the ray caster has its results), a plain frame, and the anchor: the same rays stepped
// by a plain loop over the same voxels in memory (each voxel inside the box added to its ray's
// interval: weighted value, count, count shown), the same table size as the pass reads back.
// "ratio" is (pass frames - plain frame) over the loop; "pass_frame_ms" (all the frames until
// the results came, "pass_frames" of them) and "plain_frame_ms" are given too.

#include <benchmark/benchmark.h>

#include "benchanchor.h"
#include "benchengine.h"
#include "benchfixture.h"
#include "benchfolder.h"
#include "benchvolume.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <glm/matrix.hpp>

#include "core/core.h"
#include "foundation/roimanager/raycaster.h"
#include "foundation/voxels/conversiondriver.h"
#include "foundation/voxels/dataprovider.h"
#include "foundation/voxels/octreedriver.h"
#include "projectfileio/project.h"
#include "projectfileio/projectio.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbfbo/fbo.h"
#include "sbframework/sbtexture/texture.h"

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int Edge = 128;
constexpr int Width = 320;
constexpr int Height = 180;

uint16_t SheetValue(glm::ivec3 p)
{
    const float top = 40.0f + 0.25f * float(p.x - 64);
    const bool sheet = float(p.z) >= top && float(p.z) < top + 30.0f;
    const bool pore = (p.x * 7 + p.y * 13 + p.z * 29) % 10 < 3;
    return sheet && !pore ? 50000 : 0;
}

struct Fixture
{
    BenchEngine engine{"raycast"};
    std::string lvg;
    std::vector<uint16_t> voxels; // the whole volume, x fastest
    bool ready = false;

    Fixture()
    {
        if (!engine.graphics)
            return;
        ConfigManager::m_variables.SetFloatVariable("blockStop", 1.0e9f);
        ConfigManager::m_variables.SetIntVariable("videoMemoryBudgetMB", 1024);
        Bench::ConvertProject(engine.folder, "sheet", 32 * 32 * 32, std::make_shared<Bench::FunctionReader>(Edge, SheetValue));
        voxels.resize(size_t(Edge) * Edge * Edge);
        for (int z = 0; z < Edge; ++z)
            for (int y = 0; y < Edge; ++y)
                for (int x = 0; x < Edge; ++x)
                    voxels[(size_t(z) * Edge + size_t(y)) * Edge + size_t(x)] = SheetValue({x, y, z});
        lvg = (engine.folder / "sheet" / "sheet.lvg").string();
        ready = ProjectIO::IsAProjectFile(lvg);
    }
};

// The plain loop over the same voxels: every voxel inside the box (box coordinates b in
// [-1, 1)) adds its weighted value, 1 and 1 when shown to the three words of its ray's
// interval, rays on a res x res grid over the box's first and third axes, intervals from the
// top of the second axis down.
void StepRays(const std::vector<uint16_t>& voxels, const glm::mat4& boxInverse, glm::ivec2 res, int intervals,
              std::vector<uint32_t>& words)
{
    words.assign(size_t(res.x) * size_t(res.y) * size_t(intervals) * 3, 0u);
    const glm::vec3 half(Edge / 2.0f);
    for (int z = 0; z < Edge; ++z)
        for (int y = 0; y < Edge; ++y)
            for (int x = 0; x < Edge; ++x)
            {
                const glm::vec3 b = glm::vec3(boxInverse * glm::vec4(glm::vec3(x, y, z) + 0.5f - half, 1.0f));
                if (b.x < -1.0f || b.y < -1.0f || b.z < -1.0f || b.x >= 1.0f || b.y >= 1.0f || b.z >= 1.0f)
                    continue;
                const int cx = std::clamp(int((b.x + 1.0f) * 0.5f * float(res.x)), 0, res.x - 1);
                const int cy = std::clamp(int((b.z + 1.0f) * 0.5f * float(res.y)), 0, res.y - 1);
                const int interval = std::clamp(int((1.0f - b.y) * 0.5f * float(intervals)), 0, intervals - 1);
                const size_t base = ((size_t(cy) * size_t(res.x) + size_t(cx)) * size_t(intervals) + size_t(interval)) * 3;
                const uint16_t v = voxels[(size_t(z) * Edge + size_t(y)) * Edge + size_t(x)];
                words[base] += uint32_t(float(v) / 65535.0f * 255.0f + 0.5f);
                words[base + 1] += 1;
                words[base + 2] += v != 0 ? 1 : 0;
            }
}

void BM_CastRaysBesidePlainLoop(benchmark::State& state)
{
    Fixture* f = SharedFixture<Fixture>(state, "no OpenGL context or no project");
    if (f == nullptr)
        return;
    Bench::View view(Width, Height);
    Core core;
    VoxelProject project(&core, false);
    Bench::OpenVolumeProject(project, f->lvg, view.eye);
    auto draw = [&] {
        view.Draw(project);
        glFinish();
    };
    for (int i = 0; i < 2000 && (project.IsBusy() || project.GetOctree()->GetCountOfMissingBlock() != 0); ++i)
        draw();
    RayCaster* caster = project.GetRayCaster();
    // Rays along z over voxels 24 ... 104 in x and y, the whole depth.
    const glm::mat4 box(glm::vec4(40, 0, 0, 0), glm::vec4(0, 0, 64, 0), glm::vec4(0, -40, 0, 0), glm::vec4(0, 0, 0, 1));
    std::vector<uint32_t> words;
    double passSeconds = 0, plainSeconds = 0, loopSeconds = 0;
    int passFrames = 0;
    for (auto _ : state)
    {
        caster->ResetResults();
        caster->SetTransform(box);
        auto start = Clock::now();
        project.CastRays();
        for (int i = 0; i < 20 && !caster->HasResults(); ++i, ++passFrames)
            draw();
        passSeconds += Bench::Seconds(Clock::now() - start);
        if (!caster->HasResults())
            state.SkipWithError("the ray pass left no results");

        start = Clock::now();
        draw();
        plainSeconds += Bench::Seconds(Clock::now() - start);

        // The rays and intervals the pass used (its margin included).
        const glm::ivec2 res(caster->GetSampleCount());
        const int intervals = caster->GetSamplesPerRay();
        start = Clock::now();
        StepRays(f->voxels, glm::inverse(caster->GetTransform()), res, intervals, words);
        loopSeconds += Bench::Seconds(Clock::now() - start);
        state.counters["rays"] = double(res.x) * res.y;
        state.counters["intervals"] = intervals;
    }
    Bench::ReportRatio(state, "pass_frame", passSeconds, "loop", loopSeconds);
    state.counters["ratio"] = (passSeconds - plainSeconds) / loopSeconds;
    state.counters["plain_frame_ms"] = 1000 * plainSeconds / double(state.iterations());
    state.counters["pass_frames"] = double(passFrames) / double(state.iterations());
}
BENCHMARK(BM_CastRaysBesidePlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
