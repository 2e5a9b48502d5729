// Counting points burnt into a region's mask on the GPU (CountingPointManager::InjectIntoMask:
// the points uploaded and one dispatch of the injection program) for 100,000 points in a
// 256^3 16-bit mask, on this machine's OpenGL (llvmpipe, headless EGL), each pass ended by
// glFinish. Beside, in the same iteration: the same 1.2 MB of positions uploaded raw into a
// storage buffer ("ratio", the floor any GPU injection pays), and the same voxels written on
// the processor into a copy of the mask that is then uploaded whole ("mask_upload_ms"). The
// row runs for at least 3 s (its first pass also compiles the injection program, which a row
// of ten passes counted in its figure); "cpu_path_ratio" is the injection over the processor
// path.

#include <benchmark/benchmark.h>

#include "benchgl.h"

#include <chrono>
#include <random>
#include <vector>

#include <glm/vec3.hpp>

#include "benchanchor.h"
#include "benchfolder.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/voxelgrid.h"

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int Edge = 256;
constexpr size_t Points = 100000;

std::vector<glm::vec3> Positions()
{
    std::mt19937 random(31);
    std::uniform_real_distribution<float> uniform(0.0f, float(Edge) - 0.01f);
    std::vector<glm::vec3> positions(Points);
    for (glm::vec3& p : positions)
        p = {uniform(random), uniform(random), uniform(random)};
    return positions;
}

void BM_InjectPointsIntoMask(benchmark::State& state)
{
    const std::vector<glm::vec3> positions = Positions();
    VoxelGrid mask;
    mask.Upload(Raster::ConstructEmpty(Raster::R16, glm::ivec3(Edge)));
    VoxelGrid copy;
    copy.Upload(Raster::ConstructEmpty(Raster::R16, glm::ivec3(Edge)));
    Raster burnt = Raster::ConstructEmpty(Raster::R16, glm::ivec3(Edge));
    glFinish();
    double injectSeconds = 0, uploadSeconds = 0, maskSeconds = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        CountingPointManager::InjectIntoMask(mask.GetTextureId(), glm::ivec3(Edge), positions, glm::vec3(0.0f),
                                             glm::vec3(float(Edge)), 1);
        glFinish();
        injectSeconds += Bench::Seconds(Clock::now() - start);

        start = Clock::now();
        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
        glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(positions.size() * 12), positions.data(), GL_DYNAMIC_READ);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, buffer);
        glFinish();
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, 0);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        glDeleteBuffers(1, &buffer);
        uploadSeconds += Bench::Seconds(Clock::now() - start);

        start = Clock::now();
        auto* voxels = reinterpret_cast<uint16_t*>(burnt.GetData());
        for (const glm::vec3& p : positions)
            voxels[(size_t(p.z) * Edge + size_t(p.y)) * Edge + size_t(p.x)] = 1;
        glBindTexture(GL_TEXTURE_3D, copy.GetTextureId());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, Edge, Edge, Edge, GL_RED, GL_UNSIGNED_SHORT, voxels);
        glBindTexture(GL_TEXTURE_3D, 0);
        glFinish();
        maskSeconds += Bench::Seconds(Clock::now() - start);
    }
    Bench::ReportRatio(state, "inject", injectSeconds, "raw_upload", uploadSeconds);
    const double n = double(state.iterations());
    state.counters["mask_upload_ms"] = 1000 * maskSeconds / n;
    state.counters["cpu_path_ratio"] = injectSeconds / maskSeconds;
    state.SetItemsProcessed(int64_t(state.iterations() * Points));
}
BENCHMARK(BM_InjectPointsIntoMask)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksInGL(argc, argv, {});
}
